#include "core/config/app_settings.h"
#include "core/ui/elided_label.h"
#include "core/ui/small_components.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/pages/placeholder_pages.h"
#include "features/auth/pages/splash_page.h"
#include "features/main/pages/main_shell.h"
#include "features/presenter/pages/presenter_page.h"
#include "fixtures/local_service_fixture.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "shell_test_fixture.h"
#include "support/installation_secret.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>

namespace {

template<class T> T* shown(OrlindeApp& app)
{
    return qobject_cast<T*>(app.currentView());
}

} // namespace

TEST_F(ShellTest, ContinueWithGoogleThroughTheBrowserLandsOnThePresenterInTheShell)
{
    prepare();
    OrlindeApp& root = startApp();
    EXPECT_EQ(root.window()->windowTitle(), QStringLiteral("Orlinde"));
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);
    EXPECT_TRUE(login->signInButton()->isVisible());
    EXPECT_FALSE(login->errorLabel()->isVisible());

    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return root.shell() != nullptr; }))
        << state().errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(location(), QStringLiteral("/presenter"));
    EXPECT_EQ(root.currentView(), root.shell());
    EXPECT_TRUE(qobject_cast<PresenterPage*>(root.shell()->currentPage()));
    EXPECT_TRUE(reportCodes.isEmpty()) << reportCodes.join(',').toStdString();
}

TEST_F(ShellTest, OnTheServicesComputerTheProgramSignsInAtStartAndStaysSignedOutAfter)
{
    service = std::make_unique<LocalServiceFixture>(withInstallationSecret());
    serviceBaseUrl = service->baseUrl();
    QSettings().setValue(QLatin1String(AppSettings::kApiBaseUrlKey), serviceBaseUrl);
    QSettings().setValue(QLatin1String(AppSettings::kInstallationSecretFileKey),
        service->localService().installationSecretPath());
    const auto forget = qScopeGuard(
        [] { QSettings().remove(QLatin1String(AppSettings::kInstallationSecretFileKey)); });
    prepare();
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return root.shell() != nullptr; }))
        << "no click, and still not signed in: " << authStatusName(state().status).toStdString();
    EXPECT_TRUE(state().isAuthenticated());

    // Signing out is not undone: the page waits for the button.
    runTask(auth().signOut());
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    QApplication::processEvents();
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_TRUE(shown<LoginPage>(root)->signInButton()->isVisible());
}

TEST_F(ShellTest, ARefusedExchangeShowsItsMessageAndTheNextClickClearsIt)
{
    prepare(SignIn::scripted);
    scripted().account.idToken = QStringLiteral("not-a-token-the-service-issued");
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);

    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return state().status == AuthStatus::error; }));
    EXPECT_EQ(location(), QStringLiteral("/login"));
    ASSERT_TRUE(login->errorLabel()->isVisible());
    EXPECT_EQ(login->errorLabel()->text(), *state().errorMessage);
    EXPECT_TRUE(login->errorLabel()->text().startsWith(QLatin1String("ApiException(")))
        << login->errorLabel()->text().toStdString();
    EXPECT_TRUE(login->signInButton()->isVisible());

    // The click starts a new sign-in at once: the message goes and the dots show.
    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    EXPECT_FALSE(login->errorLabel()->isVisible());
    EXPECT_FALSE(login->signInButton()->isVisible());
    EXPECT_TRUE(login->loader()->isVisible());
    ASSERT_TRUE(waitFor([&] { return state().status == AuthStatus::error; }));
}

TEST_F(ShellTest, ACancelledSignInShowsNothing)
{
    prepare();
    browser.behaviour = TestBrowser::Behaviour::decline;
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);

    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    EXPECT_EQ(state().status, AuthStatus::loading);
    ASSERT_TRUE(waitFor([&] { return state().status != AuthStatus::loading; }));
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
    EXPECT_TRUE(login->signInButton()->isVisible());
    EXPECT_FALSE(login->errorLabel()->isVisible());
    EXPECT_FALSE(login->addressPanel()->isVisible());
    EXPECT_TRUE(reportCodes.isEmpty());
}

