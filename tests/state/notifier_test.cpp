/*
 * Tests how a notifier's state changes reach signals, dependent providers and listeners. A
 * provider that watches the state is dropped on each real change and built again on the next read,
 * or from the event loop if somebody listens to it; one that watches only the notifier goes when
 * that is invalidated. Tests therefore process events before they check a queued rebuild, and call
 * destroyDisposedHolders before they expect the "~" entries of disposed objects. The event log and
 * build counters are shared, so the fixture clears them before each test.
 */
#include "platform/state/notifier.h"
#include "platform/state/ref.h"
#include "tracked.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// The default comparison covers both fields, so a change of the label alone is a change of state.
struct Counter {
    int value = 0;
    QString label;
    bool operator==(const Counter&) const = default;
};

// Moc must cope with a notifier that adds signals of its own on top of the template.
class CounterNotifier : public Notifier<Counter> {
    Q_OBJECT
public:
    explicit CounterNotifier(Ref& ref)
        : Notifier(ref, Counter {})
    { }
    using Notifier::setState;
    // Replaces the whole state but carries the label over, so setting the current value again is
    // no change.
    void set(int value) { setState({value, state().label}); }

signals:
    void unused();
};

// No operator==, so every replacement counts as a change.
struct Opaque {
    int value = 0;
};
class OpaqueNotifier : public Notifier<Opaque> {
public:
    using Notifier::Notifier;
    using Notifier::setState;
};

int g_doubledBuilds = 0;
int g_racingBuilds = 0;

const NotifierProvider<CounterNotifier> counterProvider {
    "counterProvider", [](Ref& ref) { return std::make_unique<CounterNotifier>(ref); }};
// Counts its builds, so a test can tell a rebuild from a kept value.
const ValueProvider<int> doubledProvider {"doubledProvider", [](Ref& ref) {
                                              ++g_doubledBuilds;
                                              return ref.watchState(counterProvider).value * 2;
                                          }};
// Its own value often stays the same when the counter changes, as from 1 to 2.
const ValueProvider<bool> positiveProvider {
    "positiveProvider", [](Ref& ref) { return ref.watchState(counterProvider).value > 0; }};
// Depends on the notifier and not on its state, so set() leaves it alone and invalidating
// counterProvider disposes it.
const ObjectProvider<Tracked> counterUser {"counterUser", [](Ref& ref) {
                                               ref.watch(counterProvider);
                                               return track(ref, "user");
                                           }};
const ObjectProvider<Tracked> echoProvider {
    "echoProvider", [](Ref& ref) {
        // Tied to the holder being built: once echoProvider is invalidated, this callback is no
        // longer called.
        ref.listen(counterProvider,
            [](const Counter& next) { events().push_back("heard " + std::to_string(next.value)); });
        return track(ref, "echo");
    }};
// Its first build changes a state it has already watched, which invalidates it mid-build.
const ValueProvider<int> racingProvider {"racingProvider", [](Ref& ref) {
                                             ++g_racingBuilds;
                                             const int seen = ref.watchState(counterProvider).value;
                                             // The first build sees 0 and sets 7, which makes that
                                             // build stale. The second sees 7 and skips the set;
                                             // without this condition every build would change the
                                             // state again.
                                             if (seen == 0)
                                                 ref.read(counterProvider).set(7);
                                             return seen;
                                         }};
const NotifierFamilyProvider<CounterNotifier, int> counterFamily {
    "counterFamily", [](Ref& ref, const int& start) {
        auto notifier = std::make_unique<CounterNotifier>(ref);
        // Set before the notifier is handed over, so the key is the first state a reader sees:
        // counterFamily(2) starts at 2.
        notifier->set(start);
        return notifier;
    }};

// Rebuilds for listeners are queued, so they run only when events are processed.
void processQueuedRebuilds()
{
    QCoreApplication::processEvents();
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events().clear();
        g_doubledBuilds = 0;
        g_racingBuilds = 0;
    }
};

