#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>

namespace task_runner_detail {

// QCoro's waitFor never returns when the task throws (its runner swallows the exception and
// never quits its loop), so the exception is caught here and rethrown to the test.
template<typename T>
QCoro::Task<std::optional<T>> captureErrors(QCoro::Task<T> task, std::exception_ptr* error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<> captureErrors(QCoro::Task<> task, std::exception_ptr* error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace task_runner_detail

// Drives a coroutine to completion from a test by spinning the event loop, so the code under
// test runs exactly as on the UI loop (timers, sockets and queued calls all fire). An exception
// of the task is rethrown here.
template<typename T> T runTask(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    std::optional<T> result
        = QCoro::waitFor(task_runner_detail::captureErrors(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void>&& task)
{
    std::exception_ptr error;
    QCoro::waitFor(task_runner_detail::captureErrors(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}
