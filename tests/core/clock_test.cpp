/*
 * Tests the clock and its timers, first on a fake clock and then on the system one. On the fake
 * clock time stands still until a test calls advance(), which runs the callbacks that fall due on
 * the way, so exact times can be asserted without waiting. The system clock tests need the event
 * loop to turn, through runTask or waitUntil, and check only order and lower bounds.
 */
#include "core/async/async.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

TEST(FakeClock, FiresDueTimersInTimeOrderIncludingOnesStartedOnTheWay)
{
    FakeClock clock;
    const qint64 start = clock.steadyMs();
    QStringList fired;
    auto late = clock.createTimer(TimerMode::singleShot, [&] { fired << "late"; });
    std::unique_ptr<ClockTimer> chained;
    auto early = clock.createTimer(TimerMode::singleShot, [&] {
        fired << QStringLiteral("early@%1").arg(clock.steadyMs() - start);
        chained = clock.createTimer(TimerMode::singleShot,
            [&] { fired << QStringLiteral("chained@%1").arg(clock.steadyMs() - start); });
        // Started from inside a callback at 20 ms, so it is due at 30 ms, which still lies within
        // the advance in progress.
        chained->start(10ms);
    });
    auto tick = clock.createTimer(TimerMode::repeating, [&] { fired << "tick"; });
    late->start(100ms);
    early->start(20ms);
    tick->start(40ms);

    // Stops 1 ms short of the late timer: early runs at 20, chained at 30 and tick at 40 and 80.
    clock.advance(99);
    EXPECT_EQ(fired, QStringList({"early@20", "chained@30", "tick", "tick"}));
    EXPECT_EQ(clock.steadyMs() - start, 99);
    clock.advance(1);
    EXPECT_EQ(fired.last(), "late");
    EXPECT_EQ(clock.wallMs() - FakeClock::kStartWallMs, 100);
}

TEST(FakeClock, StoppedRestartedAndDestroyedTimersBehaveLikeQTimers)
{
    FakeClock clock;
    int fires = 0;
    auto timer = clock.createTimer(TimerMode::singleShot, [&] { ++fires; });
    timer->start(50ms);
    clock.advance(40);
    timer->start(50ms); // a debounce: the restart moves the due time
    clock.advance(40);
    EXPECT_EQ(fires, 0);
    // The restart came at 40 ms, which makes the timer due at 90; the clock now stands at 80.
    EXPECT_EQ(clock.msUntilNextTimer(), 10);
    timer->stop();
    clock.advance(100);
    EXPECT_EQ(fires, 0);

    std::unique_ptr<ClockTimer> selfDestroying;
    selfDestroying = clock.createTimer(TimerMode::repeating, [&] {
        ++fires;
        // Destroys the timer, and with it this closure, while the callback is running, so nothing
        // captured may be touched after this line.
        selfDestroying.reset();
    });
    selfDestroying->start(5ms);
    clock.advance(100);
    EXPECT_EQ(fires, 1);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(FakeClock, DelayResumesWhenTimeIsMovedAndSingleShotRespectsItsContext)
{
    FakeClock clock;
    bool resumed = false;
    // The clock and the flag are passed as parameters, not captured: the lambda is a temporary
    // that is gone by the time the coroutine resumes, and captures would dangle, while parameters
    // are kept in the coroutine frame.
    launch([](Clock& clock, bool& resumed) -> QCoro::Task<void> {
        co_await clock.delay(300ms);
        resumed = true;
    }(clock, resumed));
    clock.advance(299);
    EXPECT_FALSE(resumed);
    clock.advance(1);
    EXPECT_TRUE(resumed);

    int calls = 0;
    auto context = std::make_unique<QObject>();
    clock.singleShot(10ms, context.get(), [&] { ++calls; });
    clock.singleShot(20ms, context.get(), [&] { ++calls; });
    clock.advance(15);
    // At 15 ms the first call has run and the second, due at 20, is pending. Destroying the
    // context cancels it, so the count stays at 1.
    context.reset();
    clock.advance(15);
    EXPECT_EQ(calls, 1);
}

TEST(SystemClock, DelayAndSingleShotRunOnTheEventLoop)
{
    bool fired = false;
    systemClock().singleShot(0ms, nullptr, [&] { fired = true; });
    // Even a zero length does not call back from within singleShot.
    EXPECT_FALSE(fired);
    runTask(systemClock().delay(0ms));
    EXPECT_TRUE(fired);
    EXPECT_GE(systemClock().steadyMs(), 0);
}

// The one test on real time: a fake clock cannot show how the platform's timers round. Qt's
// default timers may fire up to 5 % early, which cuts a total time limit short. The lengths sit
// on both sides of Qt's rounding steps (under 50 ms, under 100 ms, multiples of 25 ms). Only
// "not early" is checked; a loaded machine may always be late.
TEST(SystemClock, NoTimerFiresBeforeItsTime)
{
    struct Row {
        int lengthMs;
        TimerMode mode;
        int ticks; // a repeating timer's n-th tick is due at n lengths
    };
    const Row rows[] = {{21, TimerMode::singleShot, 1}, {25, TimerMode::singleShot, 1},
        {33, TimerMode::singleShot, 1}, {47, TimerMode::singleShot, 1},
        {50, TimerMode::singleShot, 1}, {64, TimerMode::singleShot, 1},
        {75, TimerMode::singleShot, 1}, {100, TimerMode::singleShot, 1},
        {130, TimerMode::singleShot, 1}, {35, TimerMode::repeating, 3}};
    struct Run {
        QElapsedTimer since;
        std::vector<qint64> ticksNs;
        std::unique_ptr<ClockTimer> timer;
    };
    // Sized once and not grown afterwards, because the callbacks hold references to the elements.
    std::vector<Run> runs(std::size(rows));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        const Row row = rows[i];
        run.timer = systemClock().createTimer(row.mode, [&run, row] {
            run.ticksNs.push_back(run.since.nsecsElapsed());
            // A repeating timer would go on adding ticks while the other rows are awaited, so it
            // stops itself at its count.
            if (int(run.ticksNs.size()) == row.ticks)
                run.timer->stop();
        });
        // Measuring starts before the timer does, so the measure can only come out longer.
        run.since.start();
        run.timer->start(std::chrono::milliseconds(row.lengthMs));
    }

    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (int(runs[i].ticksNs.size()) < rows[i].ticks)
                return false;
        }
        return true;
    }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        for (std::size_t tick = 0; tick < runs[i].ticksNs.size(); ++tick) {
            // Ticks are measured from the start, not from the tick before: the 35 ms repeating
            // timer is due at 35, 70 and 105 ms.
            const qint64 dueNs = qint64(tick + 1) * rows[i].lengthMs * 1'000'000;
            EXPECT_GE(runs[i].ticksNs[tick], dueNs)
                << rows[i].lengthMs << " ms timer, tick " << tick + 1 << ": "
                << (dueNs - runs[i].ticksNs[tick]) / 1000 << " us early";
        }
    }
}
