/*
 * Checks ProviderContainer with small recipes that log builds, dispose hooks and destructions into
 * the shared events() list, so a test can compare one exact sequence. The providers are const
 * objects at namespace scope, while what they build belongs to the container a test creates, so
 * tests share recipes but not holders. The log, the build counter and the failure flag are shared
 * too, and the fixture resets them before each test. After an invalidation the hook runs at once
 * but "~x" appears only once destroyDisposedHolders() is called; destroying the container gives
 * both straight away.
 */
#include "platform/state/ref.h"
#include "tracked.h"

#include <gtest/gtest.h>

namespace {

// a <- b <- c: c watches b, b watches a; d stands alone.
const ObjectProvider<Tracked> chainA {"chainA", [](Ref& ref) { return track(ref, "a"); }};
const ObjectProvider<Tracked> chainB {"chainB", [](Ref& ref) {
                                          // Watching before track() means a is built first, so a
                                          // fresh read of c logs "build a", "build b", "build c".
                                          ref.watch(chainA);
                                          return track(ref, "b");
                                      }};
const ObjectProvider<Tracked> chainC {"chainC", [](Ref& ref) {
                                          ref.watch(chainB);
                                          return track(ref, "c");
                                      }};
const ObjectProvider<Tracked> loneD {"loneD", [](Ref& ref) { return track(ref, "d"); }};

// Counts recipe runs, because a plain int leaves no trace in events().
int g_answerBuilds = 0;
const ValueProvider<int> answerProvider {"answerProvider", [](Ref&) {
                                             ++g_answerBuilds;
                                             return 42;
                                         }};

const ObjectFamilyProvider<Tracked, QString> trackedFamily {
    "trackedFamily", [](Ref& ref, const QString& key) { return track(ref, key.toStdString()); }};
const ValueFamilyProvider<int, int> timesTenFamily {
    "timesTenFamily", [](Ref&, const int& key) { return key * 10; }};

// Lets cycleA's recipe name cycleB before its definition. The recipes run only on a read, when
// both objects already exist.
extern const ValueProvider<int> cycleB;
const ValueProvider<int> cycleA {"cycleA", [](Ref& ref) { return ref.watch(cycleB) + 1; }};
// One link of the cycle is a watch and the other a read, so detection has to cover both.
const ValueProvider<int> cycleB {"cycleB", [](Ref& ref) { return ref.read(cycleA) + 1; }};
extern const ValueProvider<int> selfReader;
const ValueProvider<int> selfReader {"selfReader", [](Ref& ref) { return ref.watch(selfReader); }};

// Stays set until a test or SetUp() clears it; the recipe does not reset it when it throws.
bool g_failNextBuild = false;
const ObjectProvider<Tracked> flakyProvider {"flakyProvider", [](Ref& ref) {
                                                 ref.watch(chainA);
                                                 // Registered before the throw, so a failed build has
                                                 // a hook to run. track() is not reached in that
                                                 // case, so "build flaky" is not logged.
                                                 ref.onDispose(
                                                     [] { events().push_back("undo flaky"); });
                                                 if (g_failNextBuild)
                                                     throw std::runtime_error("disk unplugged");
                                                 return track(ref, "flaky");
                                             }};

extern const ObjectProvider<Tracked> selfInvalidating;
const ObjectProvider<Tracked> selfInvalidating {"selfInvalidating", [](Ref& ref) {
                                                    auto holder = track(ref, "restless");
                                                    // Invalidates the provider while its own recipe is
                                                    // still running, so the holder is out of date before
                                                    // it is returned. It is created first so that a
                                                    // discarded attempt has an object whose destruction
                                                    // can be counted.
                                                    ref.invalidate(selfInvalidating);
                                                    return holder;
                                                }};

const ObjectProvider<Tracked> hookReader {
    "hookReader", [](Ref& ref) {
        ref.watch(chainA);
        // Captures the Ref by reference, so the Ref has to outlive the recipe and still work when
        // the hook runs. It is registered ahead of the hook in track(), hence "hook saw a" before
        // "dispose reader".
        ref.onDispose([&ref] { events().push_back("hook saw " + ref.read(chainA).name); });
        return track(ref, "reader");
    }};

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Also drops what was logged when the previous test's container went out of scope.
        events().clear();
        g_answerBuilds = 0;
        g_failNextBuild = false;
    }
};

