/*
 * Checks where the router may go for each sign-in state, at three levels. The function appRedirect
 * is first run on a table of path, state and remembered path. Then an AppRouter is wired by hand
 * to a guard and a notifier, so a setAuth call replays a change of state and the location can be
 * read straight after. Last, the router is read from the container, where a stored token or its
 * absence drives it. A path asked for during the starting state is remembered and used once a
 * session is restored.
 */
#include "auth_test_fixture.h"
#include "core/config/app_router.h"
#include "features/auth/providers/router_redirect.h"
#include "support/task_runner.h"

#include <QSignalSpy>

namespace {

User person(bool admin)
{
    User user;
    user.id = QStringLiteral("1");
    user.isAdmin = admin;
    return user;
}

const AuthState starting = AuthState::starting();
const AuthState signedOut = AuthState::signedOut();
const AuthState signingIn = AuthState::signingIn();
const AuthState failed = AuthState::failed(QStringLiteral("no"));
const AuthState member = AuthState::signedIn(person(false));
const AuthState admin = AuthState::signedIn(person(true));

} // namespace

// Each row gives appRedirect one path, one state and the remembered path, and checks both halves
// of its answer. For example, /profile asked while starting, with /studio remembered, yields
// location / and remembered path /profile.
TEST(RouterRedirect, Rules)
{
    using P = std::optional<QString>;
    struct Case {
        const char* name;
        const char* path;
        const AuthState& auth;
        P pending;
        P expected; // none: stay
        P pendingAfter;
    };
    // The rows for / with a signed-in member show how the remembered path is used up: /studio is
    // followed and cleared, while a remembered / falls back to /presenter, since following it
    // would leave the user on the splash page.
    const Case cases[] = {
        {"live display while checking", "/live-display", starting, {}, {}, {}},
        {"live display signed out", "/live-display", signedOut, {}, {}, {}},
        {"splash while checking", "/", starting, P("/studio"), {}, P("/studio")},
        {"checking remembers the way", "/studio", starting, {}, P("/"), P("/studio")},
        {"the later request wins", "/profile", starting, P("/studio"), P("/"), P("/profile")},
        {"splash signed out", "/", signedOut, P("/studio"), P("/login"), P("/studio")},
        {"restored session goes where asked", "/", member, P("/studio"), P("/studio"), {}},
        {"remembered splash is no place", "/", member, P("/"), P("/presenter"), {}},
        {"restored session without wish", "/", member, {}, P("/presenter"), {}},
        {"signing in keeps the login page", "/login", signingIn, {}, {}, {}},
        {"failed sign-in keeps its page", "/presenter", failed, {}, {}, {}},
        {"signed in on login", "/login", member, {}, P("/presenter"), {}},
        {"signed in on signup", "/signup", member, {}, P("/presenter"), {}},
        {"signed in on reset", "/reset-password", member, {}, P("/presenter"), {}},
        {"signed out in the shell", "/presenter", signedOut, {}, P("/login"), {}},
        {"signed out on unknown", "/nowhere", signedOut, {}, P("/login"), {}},
        {"signed out on forgot password", "/forgot-password", signedOut, {}, {}, {}},
        {"member at admin", "/admin", member, {}, P("/presenter"), {}},
        {"member at admin events", "/admin/events", member, {}, P("/presenter"), {}},
        {"admin at admin people", "/admin/people", admin, {}, {}, {}},
        {"member at studio", "/studio", member, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RedirectResult result = appRedirect(QString::fromLatin1(c.path), c.auth, c.pending);
        EXPECT_EQ(result.location, c.expected);
        EXPECT_EQ(result.pendingLocation, c.pendingAfter);
    }
}

class AppRouterTest : public ::testing::Test {
protected:
    void setAuth(const AuthState& next)
    {
        // Stored before the notifier is told: changed runs AppRouter::refresh within this call,
        // and the guard then reads auth through its lambda. The other way round it would judge by
        // the old state.
        auth = next;
        notifier.onAuthState(auth);
    }

    // Declared ahead of router, whose guard reads it through this; members are built in this
    // order.
    AuthState auth = AuthState::starting();
    AppRouter router {authRouteGuard([this] { return auth; })};
    AuthChangeNotifier notifier;

    AppRouterTest()
    {
        QObject::connect(&notifier, &AuthChangeNotifier::changed, &router, &AppRouter::refresh);
    }
};

TEST_F(AppRouterTest, ALocationAskedForDuringTheCheckIsShownAfterARestoredSession)
{
    EXPECT_EQ(router.location(), QStringLiteral("/"));
    router.go(QStringLiteral("/studio"));
    EXPECT_EQ(router.location(), QStringLiteral("/"));
    EXPECT_EQ(router.page(), AppPage::splash);
    setAuth(member);
    EXPECT_EQ(router.location(), QStringLiteral("/studio"));
    EXPECT_EQ(router.pendingLocation(), std::nullopt);
}

// The wish for /studio does not survive the sign-in form: after signedOut, signingIn and member
// the location is /presenter, unlike a restored session, which goes to /studio.
TEST_F(AppRouterTest, WithoutASessionTheWayLeadsToLoginAndSigningInLandsOnThePresenter)
{
    router.go(QStringLiteral("/studio"));
    setAuth(signedOut);
    EXPECT_EQ(router.location(), QStringLiteral("/login"));
    setAuth(signingIn);
    EXPECT_EQ(router.location(), QStringLiteral("/login"));
    setAuth(member);
    EXPECT_EQ(router.location(), QStringLiteral("/presenter"));

    setAuth(signedOut); // signing out
    EXPECT_EQ(router.location(), QStringLiteral("/login"));
}

TEST_F(AppRouterTest, TheLiveDisplayOpensAtAnyTime)
{
    router.go(QStringLiteral("/live-display"));
    EXPECT_EQ(router.page(), AppPage::liveDisplay);
    setAuth(signedOut);
    EXPECT_EQ(router.location(), QStringLiteral("/live-display"));
}

TEST_F(AppRouterTest, ForwardingAndUnknownPlacesAreGuardedToo)
{
    struct Case {
        const char* name;
        const AuthState& auth;
        const char* asked;
        const char* shown;
    };
    const Case cases[] = {
        {"admin at /admin", admin, "/admin", "/admin/people"},
        {"member at /admin", member, "/admin", "/presenter"},
        {"member at /admin/people", member, "/admin/people", "/presenter"},
        {"transcript signed in", member, "/follow/transcript", "/follow/display"},
        {"transcript signed out", signedOut, "/follow/transcript", "/login"},
        {"unknown signed in", member, "/nowhere", "/presenter"},
        {"unknown signed out", signedOut, "/nowhere", "/login"},
    };
    // One router serves all rows, so each starts where the last one ended. The state is set first,
    // which may itself move the router, and the asked path is then judged under it. A member who
    // asks for /admin ends at /presenter, not at /admin/people where an admin is forwarded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAuth(c.auth);
        router.go(QString::fromLatin1(c.asked));
        EXPECT_EQ(router.location(), QLatin1String(c.shown));
    }
}

