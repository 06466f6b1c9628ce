/*
 * Feeds Qt's animations from a Clock: between start() and stop() a repeating timer calls advance()
 * every kFrameMs, and elapsed() answers with the steady time passed since start(), or 0 when not
 * running.
 */
#include "clock_animation_driver.h"

#include "platform/time/clock.h"

ClockAnimationDriver::ClockAnimationDriver(Clock& clock)
    : m_clock(clock)
    , m_frames(clock.createTimer(TimerMode::repeating, [this] { advance(); }))
{
    install();
}

ClockAnimationDriver::~ClockAnimationDriver()
{
    m_frames->stop();
    uninstall();
}

qint64 ClockAnimationDriver::elapsed() const
{
    return isRunning() ? m_clock.steadyMs() - m_startMs : 0;
}

void ClockAnimationDriver::start()
{
    m_startMs = m_clock.steadyMs();
    m_frames->start(std::chrono::milliseconds(kFrameMs));
    QAnimationDriver::start();
}

void ClockAnimationDriver::stop()
{
    m_frames->stop();
    QAnimationDriver::stop();
}
