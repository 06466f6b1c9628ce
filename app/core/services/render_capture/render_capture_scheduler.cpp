/*
 * Implements the scheduler interface on Qt's event loop. Callbacks given to start() or
 * afterNextFrame() run from that loop, not inside the call that registers them, so the thread
 * needs a running loop for either to fire.
 */
#include "core/services/render_capture/render_capture_scheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

class QtTimer final : public RenderCaptureScheduler::Timer {
public:
    QtTimer(int intervalMs, bool repeating, std::function<void()> fire)
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setInterval(std::max(intervalMs, 0));
        // Qt's default coarse timers may be 5% off, about 3 ms on a 67 ms wait; firing early would
        // make a throttled caller wait again.
        m_timer.setTimerType(Qt::PreciseTimer);
        // The callback may destroy this timer: it runs from a copy, and touches nothing after.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [fire = std::move(fire)] {
            const auto call = fire;
            call();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class EventLoopScheduler final : public RenderCaptureScheduler {
public:
    EventLoopScheduler() { m_clock.start(); }

    // Counts from construction and drops the fraction: 1999 ns gives 1. Only differences between
    // readings of one scheduler mean anything.
    qint64 nowUs() const override { return m_clock.nsecsElapsed() / 1000; }

    std::unique_ptr<Timer> start(
        int intervalMs, bool repeating, std::function<void()> fire) override
    {
        return std::make_unique<QtTimer>(intervalMs, repeating, std::move(fire));
    }

    void afterNextFrame(std::function<void()> callback) override
    {
        QTimer::singleShot(0, &m_context, std::move(callback));
    }

private:
    QElapsedTimer m_clock;
    // Callbacks still queued when the scheduler goes are dropped with it.
    QObject m_context;
};

} // namespace

std::unique_ptr<RenderCaptureScheduler> makeEventLoopCaptureScheduler()
{
    return std::make_unique<EventLoopScheduler>();
}