TEST_F(AppRouterTest, ANewUserRecordDoesNotRerunTheGuardButAStatusChangeDoes)
{
    setAuth(member);
    router.go(QStringLiteral("/profile"));
    // Both spies start after the move to /profile, so they count what follows: nothing for the
    // renamed member, then one notification and one move from /profile to /login.
    QSignalSpy changes(&router, &AppRouter::locationChanged);
    QSignalSpy notifications(&notifier, &AuthChangeNotifier::changed);
    User renamed = person(false);
    renamed.email = QStringLiteral("new@example.org");
    setAuth(AuthState::signedIn(renamed));
    EXPECT_EQ(notifications.count(), 0);
    setAuth(signedOut);
    EXPECT_EQ(notifications.count(), 1);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(AppRouterTest, EachBranchKeepsItsPlace)
{
    setAuth(admin);
    EXPECT_FALSE(router.isBranchBuilt(ShellBranch::admin));
    router.go(QStringLiteral("/admin/events"));
    router.goBranch(ShellBranch::presenter);
    EXPECT_EQ(router.location(), QStringLiteral("/presenter"));
    EXPECT_EQ(router.branch(), ShellBranch::presenter);
    // studio has not been visited yet and so is not built. Going back to admin returns to
    // /admin/events, the place left there, while the first visit to studio opens /studio.
    EXPECT_FALSE(router.isBranchBuilt(ShellBranch::studio));
    router.goBranch(ShellBranch::admin);
    EXPECT_EQ(router.location(), QStringLiteral("/admin/events"));
    router.goBranch(ShellBranch::studio);
    EXPECT_EQ(router.location(), QStringLiteral("/studio"));
    EXPECT_TRUE(router.isBranchBuilt(ShellBranch::studio));
}

TEST_F(AppRouterTest, ANavigationKeepsItsQueryAndExtraValue)
{
    setAuth(signedOut);
    router.go(QStringLiteral("/reset-password?email=a%40b.c"), QStringLiteral("a@b.c"));
    EXPECT_EQ(router.page(), AppPage::resetPassword);
    EXPECT_EQ(router.location(), QStringLiteral("/reset-password?email=a%40b.c"));
    EXPECT_EQ(router.extra(), QVariant(QStringLiteral("a@b.c")));
}

// The router as the program builds it: it creates the sign-in holder, whose restore moves it.
class RouterProviderTest : public AuthTest { };

TEST_F(RouterProviderTest, TheRestoredSessionMovesTheRouterOnItsOwn)
{
    // The token has to be in the store before the router is read, because that read creates the
    // sign-in holder.
    store().put(QString::fromLatin1(AuthService::kTokenKey), token());
    AppRouter& router = container.read(routerProvider);
    EXPECT_TRUE(container.exists(authNotifierProvider));
    router.go(QStringLiteral("/profile"));
    // Still /, as the restore has not finished; /profile is held back until waitFor has let it
    // end.
    EXPECT_EQ(router.location(), QStringLiteral("/"));
    ASSERT_TRUE(waitFor([&] { return router.location() == QLatin1String("/profile"); }));

    runTask(auth().signOut());
    EXPECT_EQ(router.location(), QStringLiteral("/login"));
}

TEST_F(RouterProviderTest, WithoutAStoredTokenTheRouterShowsTheLoginPage)
{
    AppRouter& router = container.read(routerProvider);
    ASSERT_TRUE(waitFor([&] { return router.location() == QLatin1String("/login"); }));
}
