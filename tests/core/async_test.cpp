/*
 * Tests coroutines that are launched without anyone awaiting them. The helper task suspends on a
 * zero delay, then sets a flag and throws, so a test can tell what happens before the event loop
 * turns from what happens after. Awaiting a second zero delay gives the loop that turn.
 */
#include "core/async/async.h"
#include "platform/time/clock.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {
QCoro::Task<int> failAfterDelay(bool* reached)
{
    co_await systemClock().delay(std::chrono::milliseconds(0));
    *reached = true;
    throw std::runtime_error("boom");
}
} // namespace

TEST(Async, LaunchedTaskKeepsRunningAndItsErrorReachesTheHook)
{
    QString source, error;
    int calls = 0;
    setUncaughtErrorHook([&](const QString& s, const QString& e, const QString&) {
        source = s;
        error = e;
        ++calls;
    });
    bool reached = false;
    launch(failAfterDelay(&reached), "startup");
    EXPECT_FALSE(reached); // suspended at the delay, not run to the end synchronously

    runTask(systemClock().delay(std::chrono::milliseconds(0)));
    EXPECT_TRUE(reached);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source, "startup");
    EXPECT_EQ(error, "boom");
    // The hook holds references to locals of this test, so it must be replaced before they go.
    setUncaughtErrorHook({});
}

TEST(Async, HookThatThrowsIsContained)
{
    setUncaughtErrorHook([](const QString&, const QString&, const QString&) {
        throw std::runtime_error("hook failed");
    });
    bool reached = false;
    launch(failAfterDelay(&reached));
    runTask(systemClock().delay(std::chrono::milliseconds(0)));
    // The throw from the hook did not escape through the event loop into runTask.
    EXPECT_TRUE(reached);
    setUncaughtErrorHook({});
}
