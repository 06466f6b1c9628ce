#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

class QObject;
class QThread;

// The one thread of the process on which every statement of every database runs. It starts on
// first use and stops when the QCoreApplication goes away. Callers on the UI loop hand it work
// with `co_await DatabaseWorker::instance().submit(fn)`: fn runs on the worker, and the
// awaiting coroutine resumes on its own thread's event loop with fn's result, or with fn's
// exception rethrown. The caller's thread is never blocked. Name fn in a variable before the
// co_await when it captures values: g++ 12 destroys a capturing lambda written inside a
// co_await expression twice.
class DatabaseWorker {
public:
    // Needs a QCoreApplication; creates the worker on the first call.
    static DatabaseWorker& instance();
    // The running worker, or null when none was started (or it has stopped). Never creates one.
    static DatabaseWorker* current();
    // Stops the worker after the job it is running; jobs still queued are dropped. Runs by
    // itself when the application object is destroyed.
    static void shutdown();
    // Jobs whose caller has not been resumed with the result yet: queued, running, or done with
    // the resumption still waiting on the caller's event loop. A caller that stops its loop
    // while any are left leaves their coroutines suspended for good.
    static int jobsAwaited();

    QThread* thread() const;
    bool isCurrentThread() const;

    // Queues `job` to run on the worker thread, in order of posting.
    void post(std::function<void()> job);

    template<typename Fn> auto submit(Fn fn);

    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

private:
    DatabaseWorker();

    struct Private;
    std::unique_ptr<Private> m_d;
};

namespace db_detail {

// Counts a job awaited until resumeOn resumes its caller.
void noteAwaited();
// Resumes `waiter` from the event loop of the thread that `anchor` lives in.
void resumeOn(QObject* anchor, std::coroutine_handle<> waiter);
// A QObject living in the calling thread, for resumeOn.
QObject* threadAnchor();

template<typename Fn> class JobAwaiter {
    using Result = std::invoke_result_t<Fn&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    struct State {
        explicit State(Fn&& f)
            : fn(std::move(f))
        { }
        std::optional<Fn> fn;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    JobAwaiter(DatabaseWorker& worker, Fn fn)
        : m_worker(worker)
        , m_state(std::make_shared<State>(std::move(fn)))
    { }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject* anchor = threadAnchor();
        noteAwaited();
        m_worker.post([state = m_state, anchor, waiter] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*state->fn)();
                    state->value.emplace();
                } else {
                    state->value.emplace((*state->fn)());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            // Whatever fn captured (a connection's last reference) is let go here, on the
            // worker, not on the caller's thread.
            state->fn.reset();
            resumeOn(anchor, waiter);
        });
    }

    Result await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_state->value);
    }

private:
    DatabaseWorker& m_worker;
    std::shared_ptr<State> m_state;
};

} // namespace db_detail

template<typename Fn> auto DatabaseWorker::submit(Fn fn)
{
    return db_detail::JobAwaiter<Fn>(*this, std::move(fn));
}