TEST_F(ProviderContainerTest, BuildsLazilyOncePerContainer)
{
    ProviderContainer container;
    EXPECT_FALSE(container.exists(chainA));
    EXPECT_TRUE(events().empty());

    Tracked& first = container.read(chainA);
    Tracked& second = container.read(chainA);
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(container.exists(chainA));
    EXPECT_EQ(events(), Events {"build a"});

    // decltype does not evaluate its operand, so these two lines build nothing and the count of 1
    // below comes from the two reads alone. Values are returned by copy, objects by reference.
    static_assert(std::is_same_v<decltype(container.read(answerProvider)), int>);
    static_assert(std::is_same_v<decltype(container.read(chainA)), Tracked&>);
    EXPECT_EQ(container.read(answerProvider), 42);
    EXPECT_EQ(container.read(answerProvider), 42);
    EXPECT_EQ(g_answerBuilds, 1);

    ProviderContainer other;
    // Both containers are alive here, so different addresses mean two objects and not reused
    // memory.
    EXPECT_NE(&other.read(chainA), &first);
}

TEST_F(ProviderContainerTest, InvalidationDisposesDependentsFirstAndRebuildsOnRead)
{
    struct Row {
        const char* name;
        const ObjectProvider<Tracked>* invalidated;
        std::vector<std::string> disposed; // in order
    };
    const Row rows[] = {
        {"root", &chainA, {"c", "b", "a"}},
        {"middle", &chainB, {"c", "b"}},
        {"leaf", &chainC, {"c"}},
        {"unrelated", &loneD, {"d"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProviderContainer container;
        // Builds the whole chain a, b, c. d is built as well, so a row that wrongly reached it
        // would log an extra line.
        container.read(chainC);
        container.read(loneD);
        events().clear();

        // Hooks run at once; the objects live until control is back in the event loop.
        Events hooks, destroyed, rebuilt;
        for (const std::string& name : row.disposed) {
            hooks.push_back("dispose " + name);
            destroyed.push_back("~" + name);
            // Inserting at the front reverses the order: disposed c, b, a becomes build a, build
            // b, build c, because a dependency has to exist before its dependent.
            rebuilt.insert(rebuilt.begin(), "build " + name);
        }
        container.invalidate(*row.invalidated);
        EXPECT_EQ(events(), hooks);
        EXPECT_FALSE(container.exists(*row.invalidated));

        events().clear();
        // The replaced objects are still waiting to be destroyed while the new ones are built, so
        // the log holds builds and no "~" lines. Providers the row left alone are not built again.
        container.read(chainC);
        container.read(loneD);
        EXPECT_EQ(events(), rebuilt);

        events().clear();
        destroyDisposedHolders();
        EXPECT_EQ(events(), destroyed);
        events().clear();
    }
}

TEST_F(ProviderContainerTest, InvalidatingAnUnbuiltProviderDoesNothing)
{
    ProviderContainer container;
    container.invalidate(chainA);
    container.invalidate(trackedFamily(QStringLiteral("never read")));
    // The whole-family form has to cope with no keys at all, and none of these calls may build
    // something just to dispose it.
    container.invalidate(trackedFamily);
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(container.exists(chainA));
}

TEST_F(ProviderContainerTest, DependentsDisposeHooksCanStillReadTheirDependency)
{
    ProviderContainer container;
    container.read(hookReader);
    events().clear();

    container.invalidate(chainA);
    destroyDisposedHolders();
    // There is no second "build a" in the list, so the hook got the existing object. That works
    // only if dependents are disposed before the provider they watch.
    EXPECT_EQ(events(), (Events {"hook saw a", "dispose reader", "dispose a", "~reader", "~a"}));
}

TEST_F(ProviderContainerTest, DestroyingTheContainerDisposesDependentsBeforeDependencies)
{
    auto container = std::make_unique<ProviderContainer>();
    container->read(chainC);
    container->read(loneD);
    events().clear();

    container.reset();
    // Each object is destroyed right after its own hook, with no event loop involved. The order is
    // the reverse of the build order a, b, c, d.
    EXPECT_EQ(events(),
        (Events {"dispose d", "~d", "dispose c", "~c", "dispose b", "~b", "dispose a", "~a"}));
}

TEST_F(ProviderContainerTest, LateWatchStillOrdersTeardown)
{
    // `later` is built before `earlier` exists and then starts watching it, so build order
    // alone would dispose `earlier` first.
    static Ref* laterRef = nullptr;
    static const ObjectProvider<Tracked> later {"later", [](Ref& ref) {
                                                    laterRef = &ref;
                                                    return track(ref, "later");
                                                }};
    static const ObjectProvider<Tracked> earlier {
        "earlier", [](Ref& ref) { return track(ref, "earlier"); }};
    auto container = std::make_unique<ProviderContainer>();
    container->read(later);
    // Uses the Ref after its recipe has returned. The call builds `earlier` and records the
    // dependency that the teardown order must follow.
    laterRef->watch(earlier);
    events().clear();

    container.reset();
    EXPECT_EQ(events(), (Events {"dispose later", "~later", "dispose earlier", "~earlier"}));
}

TEST_F(ProviderContainerTest, FamilyHoldsOneHolderPerKey)
{
    ProviderContainer container;
    const QString x = QStringLiteral("x");
    Tracked& x1 = container.read(trackedFamily(x));
    // A separately made string with equal text must find the same holder, so keys are compared by
    // value.
    Tracked& x2 = container.read(trackedFamily(QStringLiteral("x")));
    Tracked& y = container.read(trackedFamily(QStringLiteral("y")));
    EXPECT_EQ(&x1, &x2);
    EXPECT_NE(&x1, &y);
    EXPECT_EQ(y.name, "y");
    // Asking whether a key exists must not build it; the log below has no "build z".
    EXPECT_FALSE(container.exists(trackedFamily(QStringLiteral("z"))));
    EXPECT_EQ(container.read(timesTenFamily(3)), 30);
    EXPECT_EQ(container.read(timesTenFamily(4)), 40);
    EXPECT_EQ(events(), (Events {"build x", "build y"}));

    events().clear();
    container.invalidate(trackedFamily(x));
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"dispose x", "~x"}));
    EXPECT_TRUE(container.exists(trackedFamily(QStringLiteral("y"))));

    // Makes x the newer of the two, so disposing x before y below is newest first.
    container.read(trackedFamily(x));
    events().clear();
    container.invalidate(trackedFamily);
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"dispose x", "dispose y", "~x", "~y"}));
    EXPECT_TRUE(container.exists(timesTenFamily(3)));
}