TEST_F(ShellTest, WithoutABrowserTheAddressShowsAndTheSignInWaitsForIt)
{
    prepare();
    browser.behaviour = TestBrowser::Behaviour::ignore;
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);
    static_cast<LoopbackGoogleSignIn&>(container.read(googleSignInProvider))
        .setBrowserOpener([this](const QUrl& url) {
            browser.authorizationUrl = url;
            return false;
        });

    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return login->addressPanel()->isVisible(); }));
    EXPECT_EQ(state().status, AuthStatus::loading);
    EXPECT_TRUE(login->addressHint()->text().startsWith(QLatin1String("No web browser")));
    EXPECT_EQ(login->addressLabel()->text(), browser.authorizationUrl.toString(QUrl::FullyEncoded));
    QTest::mouseClick(login->copyAddressButton(), Qt::LeftButton);
    EXPECT_EQ(
        QApplication::clipboard()->text(), browser.authorizationUrl.toString(QUrl::FullyEncoded));

    // The person opens the address by hand: the sign-in is still listening.
    browser.behaviour = TestBrowser::Behaviour::follow;
    browser.open(browser.authorizationUrl);
    ASSERT_TRUE(waitFor([&] { return root.shell() != nullptr; }))
        << state().errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(location(), QStringLiteral("/presenter"));
}

TEST_F(ShellTest, CancelEndsASignInThatWaitsForTheBrowser)
{
    prepare();
    browser.behaviour = TestBrowser::Behaviour::ignore;
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);
    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return login->addressPanel()->isVisible(); }));
    // A browser that was started may still show nothing: the address and a plain word say so.
    EXPECT_TRUE(login->addressHint()->text().contains(QLatin1String("may not have opened")));
    EXPECT_TRUE(login->copyAddressButton()->isVisible());

    QTest::mouseClick(login->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return state().status == AuthStatus::unauthenticated; }));
    EXPECT_TRUE(login->signInButton()->isVisible());
    EXPECT_FALSE(login->addressPanel()->isVisible());
    EXPECT_FALSE(login->errorLabel()->isVisible());
}

TEST_F(ShellTest, AnUnreachableSignInServiceIsToldWithinTwoSeconds)
{
    prepare();
    // An identity provider that accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QSettings().setValue(QLatin1String(AppSettings::kOAuthAuthorizationUrlKey),
        QStringLiteral("http://127.0.0.1:%1/oauth/authorize").arg(silent.serverPort()));
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    LoginPage* login = shown<LoginPage>(root);
    QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }));
    advance(1990);
    EXPECT_EQ(state().status, AuthStatus::loading);
    advance(20);
    ASSERT_TRUE(waitFor([&] { return state().status == AuthStatus::error; }));
    QSettings().remove(QLatin1String(AppSettings::kOAuthAuthorizationUrlKey));
    EXPECT_TRUE(login->errorLabel()->isVisible());
    EXPECT_TRUE(login->errorLabel()->text().contains(QLatin1String("cannot be reached")))
        << login->errorLabel()->text().toStdString();
    EXPECT_TRUE(browser.authorizationUrl.isEmpty()) << "no browser is sent to a dead service";
}

TEST_F(ShellTest, TheSplashShowsWhileTheStoredTokenIsChecked)
{
    prepare();
    storeToken();
    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .setDelay(std::chrono::milliseconds(500));
    OrlindeApp& root = startApp();
    ASSERT_TRUE(shown<SplashPage>(root));
    EXPECT_TRUE(shown<SplashPage>(root)->loader()->isVisible());
    advance(400);
    EXPECT_TRUE(shown<SplashPage>(root));
    advance(200);
    ASSERT_TRUE(waitFor([&] { return root.shell() != nullptr; }));
    EXPECT_EQ(location(), QStringLiteral("/presenter"));
}

TEST_F(ShellTest, PlaceholderPagesLeadBackToSignIn)
{
    prepare();
    OrlindeApp& root = startApp();
    ASSERT_TRUE(waitFor([&] { return shown<LoginPage>(root) != nullptr; }));
    const std::pair<const char*, const char*> pages[] = {
        {"/signup", "Email signup coming soon"},
        {"/forgot-password", "Password recovery coming soon"},
        {"/reset-password", "Password reset coming soon"},
    };
    for (const auto& [path, message] : pages) {
        SCOPED_TRACE(path);
        router().go(QLatin1String(path));
        auto* page = shown<SignInPlaceholderPage>(root);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->messageLabel()->text(), QLatin1String(message));
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        EXPECT_EQ(location(), QStringLiteral("/login"));
    }
}
