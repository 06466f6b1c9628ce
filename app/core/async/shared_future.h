#pragma once

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

// The outcome of one piece of asynchronous work, awaited by any number of readers (the value
// of an "asynchronous" state holder, the one open of a database). Copies share the outcome. The
// work starts when the future is made and runs to its end even when every copy is dropped (a holder
// invalidated mid-way); readers that still wait get its outcome.
//
//   inline const ValueProvider<SharedFuture<int>> answerProvider{"answerProvider",
//       [](Ref&) { return SharedFuture<int>::start(computeAnswer()); }};
//   const int answer = co_await container.read(answerProvider).result();
template<typename T> class SharedFuture {
public:
    // Starts awaiting `work` now.
    static SharedFuture start(QCoro::Task<T> work)
    {
        SharedFuture future;
        drive(future.m_state, std::move(work));
        return future;
    }

    static SharedFuture ready(T value)
    {
        SharedFuture future;
        future.m_state->value = std::move(value);
        future.m_state->done = true;
        return future;
    }

    static SharedFuture failed(std::exception_ptr error)
    {
        SharedFuture future;
        future.m_state->error = error;
        future.m_state->done = true;
        return future;
    }

    bool isDone() const { return m_state->done; }
    bool hasError() const { return m_state->done && m_state->error; }

    // The value once the work is done, or its exception rethrown.
    QCoro::Task<T> result() const { return awaitOutcome(m_state); }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        { }
        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return *m_state->value;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    SharedFuture()
        : m_state(std::make_shared<State>())
    { }

    // Nobody awaits the driver: it finishes by itself and wakes the readers.
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> work)
    {
        try {
            state->value = co_await std::move(work);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        const auto waiters = std::move(state->waiters);
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    static QCoro::Task<T> awaitOutcome(std::shared_ptr<State> state)
    {
        co_return co_await Awaiter(std::move(state));
    }

    std::shared_ptr<State> m_state;
};