TEST_F(ProviderContainerTest, CycleThrowsAndLeavesTheContainerUsable)
{
    struct Row {
        const char* name;
        const ValueProvider<int>* provider;
        const char* path;
    };
    const Row rows[] = {
        {"two providers", &cycleA, "cycleA -> cycleB -> cycleA"},
        {"own recipe", &selfReader, "selfReader -> selfReader"},
    };
    ProviderContainer container;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second attempt must report the same path, which shows the first left no provider
        // marked as being built.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                container.read(*row.provider);
                ADD_FAILURE() << "no cycle reported";
            } catch (const ProviderCycleException& error) {
                EXPECT_NE(std::string(error.what()).find(row.path), std::string::npos)
                    << error.what();
            }
            EXPECT_FALSE(container.exists(*row.provider));
        }
    }
    // cycleB was halfway through its build when the exception passed through it.
    EXPECT_FALSE(container.exists(cycleB));
    EXPECT_EQ(container.read(answerProvider), 42);
}

TEST_F(ProviderContainerTest, FailedBuildLeavesNothingBehind)
{
    ProviderContainer container;
    g_failNextBuild = true;
    EXPECT_THROW(container.read(flakyProvider), std::runtime_error);
    EXPECT_FALSE(container.exists(flakyProvider));
    // a was built successfully before the failure and stays in the container; only the failed
    // build's own hook runs.
    EXPECT_EQ(events(), (Events {"build a", "undo flaky"}));

    // The failed build had watched a; invalidating a must not reach it.
    events().clear();
    container.invalidate(chainA);
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"dispose a", "~a"}));

    g_failNextBuild = false;
    events().clear();
    EXPECT_EQ(container.read(flakyProvider).name, "flaky");
    // a was invalidated above, so it is built again along with flaky.
    EXPECT_EQ(events(), (Events {"build a", "build flaky"}));
}