TEST_F(NotifierTest, SetStateSignalsOncePerRealChange)
{
    struct Row {
        const char* name;
        std::vector<Counter> states;
        // Counted from the initial state {0, ""}, which each row gets from a new container.
        int expectedSignals;
        Counter final;
    };
    // In "repeat is silent" the states 1, 1, 2 make the changes 0 to 1 and 1 to 2, so two signals.
    // "Back to the start" also signals twice, since each state is compared with the one before it
    // and not with the first.
    const Row rows[] = {
        {"new value", {{1, ""}}, 1, {1, ""}},
        {"equal record", {{0, ""}}, 0, {0, ""}},
        {"field other than the first", {{0, "x"}}, 1, {0, "x"}},
        {"repeat is silent", {{1, ""}, {1, ""}, {2, ""}}, 2, {2, ""}},
        {"back to the start", {{1, ""}, {0, ""}}, 2, {0, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProviderContainer container;
        CounterNotifier& counter = container.read(counterProvider);
        int signalCount = 0;
        QObject::connect(&counter, &NotifierBase::stateChanged, [&] { ++signalCount; });
        for (const Counter& state : row.states)
            counter.setState(state);
        EXPECT_EQ(signalCount, row.expectedSignals);
        EXPECT_EQ(counter.state(), row.final);
    }

    // Made outside a container, so it keeps state and signals but has no Ref, and asking for one
    // throws.
    OpaqueNotifier opaque;
    int opaqueSignals = 0;
    QObject::connect(&opaque, &NotifierBase::stateChanged, [&] { ++opaqueSignals; });
    opaque.setState({});
    opaque.setState({});
    // Both states look like the initial one, yet each counts because Opaque cannot be compared.
    EXPECT_EQ(opaqueSignals, 2);
    EXPECT_FALSE(opaque.hasRef());
    EXPECT_THROW(opaque.ref(), ProviderException);
}

TEST_F(NotifierTest, NotifierReachesOtherProvidersThroughItsRef)
{
    static const ValueProvider<int> stepProvider {"stepProvider", [](Ref&) { return 5; }};
    ProviderContainer container;
    CounterNotifier& counter = container.read(counterProvider);
    ASSERT_TRUE(counter.hasRef());
    EXPECT_EQ(&counter.ref().container(), &container);
    counter.set(counter.ref().read(stepProvider));
    EXPECT_EQ(counter.state().value, 5);
}

TEST_F(NotifierTest, WatchStateRebuildsOnChangeWatchOnlyOnInvalidation)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(doubledProvider), 0);
    container.read(counterUser);
    events().clear();

    container.read(counterProvider).set(3);
    // Dropped inside set() and, with nobody listening, not built again until the read below.
    EXPECT_FALSE(container.exists(doubledProvider));
    EXPECT_EQ(container.read(doubledProvider), 6);
    // One build for the first read and one after the change to 3.
    EXPECT_EQ(g_doubledBuilds, 2);
    EXPECT_TRUE(events().empty()); // counterUser only watched the notifier itself

    // The state is already 3, so nothing is signalled and the derived value is kept.
    container.read(counterProvider).set(3);
    EXPECT_TRUE(container.exists(doubledProvider));

    container.invalidate(counterProvider);
    // The dispose entry is logged by the invalidation, but "~user" needs the waiting object to be
    // destroyed first.
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"dispose user", "~user"}));
    EXPECT_FALSE(container.exists(doubledProvider));
    // The invalidated counter is built anew at 0, so the doubled value is 0 again and not 6.
    EXPECT_EQ(container.read(doubledProvider), 0);
}

