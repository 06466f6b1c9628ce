/*
 * Tests how the sign-in state moves between starting, signed out, loading, signed in and error.
 * Most tests store a token or prepare the fake Google sign-in, run a restore or a sign-in, and
 * then compare the state, the stored token, the API client's token and the reported error codes.
 * The service is either the fixture's own or a scripted server, which records requests and so can
 * also prove that none was sent. The service address, the fake clock and the stored token are set
 * before auth() is first read, since that read starts the restore.
 */
#include "auth_test_fixture.h"
#include "features/auth/providers/user_bound_providers.h"
#include "service/identity/local_identity_provider.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QUuid>

namespace {

const QString kTokenKey = QString::fromLatin1(AuthService::kTokenKey);

// A server that is there but never answers usefully: every connection is dropped.
struct DeadServer {
    ScriptedHttpServer server;
    DeadServer() { server.answerAlways(ScriptedHttpServer::reset()); }
};

} // namespace

class AuthNotifierTest : public AuthTest {
protected:
    // What the service says to a request with this token.
    int statusOfUserRequest(const QString& bearer)
    {
        // Asks through a network manager of its own and not through the API client under test, so
        // the answer depends on the given token and the client's own token plays no part.
        QNetworkAccessManager network;
        return runTask(sendHttp(network, "GET", url("/api/v1/user"), {}, jsonHeaders(bearer)))
            .status;
    }

    // An ID token of the local identity provider for the fixture's account; each one is new,
    // as the service takes a token for one exchange only.
    QString idTokenForLocalAccount()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return localService().identityProvider().sign(QJsonObject {
            {"jti", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"iss", service::LocalIdentityProvider::kIssuer},
            {"aud", service::LocalIdentityProvider::kServerClientId},
            {"email", user().email},
            {"email_verified", true},
            {"iat", now},
            {"exp", now + 600},
        });
    }

    bool signedInRestore()
    {
        // The token must be in the store before restore() runs, as an empty store makes the
        // restore end signed out.
        store().put(kTokenKey, token());
        return restore() && state().isAuthenticated();
    }
};

TEST_F(AuthNotifierTest, StartsInTheStartingStateAndWithoutATokenEndsSignedOutWithoutARequest)
{
    ScriptedHttpServer scripted;
    useServiceAt(scripted.baseUrl());
    // Looked at before any waiting: the holder exists, but its restore has not finished.
    EXPECT_EQ(auth().state().status, AuthStatus::initial);
    EXPECT_FALSE(state().initialized);
    ASSERT_TRUE(restore());
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_TRUE(scripted.requests().isEmpty());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(google().initializeCalls, 1);
    ASSERT_TRUE(google().config);
    EXPECT_EQ(google().config->clientId, QStringLiteral("orlinde-desktop"));
    EXPECT_EQ(google().config->serverClientId, QStringLiteral("orlinde-service"));
}

