#include "platform/state/notifier.h"
#include "platform/state/ref.h"
#include "tracked.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace {

class SourceNotifier : public Notifier<int> {
public:
    explicit SourceNotifier(Ref& ref)
        : Notifier(ref, 0)
    { }
    void bump() { setState(state() + 1); }
};

const NotifierProvider<SourceNotifier> sourceProvider {
    "sourceProvider", [](Ref& ref) { return std::make_unique<SourceNotifier>(ref); }};

// Rebuilt from every state of the source.
const ObjectProvider<Tracked> derivedProvider {"derivedProvider", [](Ref& ref) {
                                                   ref.watchState(sourceProvider);
                                                   return track(ref, "derived");
                                               }};

// Watches the source's state too, so a change of the source disposes the worker itself.
class WorkerNotifier : public Notifier<int> {
public:
    explicit WorkerNotifier(Ref& ref)
        : Notifier(ref, 0)
    {
        ref.watchState(sourceProvider);
        ref.onDispose([] { events().push_back("dispose worker"); });
    }
    ~WorkerNotifier() override { events().push_back("~worker"); }

    // Holds the derived holder while its change of the source disposes that holder and this
    // worker, then keeps using both.
    void run()
    {
        Tracked& derived = ref().read(derivedProvider);
        ref().read(sourceProvider).bump();
        events().push_back("still using " + derived.name);
        setState(state() + 1);
        events().push_back("worker state " + std::to_string(state()));
    }
};

const NotifierProvider<WorkerNotifier> workerProvider {
    "workerProvider", [](Ref& ref) { return std::make_unique<WorkerNotifier>(ref); }};

int g_searchBuilds = 0;
const ObjectFamilyProvider<Tracked, QString> searchFamily {
    "searchFamily", AutoDispose {}, [](Ref& ref, const QString& query) {
        ++g_searchBuilds;
        return track(ref, query.toStdString());
    }};
const ObjectProvider<Tracked> lonelyProvider {
    "lonelyProvider", AutoDispose {}, [](Ref& ref) { return track(ref, "lonely"); }};
// A summary that watches one search: the search lives as long as the summary.
const ObjectProvider<Tracked> summaryProvider {"summaryProvider", AutoDispose {}, [](Ref& ref) {
                                                   ref.watch(searchFamily(QStringLiteral("psalm")));
                                                   return track(ref, "summary");
                                               }};

void nextTurn()
{
    QCoreApplication::processEvents();
}

class DisposalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events().clear();
        g_searchBuilds = 0;
    }
};

TEST_F(DisposalTest, HolderDisposedThroughAnIndirectChainOutlivesItsCall)
{
    ProviderContainer container;
    WorkerNotifier& worker = container.read(workerProvider);
    events().clear();

    worker.run();
    // Both were detached and their hooks ran inside the call; the objects lived on.
    EXPECT_EQ(events(),
        (Events {"build derived", "dispose worker", "dispose derived", "still using derived",
            "worker state 1"}));
    EXPECT_FALSE(container.exists(workerProvider));
    EXPECT_FALSE(container.exists(derivedProvider));

    // A new read builds a new holder beside the old one, which goes with the event loop.
    events().clear();
    WorkerNotifier& fresh = container.read(workerProvider);
    EXPECT_EQ(fresh.state(), 0);
    EXPECT_TRUE(events().empty());
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"~worker", "~derived"}));
}

TEST_F(DisposalTest, DisposedHoldersWaitForTheLoopThatDisposedThem)
{
    ProviderContainer container;
    container.read(derivedProvider);
    events().clear();

    // A nested loop inside the call that disposed the holder must not destroy it.
    bool nestedRan = false;
    QTimer::singleShot(0, [&] {
        container.read(sourceProvider).bump();
        QEventLoop nested;
        QTimer::singleShot(0, &nested, [&] {
            nestedRan = true;
            nested.quit();
        });
        nested.exec();
        events().push_back("call ends");
    });
    QEventLoop outer;
    QTimer::singleShot(0, &outer, [&] { QTimer::singleShot(0, &outer, &QEventLoop::quit); });
    outer.exec();
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(events(), (Events {"dispose derived", "call ends", "~derived"}));
}

TEST_F(DisposalTest, DisposedRefStopsRecordingDependencies)
{
    static Ref* lastRef = nullptr;
    static const ObjectProvider<Tracked> holder {"holder", [](Ref& ref) {
                                                     lastRef = &ref;
                                                     return track(ref, "holder");
                                                 }};
    ProviderContainer container;
    container.read(holder);
    Ref* staleRef = lastRef;
    container.invalidate(holder);
    container.read(holder); // the new holder
    events().clear();

    // The old holder is still alive; what it does through its Ref binds nobody.
    staleRef->watch(derivedProvider);
    staleRef->onDispose([] { events().push_back("late hook"); });
    EXPECT_EQ(events(), (Events {"build derived", "late hook"}));
    container.invalidate(derivedProvider);
    EXPECT_TRUE(container.exists(holder));
}