TEST_F(ProviderContainerTest, ObjectRecipeReturningNullIsAnError)
{
    // read() returns a reference for an object provider, so an empty pointer has nothing to refer
    // to and must become an error that names the provider.
    static const ObjectProvider<Tracked> nothing {
        "nothing", [](Ref&) { return std::unique_ptr<Tracked>(); }};
    ProviderContainer container;
    try {
        container.read(nothing);
        ADD_FAILURE() << "no error";
    } catch (const ProviderException& error) {
        EXPECT_NE(std::string(error.what()).find("nothing"), std::string::npos);
    }
}

TEST_F(ProviderContainerTest, ProviderInvalidatedOnEveryBuildGivesUp)
{
    ProviderContainer container;
    // No attempt can settle, because each one invalidates itself; read() throws after three builds
    // instead of looping for ever.
    EXPECT_THROW(container.read(selfInvalidating), ProviderException);
    EXPECT_FALSE(container.exists(selfInvalidating));
    destroyDisposedHolders();
    // Every attempt that was thrown away was disposed properly.
    EXPECT_EQ(std::count(events().begin(), events().end(), "build restless"), 3);
    EXPECT_EQ(std::count(events().begin(), events().end(), "~restless"), 3);
}

TEST_F(ProviderContainerTest, OverrideReplacesTheRecipeInOneContainer)
{
    ProviderContainer container;
    container.read(chainC);
    events().clear();

    // c, b and a already exist, so overriding a has to dispose all three as an invalidation would,
    // or b and c would go on using the old a.
    container.overrideWith(chainA, [](Ref& ref) { return track(ref, "fake a"); });
    container.overrideWith(timesTenFamily, [](Ref&, const int& key) { return -key; });
    destroyDisposedHolders();
    EXPECT_EQ(events(), (Events {"dispose c", "dispose b", "dispose a", "~c", "~b", "~a"}));
    EXPECT_EQ(container.read(chainA).name, "fake a");
    EXPECT_EQ(container.read(timesTenFamily(2)), -2);

    ProviderContainer untouched;
    EXPECT_EQ(untouched.read(chainA).name, "a");
    EXPECT_EQ(untouched.read(timesTenFamily(2)), 20);
}

TEST_F(ProviderContainerTest, GlobalContainerIsClearedWhenItDies)
{
    // Holds only if no earlier test left a container registered.
    EXPECT_EQ(ProviderContainer::global(), nullptr);
    auto container = std::make_unique<ProviderContainer>();
    // Only a raw pointer is handed over; the unique_ptr still owns the container, so its
    // destructor has to clear the global or global() would dangle.
    ProviderContainer::setGlobal(container.get());
    EXPECT_EQ(ProviderContainer::global(), container.get());
    container.reset();
    EXPECT_EQ(ProviderContainer::global(), nullptr);
}

} // namespace
