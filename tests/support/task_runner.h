#pragma once

#include "support/wait_until.h"

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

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

template<typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template<> struct Outcome<void> {
    bool done = false;
    std::exception_ptr error;
};

template<typename T> QCoro::Task<> record(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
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

// A task that runs while the test does other things, such as moving a FakeClock: it starts at
// once and result() runs the event loop until it has finished.
template<typename T = void> class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T>&& task)
        : m_outcome(std::make_shared<task_runner_detail::Outcome<T>>())
    {
        task_runner_detail::record(std::move(task), m_outcome);
    }

    bool done() const { return m_outcome->done; }

    // The task's value, or its exception rethrown.
    T result()
    {
        if (!waitUntil([this] { return m_outcome->done; }))
            throw std::runtime_error("the task did not finish");
        if (m_outcome->error)
            std::rethrow_exception(m_outcome->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_outcome->value);
    }

private:
    std::shared_ptr<task_runner_detail::Outcome<T>> m_outcome;
};
