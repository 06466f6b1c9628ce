#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace off_loop_detail {
template<class R> struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template<> struct Outcome<void> {
    std::exception_ptr error;
};
} // namespace off_loop_detail

// The one way to run CPU or file work (reading an outside file, inflating, decoding a picture,
// walking folders) off the UI loop; SQL goes to the database worker instead. Runs `work` on
// Qt's thread pool and resumes the caller on its own loop with the result, or with the
// exception the work threw. `work` must own everything it touches: it may outlive the awaiting
// coroutine's turn. As with any lambda, build the task in a named local before awaiting it
// (g++ 12): `auto reading = offLoop([path] { ... }); auto data = co_await std::move(reading);`
//
// With a pool of its own, work that needs much memory at once (decoding a picture) runs no more
// often side by side than that pool has threads; the rest waits its turn.
template<class F> auto offLoop(QThreadPool& pool, F work) -> QCoro::Task<std::invoke_result_t<F&>>
{
    using R = std::invoke_result_t<F&>;
    using Outcome = off_loop_detail::Outcome<R>;
    QFuture<Outcome> future = QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

template<class F> auto offLoop(F work) -> QCoro::Task<std::invoke_result_t<F&>>
{
    return offLoop(*QThreadPool::globalInstance(), std::move(work));
}

// Resumes the awaiting coroutine from `receiver`'s event queue, after every call already posted
// to it. Work that posts progress from another thread and then finishes may be seen finished
// before its last reports are delivered; awaiting this afterwards delivers them first.
class AfterPostedCalls {
public:
    explicit AfterPostedCalls(QObject* receiver)
        : m_receiver(receiver)
    { }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QMetaObject::invokeMethod(
            m_receiver, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }

private:
    QObject* m_receiver;
};
