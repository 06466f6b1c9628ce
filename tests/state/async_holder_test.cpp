/*
 * Tests how an async provider loads a value, hands it to states, listeners and waiting tasks, and
 * releases it. A read starts the load, which then waits on a fake clock, so a test decides when it
 * finishes by advancing the clock. A global script counts loads, makes them fail on request and
 * logs releases; the fixture resets it before each test.
 */
#include "platform/state/async_holder.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What the loads below see: they finish when the test moves this clock by 100 ms.
struct LoadScript {
    // Points to the fixture's clock and must be set before a load starts, since loadResource uses
    // it unchecked.
    FakeClock* clock = nullptr;
    // Counts loads as they start, so a failed or abandoned load uses up a number too.
    int loads = 0;
    bool fail = false;
    std::vector<std::string> released {};
};
// Global because the load and release functions are plain functions that get no test object.
LoadScript g_script;

struct Resource {
    std::string name;
};

QCoro::Task<std::shared_ptr<Resource>> loadResource(Ref&)
{
    // The number and the fail flag are copied before the wait, so a later load or a changed script
    // cannot alter this load's name or outcome.
    const int number = ++g_script.loads;
    const bool fail = g_script.fail;
    co_await g_script.clock->delay(std::chrono::milliseconds(100));
    if (fail)
        throw std::runtime_error("load " + std::to_string(number) + " failed");
    co_return std::make_shared<Resource>(Resource {"resource " + std::to_string(number)});
}

void releaseResource(std::shared_ptr<Resource>& resource)
{
    // Needs a loaded resource, as the pointer is used without a check.
    g_script.released.push_back(resource->name);
}

const AsyncProvider<std::shared_ptr<Resource>> resourceProvider {
    "resourceProvider", asyncRecipe(&loadResource, &releaseResource)};

// Has no wait inside, so the value is there as soon as the task first runs.
QCoro::Task<int> loadNumberAtOnce(Ref&)
{
    co_return 42;
}
const AsyncProvider<int> numberProvider {"numberProvider", asyncRecipe(&loadNumberAtOnce)};

struct AsyncHolderTest : ::testing::Test {
    FakeClock clock;
    // Held by pointer so that a test can destroy it early. It is declared after the clock, so the
    // clock outlives it.
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();

    void SetUp() override { g_script = LoadScript {.clock = &clock}; }
    void TearDown() override
    {
        // The container goes first, then the deletes it left behind, while the clock still exists.
        // A test that has already reset it does no harm.
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A reader that started before the value came.
    StartedTask<std::string> awaitName()
    {
        return StartedTask<std::string>(readName(container->read(resourceProvider).future()));
    }
    // Takes the future by value, so it lives in the coroutine's frame across the wait.
    static QCoro::Task<std::string> readName(QCoro::Task<std::shared_ptr<Resource>> future)
    {
        const std::shared_ptr<Resource> resource = co_await std::move(future);
        std::string name = resource->name; // co_return of a member would move it out
        co_return name;
    }
};

} // namespace

TEST_F(AsyncHolderTest, LoadsOnceThenPublishesTheValueToListenersAndReaders)
{
    std::vector<AsyncStatus> heard;
    auto subscription = container->listen(
        resourceProvider, nullptr, [&](const AsyncValue<std::shared_ptr<Resource>>& state) {
            heard.push_back(state.status());
        });
    EXPECT_TRUE(container->read(resourceProvider).state().isLoading());
    EXPECT_THROW(container->read(resourceProvider).state().value(), std::logic_error);

    auto early = awaitName();
    EXPECT_FALSE(early.done());
    clock.advance(100);

    EXPECT_EQ(early.result(), "resource 1");
    // Loading was already the state when the listener came, so only the change to ready is heard.
    EXPECT_EQ(heard, std::vector<AsyncStatus> {AsyncStatus::ready});
    EXPECT_EQ(container->read(resourceProvider).state().value()->name, "resource 1");
    // A reader that comes after the value gets it at once; nothing loads again.
    EXPECT_EQ(awaitName().result(), "resource 1");
    EXPECT_EQ(g_script.loads, 1);
}

TEST_F(AsyncHolderTest, AFailedLoadReachesEveryReaderAndTheState)
{
    g_script.fail = true;
    auto early = awaitName();
    clock.advance(100);

    EXPECT_THROW(early.result(), std::runtime_error);
    const auto& state = container->read(resourceProvider).state();
    EXPECT_TRUE(state.hasError());
    EXPECT_EQ(state.valueOrNull(), nullptr);
    // The clock has not moved since the failure, so a second load could not have finished; this
    // reader gets the first load's error.
    EXPECT_THROW(awaitName().result(), std::runtime_error);
}

TEST_F(AsyncHolderTest, ReleasesTheValueOnceWhetherDisposedBeforeOrAfterItCame)
{
    // Disposed after the value came: released at the disposal.
    container->read(resourceProvider);
    clock.advance(100);
    ASSERT_TRUE(container->read(resourceProvider).state().hasValue());
    container->invalidate(resourceProvider);
    // The release happens inside invalidate, before any deferred delete is delivered.
    EXPECT_EQ(g_script.released, std::vector<std::string> {"resource 1"});

    // Disposed while loading: a reader that waits still gets the value, which is released as it
    // comes; the next read loads anew.
    auto waiting = awaitName();
    container->invalidate(resourceProvider);
    // Delivers pending deletes while load 2 is still waiting, so its end has to work without the
    // provider's current holder.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock.advance(100);
    EXPECT_EQ(waiting.result(), "resource 2");
    EXPECT_EQ(g_script.released, (std::vector<std::string> {"resource 1", "resource 2"}));

    // The end of the abandoned load does not bring the holder back, so the next read starts load
    // 3.
    EXPECT_FALSE(container->exists(resourceProvider));
    auto fresh = awaitName();
    clock.advance(100);
    EXPECT_EQ(fresh.result(), "resource 3");
    // Destroying the container releases the current value at once, with no event loop turn.
    container.reset();
    EXPECT_EQ(
        g_script.released, (std::vector<std::string> {"resource 1", "resource 2", "resource 3"}));
}

TEST_F(AsyncHolderTest, WorkThatFinishesAtOnceIsReadyOnTheFirstRead)
{
    // The value of a loading state throws, so getting 42 here shows that the first read never saw
    // loading.
    EXPECT_EQ(container->read(numberProvider).state().value(), 42);
    EXPECT_EQ(runTask(container->read(numberProvider).future()), 42);
}
