#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>

// Where errors go that escape a coroutine nobody awaits. The start-up code installs the
// telemetry hook; until then such errors are only logged.
using UncaughtErrorHook
    = std::function<void(const QString& source, const QString& error, const QString& stack)>;
void setUncaughtErrorHook(UncaughtErrorHook hook);
void reportUncaughtError(const QString& source, std::exception_ptr error);

// The text of a caught exception: what() of a std::exception, else "unknown error".
QString describeException(std::exception_ptr error);

inline constexpr auto kAsyncZoneSource = "async-zone";

namespace detail {
template<typename T> QCoro::Task<void> guarded(QCoro::Task<T> task, QString source)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(source, std::current_exception());
    }
}
} // namespace detail

// Starts a task without waiting for it. The task keeps running after this returns and an
// exception it throws reaches the uncaught-error hook instead of vanishing.
template<typename T>
void launch(QCoro::Task<T>&& task, const QString& source = QString::fromLatin1(kAsyncZoneSource))
{
    detail::guarded(std::move(task), source);
}