TEST_F(AuthNotifierTest, AStoredTokenRestoresTheSession)
{
    ASSERT_TRUE(signedInRestore());
    ASSERT_TRUE(state().user);
    EXPECT_EQ(state().user->email, user().email);
    EXPECT_EQ(state().user->id, QString::number(user().id));
    EXPECT_EQ(api().token(), token());
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthNotifierTest, ARejectedOrUnreachableSessionIsForgottenAndReportedOnce)
{
    DeadServer dead;
    struct Case {
        const char* name;
        QString baseUrl;
    };
    // The first case reaches the fixture's service, which does not know the token; the second gets
    // no answer at all. Both have to end alike, with the token gone from the store and from the
    // API client.
    const Case cases[] = {{"rejected (401)", baseUrl()}, {"unreachable", dead.server.baseUrl()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Drops the holders of the previous case, so that the next restore builds new ones for the
        // new address with no state left over.
        container.invalidate(authNotifierProvider);
        container.invalidate(apiClientProvider);
        useServiceAt(c.baseUrl);
        store().put(kTokenKey, QStringLiteral("not-a-token-of-this-service"));
        ASSERT_TRUE(restore());
        EXPECT_EQ(state().status, AuthStatus::unauthenticated);
        EXPECT_FALSE(storedToken());
        EXPECT_FALSE(api().token());
        ASSERT_EQ(reportCodes(), QStringList {"auth-001"});
        EXPECT_EQ(reports[0].context, QStringLiteral("session restore /user fetch"));
    }
}

TEST_F(AuthNotifierTest, ASlowKeyringCountsAsNoToken)
{
    FakeClock& clock = useFakeClock(container);
    ScriptedHttpServer scripted;
    useServiceAt(scripted.baseUrl());
    store().put(kTokenKey, token());
    // Twice the timeout, so the store's answer cannot come before the read is given up.
    store().setDelay(2 * AuthService::kReadTimeout);
    auth();
    // The clock may move only once the timer exists; time that passed earlier would not count
    // towards it.
    ASSERT_TRUE(waitFor([&] { return clock.activeTimers() > 0; })); // the read is under way
    clock.advance(AuthService::kReadTimeout - std::chrono::milliseconds(1));
    // Lets whatever has fallen due run, so that the next check would notice a timeout that came a
    // millisecond early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state().initialized);
    clock.advance(1);
    ASSERT_TRUE(waitFor([this] { return state().initialized; }));
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_TRUE(scripted.requests().isEmpty());
}

TEST_F(AuthNotifierTest, AFailedComponentInitializationIsReportedAndTheTokenStillRestores)
{
    google().failInitialize = true;
    // The restore does not depend on the Google component: the session comes back from the stored
    // token, and the failure only leaves a report.
    ASSERT_TRUE(signedInRestore());
    EXPECT_EQ(reportCodes(), QStringList {"auth-011"});
}

TEST_F(AuthNotifierTest, AHangingComponentInitializationTimesOutAndIsReported)
{
    FakeClock& clock = useFakeClock(container);
    google().hangInitialize = true;
    auth();
    ASSERT_TRUE(waitFor([&] { return google().initializeCalls == 1; }));
    // With a limit of 5000 ms the clock stands at 4999 here and nothing is reported; the next
    // millisecond brings the report. The message expected below has the 5000 written out, while
    // the steps use the constant.
    clock.advance(GoogleAuthService::kInitializeTimeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
    clock.advance(1);
    ASSERT_TRUE(waitFor([this] { return !reports.empty(); }));
    ASSERT_EQ(reportCodes(), QStringList {"auth-011"});
    EXPECT_TRUE(reports[0].error.contains("did not initialize within 5000 ms"))
        << reports[0].error.toStdString();
}

TEST_F(AuthNotifierTest, SignInExchangesTheIdTokenAndKeepsTheServiceToken)
{
    ASSERT_TRUE(restore());
    // The fake hands out a token signed by the local identity provider, so the fixture's service
    // accepts it in the exchange.
    google().account.idToken = idTokenForLocalAccount();
    runTask(auth().signInWithGoogle());
    // The end of the task is not taken for the end of the exchange, so the test waits until the
    // state has left loading.
    ASSERT_TRUE(waitFor([this] { return state().status != AuthStatus::loading; }));
    ASSERT_EQ(state().status, AuthStatus::authenticated);
    EXPECT_EQ(state().user->email, user().email);
    const auto stored = storedToken();
    ASSERT_TRUE(stored);
    EXPECT_EQ(api().token(), stored);
    // Shows that the kept token is one the service issued for its API, and not the ID token that
    // was handed in.
    EXPECT_EQ(statusOfUserRequest(*stored), 200);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthNotifierTest, DialogOutcomesThatEndTheSignIn)
{
    ScriptedHttpServer scripted;
    useServiceAt(scripted.baseUrl());
    ASSERT_TRUE(restore());
    struct Case {
        const char* name;
        FakeGoogleSignIn::Answer answer;
        QString failure;
        AuthStatus status;
        QStringList codes;
    };
    // The wording of a failure decides the outcome: one that says cancelled ends like a closed
    // dialog, signed out and without a report. Other text leads to the error state, a message with
    // a fixed prefix, and one report.
    const Case cases[] = {
        {"closed dialog", FakeGoogleSignIn::Answer::cancel, {}, AuthStatus::unauthenticated, {}},
        {"failure that says cancelled", FakeGoogleSignIn::Answer::fail, "the user cancelled",
            AuthStatus::unauthenticated, {}},
        {"failure", FakeGoogleSignIn::Answer::fail, "browser exploded", AuthStatus::error,
            {"auth-004"}},
    };
    // One holder goes through all the cases. The one that ends in the error state stands last, so
    // the others begin signed out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        google().answer = c.answer;
        google().failure = c.failure;
        runTask(auth().signInWithGoogle());
        EXPECT_EQ(state().status, c.status);
        EXPECT_EQ(reportCodes(), c.codes);
        if (c.status == AuthStatus::error) {
            EXPECT_EQ(state().errorMessage, QStringLiteral("Sign-in failed: browser exploded"));
            EXPECT_EQ(reports[0].context, QStringLiteral("native google sign-in trigger"));
        }
    }
    EXPECT_TRUE(scripted.requests().isEmpty());
}

TEST_F(AuthNotifierTest, AnAccountWithoutIdTokenFailsWithoutAskingTheService)
{
    ScriptedHttpServer scripted;
    useServiceAt(scripted.baseUrl());
    ASSERT_TRUE(restore());
    // The account is there but has no token, so the sign-in stops before the exchange. Unlike a
    // refused exchange, this error is shown in the state and not reported.
    google().account.idToken.reset();
    runTask(auth().signInWithGoogle());
    ASSERT_TRUE(waitFor([this] { return state().status == AuthStatus::error; }));
    EXPECT_EQ(state().errorMessage, QStringLiteral("No ID token from the sign-in service"));
    EXPECT_TRUE(scripted.requests().isEmpty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthNotifierTest, ARefusedExchangeIsAnErrorAndStoresNothing)
{
    ScriptedHttpServer scripted;
    scripted.answerAlways(ScriptedHttpServer::reply(500, R"({"message":"Server Error."})"));
    useServiceAt(scripted.baseUrl());
    ASSERT_TRUE(restore());
    runTask(auth().signInWithGoogle());
    ASSERT_TRUE(waitFor([this] { return state().status == AuthStatus::error; }));
    // The text joins the status with the "message" member of the body: 500 and "Server Error."
    // give this line.
    EXPECT_EQ(state().errorMessage, QStringLiteral("ApiException(500): Server Error."));
    EXPECT_EQ(reportCodes(), QStringList {"auth-002"});
    EXPECT_EQ(reports[0].context, QStringLiteral("google sign-in token exchange"));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(api().token());
    // A restore without a token sends nothing, so this single request is the exchange, and it was
    // not repeated after the failure.
    ASSERT_EQ(scripted.requests().size(), 1);
    EXPECT_EQ(scripted.requests()[0].path, QByteArray("/api/v1/auth/google"));
    EXPECT_EQ(scripted.requests()[0].body, QByteArray(R"({"id_token":"id-token"})"));
}

TEST_F(AuthNotifierTest, EventStreamErrors)
{
    ASSERT_TRUE(restore());
    // The spelling with one l counts as a cancellation too: the state stays signed out and nothing
    // is reported.
    google().emitError(QStringLiteral("sign-in canceled by the system"));
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_TRUE(reports.empty());

    google().emitError(QStringLiteral("keychain locked"));
    EXPECT_EQ(state().status, AuthStatus::error);
    EXPECT_EQ(state().errorMessage, QStringLiteral("keychain locked"));
    EXPECT_EQ(reportCodes(), QStringList {"auth-010"});
}

TEST_F(AuthNotifierTest, AnEventStreamErrorLeavesASignedInUserSignedIn)
{
    ASSERT_TRUE(signedInRestore());
    // The error that puts a signed-out program into the error state is only reported here, and the
    // session goes on.
    google().emitError(QStringLiteral("keychain locked"));
    EXPECT_EQ(state().status, AuthStatus::authenticated);
    EXPECT_EQ(reportCodes(), QStringList {"auth-010"});
}

TEST_F(AuthNotifierTest, SignOutRunsEveryStepAndInvalidatesTheUserBoundHoldersInOrder)
{
    ASSERT_TRUE(signedInRestore());
    // A holder comes into being when it is read, and only those that were read are disposed. These
    // are read as first, second, third but go as second, first, third, so the order is that of the
    // sign-out and not of their creation.
    container.read(firstBoundHolder);
    container.read(secondBoundHolder);
    container.read(thirdBoundHolder);

    runTask(auth().signOut());
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_EQ(disposedHolders(), (QStringList {"second", "first", "third"}));
    EXPECT_FALSE(container.exists(firstBoundHolder));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(api().token());
    EXPECT_EQ(google().disconnectCalls, 1);
    EXPECT_EQ(statusOfUserRequest(token()), 401); // the service ended the session too
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthNotifierTest, SignOutWorksWithoutTheService)
{
    // The service answers the restore, then goes away.
    ScriptedHttpServer scripted;
    // Only the user request gets an answer; any other path, the logout included, has its
    // connection dropped.
    scripted.setScript([](const ScriptedHttpServer::Request& request) {
        if (request.path == "/api/v1/user")
            return ScriptedHttpServer::reply(200, R"({"user":{"id":1,"email":"ada@example.org"}})");
        return ScriptedHttpServer::reset();
    });
    useServiceAt(scripted.baseUrl());
    store().put(kTokenKey, QStringLiteral("t1"));
    ASSERT_TRUE(restore());
    ASSERT_TRUE(state().isAuthenticated());
    container.read(firstBoundHolder);
    container.read(thirdBoundHolder);

    runTask(auth().signOut());
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    // The second holder was not read in this test, so it is missing here, while the other two keep
    // their order.
    EXPECT_EQ(disposedHolders(), (QStringList {"first", "third"}));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(api().token());
    ASSERT_GE(scripted.requests().size(), 2); // Qt may try a dropped request again
    EXPECT_EQ(scripted.requests().last().path, QByteArray("/api/v1/auth/logout"));
}

TEST_F(AuthNotifierTest, ASignOutFromTheGoogleSideEndsTheSessionLikeSignOut)
{
    ASSERT_TRUE(signedInRestore());
    container.read(firstBoundHolder);
    container.read(secondBoundHolder);

    google().emitSignOut();
    ASSERT_TRUE(waitFor([this] { return state().status == AuthStatus::unauthenticated; }));
    EXPECT_EQ(disposedHolders(), (QStringList {"second", "first"}));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(api().token());
    EXPECT_EQ(statusOfUserRequest(token()), 200); // the service is not told

    // Once signed out, a further sign-out event changes nothing.
    disposedHolders().clear();
    // Builds the holder anew, so that a second sign-out would leave its name in the cleared list.
    container.read(firstBoundHolder);
    google().emitSignOut();
    // The keyring in memory answers at once: a sign-out acted upon would be over by now.
    QCoreApplication::processEvents();
    EXPECT_TRUE(disposedHolders().isEmpty());
}

TEST_F(AuthNotifierTest, ReplaceUserTakesOnlyTheSignedInUser)
{
    ASSERT_TRUE(signedInRestore());
    // A copy with the same id and another address is taken, as the id decides.
    User same = *state().user;
    same.email = QStringLiteral("new@example.org");
    auth().replaceUser(same);
    EXPECT_EQ(state().user->email, QStringLiteral("new@example.org"));

    // Differs in id and address, so the unchanged address below shows that the whole record was
    // ignored.
    User other = same;
    other.id = QStringLiteral("someone-else");
    other.email = QStringLiteral("other@example.org");
    auth().replaceUser(other);
    EXPECT_EQ(state().user->email, QStringLiteral("new@example.org"));
}

TEST_F(AuthNotifierTest, BumpImageStorageUsedClampsAndKeepsEverythingElse)
{
    ASSERT_TRUE(restore());
    auth().bumpImageStorageUsed(100); // nobody signed in: nothing happens
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);

    // The first restore ended signed out, so a new holder is needed to restore again, now with a
    // token.
    container.invalidate(authNotifierProvider);
    ASSERT_TRUE(signedInRestore());
    const User before = *state().user;
    auth().bumpImageStorageUsed(5000);
    EXPECT_EQ(state().user->imageStorageUsedBytes, before.imageStorageUsedBytes + 5000);
    // Takes off more than is in use, so the result is held at 0 instead of going negative.
    auth().bumpImageStorageUsed(-1'000'000);
    EXPECT_EQ(state().user->imageStorageUsedBytes, 0);
    // The largest qint64 is 2^63 - 1. The first step starts from 0 and is held at 2^62. The second
    // would add the same amount to 2^62, which overflows, so that sum must not be formed in a
    // plain qint64.
    auth().bumpImageStorageUsed(std::numeric_limits<qint64>::max());
    auth().bumpImageStorageUsed(std::numeric_limits<qint64>::max());
    EXPECT_EQ(state().user->imageStorageUsedBytes, qint64(1) << 62);
    // Only this one member may differ from the user as first restored.
    User expected = before;
    expected.imageStorageUsedBytes = qint64(1) << 62;
    EXPECT_TRUE(state().user->isIdenticalTo(expected));
}

TEST_F(AuthNotifierTest, RefreshUser)
{
    ScriptedHttpServer scripted;
    useServiceAt(scripted.baseUrl());
    ASSERT_TRUE(restore());
    runTask(auth().refreshUser()); // signed out: no request
    EXPECT_TRUE(scripted.requests().isEmpty());

    int answer = 0;
    // Answers by count: request 1 is the restore (10), request 2 the first refresh (99), and later
    // ones fail with 503. An extra request in between would shift the answers.
    scripted.setScript([&answer](const ScriptedHttpServer::Request&) {
        ++answer;
        if (answer == 1)
            return ScriptedHttpServer::reply(200, R"({"user":{"id":1,"monthly_seconds_used":10}})");
        if (answer == 2)
            return ScriptedHttpServer::reply(200, R"({"user":{"id":1,"monthly_seconds_used":99}})");
        return ScriptedHttpServer::reply(503, R"({"message":"busy"})");
    });
    container.invalidate(authNotifierProvider);
    store().put(kTokenKey, QStringLiteral("t1"));
    ASSERT_TRUE(restore());
    ASSERT_EQ(state().user->monthlySecondsUsed, 10);

    runTask(auth().refreshUser());
    EXPECT_EQ(state().user->monthlySecondsUsed, 99);
    // A failed refresh keeps the user from the last good answer, still 99, and the session; the
    // failure shows only as a report.
    runTask(auth().refreshUser());
    EXPECT_EQ(state().status, AuthStatus::authenticated);
    EXPECT_EQ(state().user->monthlySecondsUsed, 99);
    EXPECT_EQ(reportCodes(), QStringList {"auth-009"});
}

// The program on the service's computer signs in at start by itself. Once someone signed out it
// waits for a click, at every later start too, until someone signs in; the start after that
// signs in by itself again. Each start is a new container over the same settings.
TEST_F(AuthNotifierTest, ASignOutLastsAcrossRestartsUntilSomeoneSignsIn)
{
    struct Start {
        ProviderContainer container;
        FakeGoogleSignIn* google = nullptr;
        AuthNotifier* auth = nullptr;
    };
    const auto start = [this](Start& run) {
        overrideSignInHolders(run.container);
        // The two pointers lead into the run's own container, so they are good only as long as
        // that Start lives.
        run.google = &static_cast<FakeGoogleSignIn&>(run.container.read(googleSignInProvider));
        run.google->withoutQuestion = true;
        // Every start gets a fresh token, as the service would refuse one that was already
        // exchanged.
        run.google->account.idToken = idTokenForLocalAccount();
        run.auth = &run.container.read(authNotifierProvider);
        // Being initialized is not enough: the wait also covers a sign-in that is still loading.
        return waitFor([&] {
            return run.auth->state().initialized && run.auth->state().status != AuthStatus::loading;
        });
    };

    {
        Start first;
        ASSERT_TRUE(start(first));
        ASSERT_EQ(first.auth->state().status, AuthStatus::authenticated);
        EXPECT_EQ(first.google->authenticateCalls, 1);
        runTask(first.auth->signOut());
        ASSERT_EQ(first.auth->state().status, AuthStatus::unauthenticated);
    }
    // Restarts twice, because the first start must not use up the remembered sign-out.
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        Start next;
        ASSERT_TRUE(start(next));
        EXPECT_EQ(next.auth->state().status, AuthStatus::unauthenticated);
        EXPECT_EQ(next.google->authenticateCalls, 0);
    }
    {
        Start clicked;
        ASSERT_TRUE(start(clicked));
        runTask(clicked.auth->signInWithGoogle());
        ASSERT_TRUE(waitFor([&] { return clicked.auth->state().status != AuthStatus::loading; }));
        EXPECT_EQ(clicked.auth->state().status, AuthStatus::authenticated);
    }
    Start after;
    ASSERT_TRUE(start(after));
    EXPECT_EQ(after.auth->state().status, AuthStatus::authenticated)
        << after.auth->state().errorMessage.value_or(QString()).toStdString();
    // One call shows that this start asked the sign-in component by itself, without a click.
    EXPECT_EQ(after.google->authenticateCalls, 1);
    EXPECT_TRUE(reports.empty()) << reportCodes().join(',').toStdString();
}
