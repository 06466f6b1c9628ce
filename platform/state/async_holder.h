#pragma once

// Asynchronous holders: a holder whose value arrives later (a configuration fetched from the
// service, a library read from disk). Its state goes once from loading to the value or to the
// error; listeners hear that change like any notifier's, and consumers await the outcome.
//
//   QCoro::Task<QStringList> loadNames(Ref& ref);   // a plain function, not a capturing lambda
//   const AsyncProvider<QStringList> namesProvider{"namesProvider", asyncRecipe(&loadNames)};
//   const QStringList names = co_await container.read(namesProvider).future();
//
// - The work starts when the holder is built and runs to its end even when the holder is
//   disposed on the way; readers that already wait get its outcome all the same.
// - The work takes from its Ref what it needs before its first co_await: the Ref goes with the
//   holder, which may be disposed while the work waits.
// - A value that must be let go (a socket client) names a release step. It runs once: when the
//   holder is disposed with the value in it, or when the value arrives after the disposal.
// - Object values are held through std::shared_ptr, so a reader that kept one never holds a
//   dangling reference; what the release step does to it (closing it) is what makes it stale.

#include "platform/state/notifier.h"
#include "platform/state/ref.h"

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

enum class AsyncStatus { loading, ready, failed };

// The state of an asynchronous holder.
template<class T> class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue ready(T value)
    {
        AsyncValue state;
        state.m_status = AsyncStatus::ready;
        state.m_value = std::move(value);
        return state;
    }
    static AsyncValue failed(std::exception_ptr error)
    {
        AsyncValue state;
        state.m_status = AsyncStatus::failed;
        state.m_error = std::move(error);
        return state;
    }

    AsyncStatus status() const noexcept { return m_status; }
    bool isLoading() const noexcept { return m_status == AsyncStatus::loading; }
    bool hasValue() const noexcept { return m_status == AsyncStatus::ready; }
    bool hasError() const noexcept { return m_status == AsyncStatus::failed; }

    // Throws std::logic_error while loading and rethrows the error of a failed load.
    const T& value() const
    {
        if (m_status == AsyncStatus::failed)
            std::rethrow_exception(m_error);
        if (m_status == AsyncStatus::loading)
            throw std::logic_error("the asynchronous value is still loading");
        return *m_value;
    }
    const T* valueOrNull() const noexcept { return m_value ? &*m_value : nullptr; }
    std::exception_ptr error() const noexcept { return m_error; }

private:
    AsyncStatus m_status = AsyncStatus::loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template<class T> class AsyncHolder final : public Notifier<AsyncValue<T>> {
public:
    using Release = std::function<void(T&)>;

    AsyncHolder(Ref& ref, QCoro::Task<T> work, Release release = {})
        : Notifier<AsyncValue<T>>(ref, AsyncValue<T>::loading())
        , m_shared(std::make_shared<Shared>())
    {
        m_shared->holder = this;
        m_shared->release = std::move(release);
        ref.onDispose([shared = m_shared] {
            shared->holder = nullptr;
            shared->disposed = true;
            shared->releaseValue();
        });
        drive(m_shared, std::move(work));
    }

    ~AsyncHolder() override { m_shared->holder = nullptr; }

    // The value once the work is done, or its error rethrown. Safe to await past the holder's
    // disposal.
    QCoro::Task<T> future() const { return awaitOutcome(m_shared); }

private:
    struct Shared {
        AsyncHolder* holder = nullptr; // null once disposed
        bool done = false;
        bool disposed = false;
        bool released = false;
        std::optional<T> value;
        std::exception_ptr error;
        Release release;
        std::vector<std::coroutine_handle<>> waiters;

        void releaseValue()
        {
            if (!disposed || released || !value || !release)
                return;
            released = true;
            release(*value);
        }
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Shared> shared)
            : m_shared(std::move(shared))
        { }
        bool await_ready() const noexcept { return m_shared->done; }
        void await_suspend(std::coroutine_handle<> waiter) { m_shared->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (m_shared->error)
                std::rethrow_exception(m_shared->error);
            return *m_shared->value;
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    // Nobody awaits the driver: it ends by itself, publishes and wakes the readers.
    static QCoro::Task<void> drive(std::shared_ptr<Shared> shared, QCoro::Task<T> work)
    {
        try {
            shared->value.emplace(co_await std::move(work));
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->done = true;
        if (shared->disposed) {
            shared->releaseValue();
        } else if (AsyncHolder* holder = shared->holder) {
            holder->setState(shared->error ? AsyncValue<T>::failed(shared->error)
                                           : AsyncValue<T>::ready(*shared->value));
        }
        const auto waiters = std::move(shared->waiters);
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    static QCoro::Task<T> awaitOutcome(std::shared_ptr<Shared> shared)
    {
        co_return co_await Awaiter(std::move(shared));
    }

    std::shared_ptr<Shared> m_shared;
};

template<class T> using AsyncProvider = ObjectProvider<AsyncHolder<T>>;

// The recipe of an AsyncProvider from the function that produces the value (and the release
// step of a value that must be let go). Pass a plain function: a capturing lambda coroutine
// would be gone before its frame finishes.
template<class T>
typename AsyncProvider<T>::Recipe asyncRecipe(
    QCoro::Task<T> (*load)(Ref&), typename AsyncHolder<T>::Release release = {})
{
    return [load, release = std::move(release)](
               Ref& ref) { return std::make_unique<AsyncHolder<T>>(ref, load(ref), release); };
}
