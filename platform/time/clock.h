#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorofwd.h>

class QObject;

// One timer of a Clock. It calls back on the thread that made it, never after it was destroyed;
// destroying it from inside its own callback is allowed.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // Starts anew: the callback runs `interval` from now (and every interval after, for a
    // repeating timer). Restarting a running timer moves its due time.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

enum class TimerMode { singleShot, repeating };

// The program's one source of time: what it is now and when to be called back. Everything that
// waits, debounces, retries or stamps takes a Clock, so that tests move time by hand instead of
// sleeping. It lives here rather than in the application so the platform layers use it too.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds on a monotonic scale with an arbitrary origin: for measuring durations.
    virtual qint64 steadyMs() const = 0;
    // Wall-clock time in milliseconds since the Unix epoch: for stamps people and servers read.
    virtual qint64 wallMs() const = 0;

    virtual std::unique_ptr<ClockTimer> createTimer(TimerMode mode, std::function<void()> onTimeout)
        = 0;

    // Runs `callback` once after `delay`, unless `context` has been destroyed by then.
    void singleShot(
        std::chrono::milliseconds delay, QObject* context, std::function<void()> callback);
    // Resumes the awaiting coroutine after `duration`; zero still waits for the next turn.
    QCoro::Task<void> delay(std::chrono::milliseconds duration);
};

// The real clock: precise QTimers (never early) on the calling thread's event loop, the
// system's time.
Clock& systemClock();
