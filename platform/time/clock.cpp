#include "clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(TimerMode mode, std::function<void()> onTimeout)
        : m_timer(new QTimer)
        , m_alive(std::make_shared<bool>(true))
    {
        m_timer->setSingleShot(mode == TimerMode::singleShot);
        // Qt's default coarse timer may fire up to 5 % early, and a total time limit that cuts
        // off a reply arriving just in time is wrong. Precise timers never fire early.
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer,
            [this, alive = m_alive, onTimeout = std::move(onTimeout)] {
                const auto keep = alive;
                m_firing = true;
                onTimeout();
                if (*keep)
                    m_firing = false;
            });
    }

    ~QtClockTimer() override
    {
        *m_alive = false;
        m_timer->stop();
        // The QTimer may be in the middle of emitting the signal that got us destroyed.
        if (m_firing) {
            QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
            m_timer->deleteLater();
        } else {
            delete m_timer;
        }
    }

    void start(std::chrono::milliseconds interval) override { m_timer->start(interval); }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
    std::shared_ptr<bool> m_alive;
    bool m_firing = false;
};

class SystemClock final : public Clock {
public:
    qint64 steadyMs() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::unique_ptr<ClockTimer> createTimer(
        TimerMode mode, std::function<void()> onTimeout) override
    {
        return std::make_unique<QtClockTimer>(mode, std::move(onTimeout));
    }
};

// Keeps a fire-and-forget timer alive until it fires or its context goes.
class SingleShotHolder final : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<ClockTimer> timer;
};

// Resumes the awaiting coroutine from a timer's callback. g++ 12 awaits a copy of a named
// awaiter, so the timer lives in the coroutine's frame and the awaiter only points at it.
class DelayAwaiter {
public:
    DelayAwaiter(
        Clock& clock, std::chrono::milliseconds duration, std::unique_ptr<ClockTimer>& timer)
        : m_clock(&clock)
        , m_duration(duration)
        , m_timer(&timer)
    { }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        *m_timer = m_clock->createTimer(TimerMode::singleShot, [waiter] { waiter.resume(); });
        (*m_timer)->start(m_duration);
    }
    void await_resume() const noexcept { }

private:
    Clock* m_clock;
    std::chrono::milliseconds m_duration;
    std::unique_ptr<ClockTimer>* m_timer;
};

} // namespace

void Clock::singleShot(
    std::chrono::milliseconds delay, QObject* context, std::function<void()> callback)
{
    auto* holder = new SingleShotHolder(context);
    QPointer<SingleShotHolder> guard(holder);
    holder->timer = createTimer(TimerMode::singleShot, [guard, callback = std::move(callback)] {
        if (!guard)
            return;
        guard->deleteLater();
        callback();
    });
    holder->timer->start(delay);
}

QCoro::Task<void> Clock::delay(std::chrono::milliseconds duration)
{
    std::unique_ptr<ClockTimer> timer;
    DelayAwaiter awaiter(*this, duration, timer);
    co_await awaiter;
}

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}