TEST_F(DisposalTest, DestroyingTheContainerDestroysWaitingHoldersAtOnce)
{
    auto container = std::make_unique<ProviderContainer>();
    container->read(derivedProvider);
    container->read(sourceProvider).bump();
    container->read(derivedProvider);
    events().clear();

    container.reset();
    EXPECT_EQ(events(), (Events {"~derived", "dispose derived", "~derived"}));
    destroyDisposedHolders(); // nothing is left for the loop
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(DisposalTest, AutoDisposeWaitsForTheTurnAfterTheLastUserLeft)
{
    const QString psalm = QStringLiteral("psalm");
    struct Row {
        const char* name;
        // Runs in the turn after the holder was set up with a listener; returns whether the
        // holder must survive the next turn.
        std::function<bool(ProviderContainer&, ProviderSubscription&)> leave;
    };
    const Row rows[] = {
        {"last listener closes",
            [](ProviderContainer&, ProviderSubscription& subscription) {
                subscription.close();
                return false;
            }},
        {"listener closes and another subscribes in the same turn",
            [&](ProviderContainer& container, ProviderSubscription& subscription) {
                subscription.close();
                subscription = container.listen(searchFamily(psalm), nullptr, [] {});
                return true;
            }},
        {"a watcher stays",
            [](ProviderContainer& container, ProviderSubscription& subscription) {
                auto watcher = container.listen(summaryProvider, nullptr, [] {});
                subscription.close();
                subscription = std::move(watcher);
                return true;
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events().clear();
        g_searchBuilds = 0;
        ProviderContainer container;
        auto subscription = container.listen(searchFamily(psalm), nullptr, [] {});
        nextTurn();
        ASSERT_TRUE(container.exists(searchFamily(psalm)));

        const bool survives = row.leave(container, subscription);
        EXPECT_TRUE(container.exists(searchFamily(psalm))) << "gone in the same turn";
        nextTurn();
        destroyDisposedHolders();
        EXPECT_EQ(container.exists(searchFamily(psalm)), survives);
        EXPECT_EQ(container.keyCount(searchFamily), survives ? 1u : 0u);
        EXPECT_EQ(g_searchBuilds, 1);
        if (!survives) {
            EXPECT_EQ(events(), (Events {"build psalm", "dispose psalm", "~psalm"}));
        }
    }
}

TEST_F(DisposalTest, AutoDisposeFamilyKeepsOnlyTheKeysInUse)
{
    ProviderContainer container;
    // A search box typing a query: each keystroke reads a new key, the view listens to the last.
    ProviderSubscription view;
    for (const char* query : {"p", "ps", "psa", "psalm"}) {
        view = container.listen(searchFamily(QString::fromLatin1(query)), nullptr, [] {});
        nextTurn();
    }
    EXPECT_EQ(container.keyCount(searchFamily), 1u);
    EXPECT_TRUE(container.exists(searchFamily(QStringLiteral("psalm"))));

    // Read without anybody listening or watching: gone on the next turn.
    container.read(searchFamily(QStringLiteral("amen")));
    container.read(lonelyProvider);
    nextTurn();
    EXPECT_FALSE(container.exists(searchFamily(QStringLiteral("amen"))));
    EXPECT_FALSE(container.exists(lonelyProvider));
    EXPECT_EQ(container.keyCount(searchFamily), 1u);

    // A watcher that goes takes its auto-dispose dependency with it.
    view.close();
    auto summary = container.listen(summaryProvider, nullptr, [] {});
    nextTurn();
    EXPECT_TRUE(container.exists(searchFamily(QStringLiteral("psalm"))));
    summary.close();
    nextTurn();
    EXPECT_FALSE(container.exists(summaryProvider));
    EXPECT_EQ(container.keyCount(searchFamily), 0u);
}

TEST_F(DisposalTest, UseFromAnotherThreadStopsADebugBuild)
{
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "the owning-thread check is a debug-build check";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        // Runs on a thread of its own.
        std::function<void(ProviderContainer&, SourceNotifier&)> action;
    };
    const Row rows[] = {
        {"read",
            [](ProviderContainer& container, SourceNotifier&) { container.read(derivedProvider); }},
        {"invalidate",
            [](ProviderContainer& container, SourceNotifier&) {
                container.invalidate(lonelyProvider);
            }},
        {"setState", [](ProviderContainer&, SourceNotifier& notifier) { notifier.bump(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DEATH(
            {
                ProviderContainer container;
                SourceNotifier& notifier = container.read(sourceProvider);
                std::thread([&] { row.action(container, notifier); }).join();
            },
            "thread");
    }
#endif
}

} // namespace
