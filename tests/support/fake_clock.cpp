/*
 * Keeps time as plain numbers in a Schedule that the clock and its timers share under one mutex.
 * Starting a timer only writes its due time into its slot; advance() then looks up the due slots
 * one by one, sets the time to each and runs its callback on the calling thread. The clock owns
 * the Schedule and a timer owns its slot, each side pointing weakly at the other's, so either may
 * be destroyed first.
 */
#include "fake_clock.h"

#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

struct FakeClock::Schedule {
    // A worker thread may read the time and start timers while the test moves the clock.
    std::mutex mutex;

    struct Slot {
        TimerMode mode = TimerMode::singleShot;
        std::function<void()> onTimeout;
        bool active = false;
        qint64 dueMs = 0;
        qint64 intervalMs = 0;
        quint64 order = 0;
    };

    qint64 steadyMs = 1'000'000;
    // The wall time is the steady time plus this offset, so the two start values add up to
    // kStartWallMs.
    qint64 wallOffsetMs = kStartWallMs - 1'000'000;
    quint64 nextOrder = 0;
    std::vector<std::weak_ptr<Slot>> timers;

    // Returns the active slot with the earliest due time up to untilMs, or null, and drops the
    // entries of destroyed timers on the way. Of two slots due at the same time the lower order
    // wins. The caller must hold the mutex.
    std::shared_ptr<Slot> nextDue(qint64 untilMs)
    {
        std::shared_ptr<Slot> best;
        for (auto it = timers.begin(); it != timers.end();) {
            auto slot = it->lock();
            if (!slot) {
                it = timers.erase(it);
                continue;
            }
            ++it;
            if (!slot->active || slot->dueMs > untilMs)
                continue;
            if (!best || slot->dueMs < best->dueMs
                || (slot->dueMs == best->dueMs && slot->order < best->order))
                best = slot;
        }
        return best;
    }
};

namespace {

using Slot = FakeClock::Schedule::Slot;

class FakeTimer final : public ClockTimer {
public:
    FakeTimer(std::weak_ptr<FakeClock::Schedule> schedule, std::shared_ptr<Slot> slot)
        : m_schedule(std::move(schedule))
        , m_slot(std::move(slot))
    { }

    void start(std::chrono::milliseconds interval) override
    {
        const auto schedule = m_schedule.lock();
        if (!schedule)
            return;
        const std::lock_guard lock(schedule->mutex);
        m_slot->active = true;
        m_slot->intervalMs = qMax<qint64>(0, interval.count());
        m_slot->dueMs = schedule->steadyMs + m_slot->intervalMs;
        // A restart takes a new number, so the timer goes behind others already waiting for the
        // same moment.
        m_slot->order = schedule->nextOrder++;
    }
    void stop() override
    {
        const auto schedule = m_schedule.lock();
        if (!schedule)
            return;
        const std::lock_guard lock(schedule->mutex);
        m_slot->active = false;
    }
    bool isActive() const override
    {
        const auto schedule = m_schedule.lock();
        if (!schedule)
            return false;
        const std::lock_guard lock(schedule->mutex);
        return m_slot->active;
    }

private:
    std::weak_ptr<FakeClock::Schedule> m_schedule;
    std::shared_ptr<Slot> m_slot;
};

} // namespace

FakeClock::FakeClock()
    : m_schedule(std::make_shared<Schedule>())
{ }

FakeClock::~FakeClock() = default;

qint64 FakeClock::steadyMs() const
{
    const std::lock_guard lock(m_schedule->mutex);
    return m_schedule->steadyMs;
}

qint64 FakeClock::wallMs() const
{
    const std::lock_guard lock(m_schedule->mutex);
    return m_schedule->steadyMs + m_schedule->wallOffsetMs;
}

std::unique_ptr<ClockTimer> FakeClock::createTimer(TimerMode mode, std::function<void()> onTimeout)
{
    auto slot = std::make_shared<Slot>();
    slot->mode = mode;
    slot->onTimeout = std::move(onTimeout);
    const std::lock_guard lock(m_schedule->mutex);
    m_schedule->timers.push_back(slot);
    return std::make_unique<FakeTimer>(m_schedule, std::move(slot));
}

void FakeClock::advance(qint64 ms)
{
    if (ms < 0)
        throw std::invalid_argument("a fake clock only moves forward");
    const auto schedule = m_schedule; // a callback may destroy this clock's owner's objects
    std::unique_lock lock(schedule->mutex);
    const qint64 targetMs = schedule->steadyMs + ms;
    // The search starts afresh after each callback, as that may have started, stopped or destroyed
    // timers. With a repeating timer of 16 ms, advance(50) fires at 16, 32 and 48 and leaves the
    // clock at 50.
    while (auto slot = schedule->nextDue(targetMs)) {
        schedule->steadyMs = slot->dueMs;
        // The slot is brought up to date before its callback runs, so a stop() or start() made
        // inside the callback stays in force.
        if (slot->mode == TimerMode::repeating) {
            // A zero interval would fire forever without time moving on.
            slot->dueMs += qMax<qint64>(1, slot->intervalMs);
            slot->order = schedule->nextOrder++;
        } else {
            slot->active = false;
        }
        const auto onTimeout = slot->onTimeout; // the timer may be destroyed by its callback
        // Unlocked: the callback may use the clock.
        lock.unlock();
        onTimeout();
        lock.lock();
    }
    schedule->steadyMs = targetMs;
}

void FakeClock::setWallMs(qint64 wallMs)
{
    const std::lock_guard lock(m_schedule->mutex);
    // Only the offset changes, so due times, which are steady times, are not touched.
    m_schedule->wallOffsetMs = wallMs - m_schedule->steadyMs;
}

int FakeClock::activeTimers() const
{
    const std::lock_guard lock(m_schedule->mutex);
    int count = 0;
    for (const auto& weak : m_schedule->timers)
        if (const auto slot = weak.lock(); slot && slot->active)
            ++count;
    return count;
}

qint64 FakeClock::msUntilNextTimer() const
{
    const std::lock_guard lock(m_schedule->mutex);
    qint64 best = std::numeric_limits<qint64>::max();
    for (const auto& weak : m_schedule->timers)
        if (const auto slot = weak.lock(); slot && slot->active)
            best = qMin(best, slot->dueMs - m_schedule->steadyMs);
    // The largest value means that no active timer was found; a timer due right now gives 0.
    return best == std::numeric_limits<qint64>::max() ? -1 : best;
}
