#pragma once

#include "platform/time/clock.h"

#include <memory>

// A clock that only moves when a test says so. Timers fire inside advance(), in the order they
// fall due (ties in the order they were started), including timers that callbacks start on the
// way; the clock reads each timer's due time while its callback runs.
// Other threads may read it and start or stop timers while a test moves it; their timers then
// fire on the thread that calls advance(), so a worker's callback posts to its own loop.
class FakeClock final : public Clock {
public:
    // The wall clock starts at a fixed, ordinary date so stamps are reproducible.
    static constexpr qint64 kStartWallMs = 1'750'000'000'000;

    FakeClock();
    ~FakeClock() override;

    qint64 steadyMs() const override;
    qint64 wallMs() const override;
    std::unique_ptr<ClockTimer> createTimer(
        TimerMode mode, std::function<void()> onTimeout) override;

    // Moves time forward by `ms`, firing every timer due on the way.
    void advance(qint64 ms);
    void advance(std::chrono::milliseconds ms) { advance(qint64(ms.count())); }
    // Fires the timers due now (zero-length waits) without moving time.
    void flush() { advance(0); }
    // Sets the wall clock (a user changing the system time); the steady clock does not move.
    void setWallMs(qint64 wallMs);

    // Timers running now, and how long until the first of them falls due (-1 with none).
    int activeTimers() const;
    qint64 msUntilNextTimer() const;

    struct Schedule;

private:
    std::shared_ptr<Schedule> m_schedule;
};
