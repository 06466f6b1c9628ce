#pragma once

#include <QCoroTask>

// Drives a coroutine to completion from a test by spinning the event loop, so the code under
// test runs exactly as on the UI loop (timers, sockets and queued calls all fire).
template <typename T>
T runTask(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<void>&& task)
{
    QCoro::waitFor(std::move(task));
}
