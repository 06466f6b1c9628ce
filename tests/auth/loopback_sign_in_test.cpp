/*
 * Runs the loopback sign-in against a local identity provider over HTTP, from the authorization
 * address to the event or exception that ends it. FullSignInTest puts the component under the auth
 * notifier, LoopbackSignInTest drives it alone on a fake clock, and InstallationSecretSignInTest
 * hands it a secret file instead of a browser. In the last two a test calls initialize() with a
 * configuration before it expects a sign-in to get anywhere. Endings are told apart by exception
 * type or by the start of the text. The final test parses tokens without a service.
 */
#include "auth_test_fixture.h"
#include "core/config/app_settings.h"
#include "platform/files/secret_file.h"
#include "platform/signin/id_token_claims.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "service/identity/local_identity_provider.h"
#include "support/fake_clock_provider.h"
#include "support/file_modes.h"
#include "support/http_test_client.h"
#include "support/installation_secret.h"
#include "support/task_runner.h"
#include "test_browser.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTcpServer>
#include <QUrlQuery>

namespace {

// The desktop client asks for the token and the server client is the one it is meant for; the
// tests below expect them in the claims azp and aud. The browser timeout and the secret path keep
// their defaults until a caller sets them.
GoogleSignInConfig configFor(const QString& baseUrl)
{
    GoogleSignInConfig config;
    config.clientId = QString::fromLatin1(service::LocalIdentityProvider::kDesktopClientId);
    config.serverClientId = QString::fromLatin1(service::LocalIdentityProvider::kServerClientId);
    config.authorizationUrl = QUrl(baseUrl + "/oauth/authorize");
    config.tokenUrl = QUrl(baseUrl + "/oauth/token");
    return config;
}

// Runs authenticate() and gives back what it threw, as text ("" when it succeeded).
QString outcomeOf(LoopbackGoogleSignIn& signIn)
{
    // Success and an exception with empty text would look the same here, so this relies on each
    // failure carrying a message.
    try {
        runTask(signIn.authenticate({QStringLiteral("email"), QStringLiteral("profile")}));
        return QString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

// The whole road, without a browser: the program's sign-in holder, the loopback flow, the local
// identity provider and the service's token exchange, all over real HTTP on 127.0.0.1.
class FullSignInTest : public AuthTest {
protected:
    FullSignInTest()
    {
        // The browser signs in on the provider's page with this password.
        setPassword(user().id);
        // QSettings outlives the fixture, so the destructor removes this key; left in place, it
        // would point later tests at this service's address.
        QSettings().setValue(QLatin1String(AppSettings::kApiBaseUrlKey), baseUrl());
        // Replaces the fake that the AuthTest constructor registered, and must come before the
        // first read of the provider. The inherited google() casts to FakeGoogleSignIn, so tests
        // of this class must not use it.
        container.overrideWith(
            googleSignInProvider, [this](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
                auto signIn = std::make_unique<LoopbackGoogleSignIn>(ref.read(clockProvider));
                // The browser is a member of this class and is destroyed before the base's
                // container, so the opener must not be called once teardown has begun.
                signIn->setBrowserOpener([this](const QUrl& url) { return browser.open(url); });
                return signIn;
            });
    }
    ~FullSignInTest() override { QSettings().remove(QLatin1String(AppSettings::kApiBaseUrlKey)); }

    TestBrowser browser;
};

TEST_F(FullSignInTest, SignsInThroughTheLocalIdentityProviderAndTheService)
{
    ASSERT_TRUE(restore());
    ASSERT_EQ(state().status, AuthStatus::unauthenticated);

    runTask(auth().signInWithGoogle());
    // The end of the task is not taken as the end of the sign-in: the status has to leave loading
    // before it is compared.
    ASSERT_TRUE(waitFor([this] { return state().status != AuthStatus::loading; }));
    ASSERT_EQ(state().status, AuthStatus::authenticated)
        << state().errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(state().user->email, user().email);
    EXPECT_TRUE(reports.empty());

    // What the browser was sent to: the configured provider, PKCE and state, our listener.
    const QUrlQuery query(browser.authorizationUrl);
    EXPECT_TRUE(browser.authorizationUrl.toString().startsWith(baseUrl() + "/oauth/authorize"));
    EXPECT_EQ(query.queryItemValue("client_id"), QStringLiteral("orlinde-desktop"));
    EXPECT_EQ(query.queryItemValue("audience"), QStringLiteral("orlinde-service"));
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
    // needs 43.
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_GE(query.queryItemValue("state").size(), 32);
    // The redirect address is percent-encoded inside the query, so it is decoded fully before
    // being parsed as a URL of its own.
    EXPECT_TRUE(
        QUrl(query.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host() == "127.0.0.1");
    EXPECT_EQ(browser.finalStatus, 200);

    // The session is the service's: the stored token works, and survives a restart.
    const auto stored = storedToken();
    ASSERT_TRUE(stored);
    EXPECT_EQ(api().token(), stored);
    // Dropping just the notifier plays the restart: the store keeps its token, and restore()
    // creates a new notifier that has to find it there.
    container.invalidate(authNotifierProvider);
    ASSERT_TRUE(restore());
    EXPECT_EQ(state().status, AuthStatus::authenticated);
}

TEST_F(FullSignInTest, ADeclinedSignInEndsSignedOutAndAForgedAnswerIsAnError)
{
    ASSERT_TRUE(restore());
    browser.behaviour = TestBrowser::Behaviour::decline;
    runTask(auth().signInWithGoogle());
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    // Reports pile up over the whole test. Empty at this point, the list shows that the one code
    // expected below comes from the forged answer.
    EXPECT_TRUE(reports.empty());

    browser.behaviour = TestBrowser::Behaviour::forgeState;
    runTask(auth().signInWithGoogle());
    EXPECT_EQ(state().status, AuthStatus::error);
    EXPECT_EQ(reportCodes(), QStringList {"auth-004"});
    EXPECT_FALSE(storedToken());
}

// The component by itself, with no auth notifier above it. Requests travel over real HTTP, while
// the timeouts follow a clock that the test advances.
class LoopbackSignInTest : public LocalServiceTest {
protected:
    LoopbackSignInTest()
    {
        setPassword(user().id);
        signIn.setBrowserOpener([this](const QUrl& url) { return browser.open(url); });
    }

    // The timeout is measured on the fake clock, so the default minute costs no real time.
    void initialize(std::chrono::milliseconds browserTimeout = std::chrono::minutes(1))
    {
        GoogleSignInConfig config = configFor(baseUrl());
        config.browserTimeout = browserTimeout;
        runTask(signIn.initialize(config));
    }

    // Declared before signIn, which is constructed with it: members are built in this order and
    // destroyed in reverse, so the clock outlives its user.
    FakeClock clock;
    TestBrowser browser;
    LoopbackGoogleSignIn signIn {clock};
};

TEST_F(LoopbackSignInTest, ASignInEventCarriesTheVerifiedAccountAndDisconnectSignsOut)
{
    initialize();
    std::vector<GoogleSignInEvent> events;
    QObject::connect(&signIn, &GoogleSignIn::authenticationEvent,
        [&events](const GoogleSignInEvent& event) { events.push_back(event); });

    EXPECT_EQ(outcomeOf(signIn), QString());
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, GoogleSignInEvent::Kind::signIn);
    const GoogleAccount account = *events[0].account;
    EXPECT_EQ(account.email, user().email);
    EXPECT_EQ(account.displayName, QStringLiteral("Local User"));
    ASSERT_TRUE(account.idToken);
    QString reason;
    // The provider that issued the token also checks it; on failure the reason goes into the
    // assertion's message.
    const auto claims = localService().identityProvider().verifyIdToken(*account.idToken, &reason);
    ASSERT_TRUE(claims) << reason.toStdString();
    EXPECT_EQ(claims->value("aud").toString(), QStringLiteral("orlinde-service"));
    EXPECT_EQ(claims->value("azp").toString(), QStringLiteral("orlinde-desktop"));

    runTask(signIn.disconnect());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, GoogleSignInEvent::Kind::signOut);
    runTask(signIn.disconnect()); // nothing left to sign out of
    EXPECT_EQ(events.size(), 2u);
}

// One component goes through the four endings in turn, so each case also shows that the previous
// ending does not block a new sign-in. Refusal and silence count as canceled, answers that cannot
// be accepted as failed.
TEST_F(LoopbackSignInTest, WaysASignInEnds)
{
    const std::chrono::milliseconds browserTimeout(300);
    initialize(browserTimeout);
    int events = 0;
    QObject::connect(&signIn, &GoogleSignIn::authenticationEvent, [&events] { ++events; });
    struct Case {
        const char* name;
        TestBrowser::Behaviour behaviour;
        const char* expected;
    };
    const Case cases[] = {
        {"declined", TestBrowser::Behaviour::decline, "Sign-in canceled: access was declined"},
        {"tab closed", TestBrowser::Behaviour::ignore,
            "Sign-in canceled: the browser did not come back in time"},
        {"forged state", TestBrowser::Behaviour::forgeState,
            "Sign-in failed: the answer does not belong to this sign-in"},
        {"guessed code", TestBrowser::Behaviour::tamperCode,
            "Sign-in failed: token request refused (invalid_grant)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.behaviour = c.behaviour;
        // Started but not waited for, so that the test can move the clock while the sign-in is
        // open.
        StartedTask<> signingIn(
            signIn.authenticate({QStringLiteral("email"), QStringLiteral("profile")}));
        if (c.behaviour == TestBrowser::Behaviour::ignore) {
            // With a limit of 300 ms, the sign-in must still be open after 299; the one
            // millisecond added below completes the limit. Events are processed in between so that
            // a timeout that came too early would show.
            clock.advance(browserTimeout - std::chrono::milliseconds(1));
            QCoreApplication::processEvents();
            EXPECT_FALSE(signingIn.done());
            clock.advance(1);
        }
        // Stays empty if the sign-in succeeds, and an empty text starts with none of the expected
        // ones, so an unexpected success fails the case.
        QString outcome;
        try {
            signingIn.result();
        } catch (const std::exception& e) {
            outcome = QString::fromUtf8(e.what());
        }
        EXPECT_TRUE(outcome.startsWith(QLatin1String(c.expected))) << outcome.toStdString();
    }
    // Counted over all the cases: none of these endings may announce an account or a sign-out.
    EXPECT_EQ(events, 0);
}

TEST_F(LoopbackSignInTest, RefusesToStartWithoutConfigurationOrBrowser)
{
    // Has to come before any initialize() on this component.
    EXPECT_TRUE(outcomeOf(signIn).contains("not initialized"));

    GoogleSignInConfig config = configFor(baseUrl());
    config.clientId.clear();
    EXPECT_THROW(runTask(signIn.initialize(config)), SignInFailedException);
    // Built afresh so that the client id is valid again and the token address is the one thing
    // wrong. QUrl reads the text below as a relative path, with neither scheme nor host.
    config = configFor(baseUrl());
    config.tokenUrl = QUrl(QStringLiteral("not an address"));
    EXPECT_THROW(runTask(signIn.initialize(config)), SignInFailedException);
}

TEST_F(LoopbackSignInTest, WithoutABrowserTheSignInWaitsForTheAddressToBeOpenedByHand)
{
    initialize();
    std::vector<std::pair<QUrl, bool>> pages;
    QObject::connect(&signIn, &GoogleSignIn::authorizationPageRequested,
        [&pages](const QUrl& url, bool opened) { pages.emplace_back(url, opened); });
    // False tells the component that no browser was opened. The signal passes that on along with
    // the address, and the sign-in stays open instead of failing.
    signIn.setBrowserOpener([](const QUrl&) { return false; });
    StartedTask<> signingIn(signIn.authenticate({QStringLiteral("email")}));
    ASSERT_TRUE(QTest::qWaitFor([&pages] { return !pages.empty(); }, 10000));
    EXPECT_FALSE(pages[0].second);
    EXPECT_FALSE(signingIn.done());

    // The person opens the address in a browser themselves.
    browser.open(pages[0].first);
    EXPECT_NO_THROW(signingIn.result());

    // Given up on: the page's Cancel.
    StartedTask<> abandoned(signIn.authenticate({QStringLiteral("email")}));
    // The list still holds the first sign-in's address, so the second request makes two. Waiting
    // for it ensures that the cancel meets a sign-in already under way.
    ASSERT_TRUE(QTest::qWaitFor([&pages] { return pages.size() == 2; }, 10000));
    signIn.cancelAuthentication();
    EXPECT_THROW(abandoned.result(), SignInCanceledException);
}

TEST_F(LoopbackSignInTest, AnIdentityProviderThatDoesNotAnswerEndsTheSignInBeforeTheBrowser)
{
    bool browserOpened = false;
    // The assignment is also the return value: a call would be recorded and reported as a browser
    // that opened.
    signIn.setBrowserOpener([&browserOpened](const QUrl&) { return browserOpened = true; });

    // Nothing listens: told at once.
    QTcpServer closed;
    // Listening once and closing again yields a port number that was free a moment ago, where a
    // connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    GoogleSignInConfig config = configFor(baseUrl());
    // The token address still leads to the running service, so the failure has to come from
    // checking the authorization address.
    config.authorizationUrl
        = QUrl(QStringLiteral("http://127.0.0.1:%1/oauth/authorize").arg(deadPort));
    runTask(signIn.initialize(config));
    EXPECT_TRUE(
        outcomeOf(signIn).startsWith("Sign-in failed: the sign-in service cannot be reached"));

    // Connected but silent: told after two seconds.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    config.authorizationUrl
        = QUrl(QStringLiteral("http://127.0.0.1:%1/oauth/authorize").arg(silent.serverPort()));
    runTask(signIn.initialize(config));
    StartedTask<> signingIn(signIn.authenticate({QStringLiteral("email")}));
    // The connection must be there before the clock moves, so that the time is spent waiting for
    // an answer and not for the connection.
    ASSERT_TRUE(QTest::qWaitFor([&silent] { return silent.hasPendingConnections(); }, 10000));
    // Of the 2000 ms, 1999 pass here with the sign-in still open; the last one ends it.
    clock.advance(LoopbackGoogleSignIn::kReachabilityTimeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(signingIn.done());
    clock.advance(1);
    try {
        signingIn.result();
        // Reached if the sign-in succeeds. An exception of another type passes the handler below
        // and fails the test as well.
        ADD_FAILURE() << "the sign-in went on";
    } catch (const SignInFailedException& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("cannot be reached")) << e.what();
    }
    // The flag is never reset, so this covers both the dead port and the silent server.
    EXPECT_FALSE(browserOpened);
}

// The program on the service's own computer proves itself with the installation secret: no
// browser, no question.
class InstallationSecretSignInTest : public ::testing::Test {
protected:
    InstallationSecretSignInTest()
    {
        // Records each address and reports that nothing was opened, so a sign-in that falls back
        // to the browser stays open until it is canceled.
        signIn.setBrowserOpener([this](const QUrl& url) {
            opened.append(url);
            return false;
        });
    }

    void initialize(const QString& secretPath)
    {
        GoogleSignInConfig config = configFor(service.baseUrl());
        config.installationSecretPath = secretPath;
        runTask(signIn.initialize(config));
    }

    LocalServiceFixture service {withInstallationSecret()};
    FakeClock clock;
    LoopbackGoogleSignIn signIn {clock};
    QList<QUrl> opened;
};

TEST_F(InstallationSecretSignInTest, TheProgramSignsInWithTheSecretAndNoBrowser)
{
    initialize(service.localService().installationSecretPath());
    std::optional<GoogleAccount> account;
    QObject::connect(&signIn, &GoogleSignIn::authenticationEvent,
        [&account](const GoogleSignInEvent& event) { account = event.account; });
    EXPECT_EQ(outcomeOf(signIn), QString());
    // This is what shows that the secret was used: the fallback would have left an address here.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(account && account->idToken);
    EXPECT_EQ(account->email, QStringLiteral("local@orlinde.local"));
    EXPECT_TRUE(service.localService().identityProvider().verifyIdToken(*account->idToken));
}

TEST_F(
    InstallationSecretSignInTest, ASecretOthersCanReadOrOfAnotherServiceSendsThePersonToTheBrowser)
{
    ScopedUmask usual;
    const QString readable = freshInstallationSecretPath();
    // Holds the service's own secret, so the file mode set below is the sole reason to refuse it:
    // 0644 lets group and others read.
    ASSERT_TRUE(readOrCreateSecretFile(
        readable, readSecretFile(service.localService().installationSecretPath()).secret)
                    .ok());
    ASSERT_TRUE(setFileMode(readable, 0644));
    const QString another = freshInstallationSecretPath();
    // The opposite case: the file stays as it was created, but its content is not this service's
    // secret.
    ASSERT_TRUE(readOrCreateSecretFile(another, QByteArray(43, 'z')).ok());

    for (const QString& path : {readable, another}) {
        SCOPED_TRACE(path.toStdString());
        // Without this, the second round would find the first round's address and cancel before
        // its own sign-in had reached the browser.
        opened.clear();
        initialize(path);
        StartedTask<> signingIn(signIn.authenticate({QStringLiteral("email")}));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !opened.isEmpty(); }, 10000));
        signIn.cancelAuthentication();
        EXPECT_THROW(signingIn.result(), SignInCanceledException);
    }
}

TEST(IdTokenClaims, ReadsThePayloadOfAWellFormedTokenOnly)
{
    // Token parts carry no padding: these 17 bytes would take 24 characters with it and take 23
    // without.
    const QByteArray payload
        = QByteArray(R"({"email":"a@b.c"})")
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The third part is no real signature, yet the claims are returned: this function reads them
    // without verifying, unlike verifyIdToken().
    const auto claims = readUnverifiedClaims("e30." + QString::fromLatin1(payload) + ".sig");
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->value("email").toString(), QStringLiteral("a@b.c"));
    // A token needs three parts; in the next line the count is right, but the payload has
    // characters outside the base64url alphabet.
    EXPECT_FALSE(readUnverifiedClaims("only.two"));
    EXPECT_FALSE(readUnverifiedClaims("e30.!!!.sig"));
    EXPECT_FALSE(readUnverifiedClaims("e30.WzFd.sig")); // an array, not an object
}