TEST_F(NotifierTest, ListenReportsEachChangeUntilItsContextDies)
{
    ProviderContainer container;
    // On the heap so that the test can end the context while the subscription handle still exists.
    auto context = std::make_unique<QObject>();
    std::vector<std::pair<int, int>> seen;
    auto subscription = container.listen(
        counterProvider, context.get(), [&](const Counter& previous, const Counter& next) {
            seen.emplace_back(previous.value, next.value);
        });
    CounterNotifier& counter = container.read(counterProvider);
    counter.set(1);
    counter.set(1);
    counter.set(4);
    // The second set(1) is silent, so the next pair runs from 1 to 4.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>> {{0, 1}, {1, 4}}));
    EXPECT_TRUE(subscription.isActive());

    context.reset();
    EXPECT_FALSE(subscription.isActive());
    counter.set(9);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NotifierTest, ListenEndsWhenTheHandleIsDropped)
{
    ProviderContainer container;
    int calls = 0;
    {
        auto subscription
            = container.listen(counterProvider, nullptr, [&](CounterNotifier&) { ++calls; });
        // Heard, because the handle is still in scope; the set after the block is not, so calls
        // stays at 1.
        container.read(counterProvider).set(1);
    }
    container.read(counterProvider).set(2);
    EXPECT_EQ(calls, 1);

    // A handle that outlives its container is harmless.
    auto orphan = std::make_unique<ProviderContainer>();
    auto late = orphan->listen(counterProvider, nullptr, [&] { ++calls; });
    orphan.reset();
    EXPECT_FALSE(late.isActive());
    // Closing a subscription that has already ended must do nothing.
    late.close();
}

TEST_F(NotifierTest, ListenFollowsTheProviderAcrossRebuilds)
{
    ProviderContainer container;
    QObject context;
    std::vector<std::pair<int, int>> seen;
    auto subscription = container.listen(
        counterProvider, &context, [&](const Counter& previous, const Counter& next) {
            seen.emplace_back(previous.value, next.value);
        });
    container.read(counterProvider).set(5);
    container.invalidate(counterProvider);
    EXPECT_EQ(seen.size(), 1u); // the rebuild is reported from the event loop
    processQueuedRebuilds();
    EXPECT_TRUE(container.exists(counterProvider));
    // The subscription remembers the last state across the rebuild, so the new notifier's 0 is
    // reported as a change from 5.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>> {{0, 5}, {5, 0}}));

    // Read again because the invalidation replaced the notifier; the pair below shows that the
    // subscription moved to the new one.
    container.read(counterProvider).set(2);
    EXPECT_EQ(seen.back(), std::make_pair(0, 2));
}

TEST_F(NotifierTest, DerivedValueListenersHearOnlyRealChanges)
{
    ProviderContainer container;
    std::vector<bool> seen;
    auto subscription = container.listen(
        positiveProvider, nullptr, [&](const bool& next) { seen.push_back(next); });
    CounterNotifier& counter = container.read(counterProvider);

    counter.set(1);
    // Events are processed after each set so that every change gets its own rebuild. The values
    // are then true, true and false, and the repeated true is not reported.
    processQueuedRebuilds();
    counter.set(2); // still positive
    processQueuedRebuilds();
    counter.set(-1);
    processQueuedRebuilds();
    EXPECT_EQ(seen, (std::vector<bool> {true, false}));
}

TEST_F(NotifierTest, RefListenEndsWithTheListeningHolder)
{
    ProviderContainer container;
    container.read(echoProvider);
    CounterNotifier& counter = container.read(counterProvider);
    counter.set(1);
    container.invalidate(echoProvider);
    // The old echo object still exists here, as its destruction waits for the call below, but it
    // no longer hears the counter.
    counter.set(2);
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"build echo", "heard 1", "dispose echo", "~echo"}));
}

TEST_F(NotifierTest, StateChangeDuringABuildRebuildsThatHolder)
{
    ProviderContainer container;
    // One read covers both builds: the stale 0 of the first is thrown away and the caller gets 7.
    EXPECT_EQ(container.read(racingProvider), 7);
    EXPECT_EQ(g_racingBuilds, 2);
    EXPECT_TRUE(container.exists(racingProvider));
}

TEST_F(NotifierTest, NotifierFamilyKeepsStatePerKey)
{
    ProviderContainer container;
    CounterNotifier& one = container.read(counterFamily(1));
    CounterNotifier& two = container.read(counterFamily(2));
    EXPECT_NE(&one, &two);
    EXPECT_EQ(one.state().value, 1);
    EXPECT_EQ(two.state().value, 2);
    one.set(10);
    // The same key gives the same holder, so the 10 is seen here while key 2 keeps its own state.
    EXPECT_EQ(container.read(counterFamily(1)).state().value, 10);
    EXPECT_EQ(container.read(counterFamily(2)).state().value, 2);
}

} // namespace

#include "notifier_test.moc"
