#pragma once

#include "platform/time/clock.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// Awaiting a task with a time limit on a Clock. The task is not stopped when the time is up
// (coroutines cannot be): it runs on by itself and its late result is dropped, so it must not rely
// on whoever gave up waiting for it.
class TaskCompletion : public QObject {
    Q_OBJECT
signals:
    void done();
};

namespace finished_within_detail {

template<class T> struct Race {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    TaskCompletion completion;

    // Whichever comes first, the task or the time-out, decides; the other is ignored.
    void decide()
    {
        if (!m_decided) {
            m_decided = true;
            emit completion.done();
        }
    }

private:
    bool m_decided = false;
};

template<class T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    try {
        race->value = co_await std::move(task);
    } catch (...) {
        race->error = std::current_exception();
    }
    race->finished = true;
    race->decide();
}

struct Unit { };

inline QCoro::Task<Unit> asUnit(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return Unit {};
}

} // namespace finished_within_detail

// The task's result, or nothing when it did not finish in time; the task's exception is
// rethrown when it finished by failing.
template<class T>
QCoro::Task<std::optional<T>> finishedWithin(
    Clock& clock, QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    using namespace finished_within_detail;
    auto race = std::make_shared<Race<T>>();
    [[maybe_unused]] auto runner = runInto(std::move(task), race);
    if (!race->finished) {
        const auto timer = clock.createTimer(TimerMode::singleShot, [race] {
            race->timedOut = true;
            race->decide();
        });
        timer->start(timeout);
        co_await qCoro(&race->completion, &TaskCompletion::done);
        if (race->timedOut)
            co_return std::nullopt;
    }
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

// For a task without a result: true when it finished in time.
inline QCoro::Task<bool> finishedWithin(
    Clock& clock, QCoro::Task<void> task, std::chrono::milliseconds timeout)
{
    auto result = finishedWithin(clock, finished_within_detail::asUnit(std::move(task)), timeout);
    co_return (co_await std::move(result)).has_value();
}
