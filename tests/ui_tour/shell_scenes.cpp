// The sign-in pages, the main shell with its drawer, and the placeholders of pages still to come.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/config/app_router.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/main/pages/main_shell.h"
#include "features/main/widgets/nav_drawer.h"
#include "fixtures/local_service_fixture.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "tour.h"

#include <QApplication>
#include <QTcpServer>
#include <QTest>
#include <QVariantAnimation>
#include <stdexcept>

namespace {

// A sign-in component whose provider is somewhere else (a port nobody listens on).
class RedirectedSignIn : public LoopbackGoogleSignIn {
public:
    RedirectedSignIn(Clock& clock, QUrl authorizationUrl)
        : LoopbackGoogleSignIn(clock)
        , m_url(std::move(authorizationUrl))
    { }
    // The config arrives by value, so only this copy gets the other address; the base class then
    // starts up as usual and does not know the difference.
    QCoro::Task<void> initialize(GoogleSignInConfig config) override
    {
        config.authorizationUrl = m_url;
        return LoopbackGoogleSignIn::initialize(std::move(config));
    }

private:
    // Written over the config's own authorization address in initialize.
    QUrl m_url;
};

// The login page in a sign-in of its own (the tour's container is signed in), stopped where
// the picture is taken. The container lives as long as the page.
class SignInOfItsOwn : public QObject {
public:
    // The two places where the sign-in can be halted. The choice is used twice: the constructor
    // picks the matching sign-in component, and build() waits for the matching sign of it on the
    // page or in the state.
    enum class Stop { waitingForBrowser, providerUnreachable };

    SignInOfItsOwn(TourStage& stage, Stop stop)
    {
        // Copied into a local so that the provider's factory can hold it by value; the factory may
        // run after this constructor has returned.
        const QString api = stage.service.baseUrl();
        // A clock of its own, apart from the stage's: moving the stage's clock does not move this
        // sign-in on.
        container.overrideWith(clockProvider, [](Ref&) { return std::make_unique<FakeClock>(); });
        container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        });
        container.overrideWith(apiClientProvider,
            [api](Ref& ref) { return std::make_unique<ApiClient>(api, ref.read(clockProvider)); });
        if (stop == Stop::providerUnreachable) {
            // Listening without naming a port lets the system pick a free one. Once the server is
            // closed that port refuses connections, which gives an address that fails quickly and
            // needs no outside network.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost);
            // The port has to be read while the server still listens; after close() serverPort()
            // returns 0.
            const QUrl dead(
                QStringLiteral("http://127.0.0.1:%1/oauth/authorize").arg(closed.serverPort()));
            closed.close();
            container.overrideWith(
                googleSignInProvider, [dead](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
                    return std::make_unique<RedirectedSignIn>(ref.read(clockProvider), dead);
                });
        } else {
            container.overrideWith(
                googleSignInProvider, [](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
                    auto signIn = std::make_unique<LoopbackGoogleSignIn>(ref.read(clockProvider));
                    // Reports that no browser could be opened. No real browser starts during the
                    // tour, and the page offers the address instead, which is what build() waits
                    // for.
                    signIn->setBrowserOpener([](const QUrl&) { return false; });
                    return signIn;
                });
        }
        useSignedInBiblePrefs(container);
    }

    // Expects the overrides of the constructor to be in place. It waits for the auth state to be
    // initialised, makes the page, starts the sign-in and keeps the event loop running until the
    // chosen stop is reached. Each wait lasts at most 10 seconds of real time and ends in an
    // exception if it runs out.
    QWidget* build(TourStage& stage, Stop stop)
    {
        AuthNotifier& auth = container.read(authNotifierProvider);
        if (!QTest::qWaitFor([&] { return auth.state().initialized; }, 10000))
            throw std::runtime_error("the sign-in holder did not start");
        auto* page = new LoginPage(container, stage.window);
        // From here on the page owns this object and the container in it. QWidget deletes its
        // children after the destructor of LoginPage itself has run, so the container is still
        // there while the page takes itself down.
        setParent(page);
        // Started but not awaited, since the picture is taken while the sign-in is under way or
        // just after it failed.
        launch(auth.signInWithGoogle(), QStringLiteral("tour-sign-in"));
        const bool stopped = QTest::qWaitFor(
            [&] {
                // The page is not shown yet, so isVisible() would be false for everything in it.
                // isVisibleTo(page) tells whether the panel would be seen once the page is.
                return stop == Stop::waitingForBrowser ? page->addressPanel()->isVisibleTo(page)
                                                       : auth.state().status == AuthStatus::error;
            },
            10000);
        if (!stopped)
            throw std::runtime_error("the sign-in did not reach the state of the picture");
        return page;
    }

    ProviderContainer container;
};

QWidget* loginStopped(TourStage& stage, SignInOfItsOwn::Stop stop)
{
    // Made on the heap because it has to outlive this function: it goes on living as a child of
    // the page that build() returns.
    auto* session = new SignInOfItsOwn(stage, stop);
    try {
        return session->build(stage, stop);
    } catch (...) {
        // Nothing else owns the session if build() fails before there is a page, for instance when
        // the auth state is not initialised in time.
        delete session;
        throw;
    }
}

// Sets the flag in both directions: a scene without admin rights passes false and so undoes what
// an admin scene left behind in the shared container.
void setAdmin(TourStage& stage, bool admin)
{
    AuthNotifier& auth = stage.container.read(authNotifierProvider);
    // The user is optional and is dereferenced below, so an absent one has to stop the scene here.
    if (!auth.state().user)
        throw std::runtime_error("the tour is not signed in");
    // A changed copy goes back through replaceUser, so the notifier learns of the change.
    User user = *auth.state().user;
    user.isAdmin = admin;
    auth.replaceUser(user);
}

// The theme lives in two places, the application's style and the notifier the widgets read. Both
// are changed together so that they do not disagree.
void switchShellSceneTheme(TourStage& stage, bool dark)
{
    AppThemeApplier::apply(*qApp, dark ? AppTheme::dark() : AppTheme::light());
    stage.container.read(themeModeNotifierProvider)
        .applyRemote(dark ? ThemeMode::dark : ThemeMode::light);
}

// The shell at a location of its branches. The program's shell is always there before its
// theme arrives (the user's document brings it after the sign-in, a click switches it), so the
// shell is made in the other theme and shown in that one; `shellReachesItsTheme` then switches it
// to the picture's, as the program does.
QWidget* shellAt(TourStage& stage, const char* location, bool admin = false)
{
    setAdmin(stage, admin);
    // The opposite theme on purpose: for a dark picture the shell is built light. A scene that
    // uses shellAt therefore needs shellReachesItsTheme as its second step, or the picture is
    // taken in the wrong theme.
    switchShellSceneTheme(stage, !stage.dark);
    // The location is chosen before the shell exists, so the shell comes up on that page.
    stage.container.read(routerProvider).go(QLatin1String(location));
    return new MainShell(stage.container, stage.window);
}

void shellReachesItsTheme(TourStage& stage)
{
    switchShellSceneTheme(stage, stage.dark);
    // Lets the widgets handle the events that the theme change has posted.
    QApplication::processEvents();
    // processEvents() does not deliver deferred deletes, so widgets handed to deleteLater() during
    // the switch would still be there in the picture. A null receiver means this applies to all
    // objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Needs a shell in the window already. Opening starts a slide, which is then moved straight to its
// last moment instead of being waited for.
void openDrawer(TourStage& stage)
{
    auto* shell = stage.window->findChild<MainShell*>();
    if (!shell)
        throw std::runtime_error("no shell in the window");
    shell->openDrawer();
    // The picture shows the drawer where its slide ends.
    if (shell->drawerOverlay()->isOpen())
        shell->drawerOverlay()->slide()->setCurrentTime(DrawerOverlay::kSlideMs);
}

// Pages outside the shell come from buildPage or loginStopped and need no second step. Those
// inside it come from shellAt and finish with the switch to the picture's theme.
const bool registeredShell = addTourScenes({
    {"splash", "waiting", [](TourStage& stage) { return stage.buildPage(AppPage::splash); }},
    {"login", "idle", [](TourStage& stage) { return stage.buildPage(AppPage::login); }},
    {"login", "loading",
        [](TourStage& stage) {
            return loginStopped(stage, SignInOfItsOwn::Stop::waitingForBrowser);
        }},
    {"login", "error",
        [](TourStage& stage) {
            return loginStopped(stage, SignInOfItsOwn::Stop::providerUnreachable);
        }},
    {"signup", "placeholder", [](TourStage& stage) { return stage.buildPage(AppPage::signup); }},
    {"forgot-password", "placeholder",
        [](TourStage& stage) { return stage.buildPage(AppPage::forgotPassword); }},
    {"reset-password", "placeholder",
        [](TourStage& stage) { return stage.buildPage(AppPage::resetPassword); }},
    {"admin", "placeholder", [](TourStage& stage) { return shellAt(stage, "/admin/people", true); },
        shellReachesItsTheme},
    {"studio", "placeholder", [](TourStage& stage) { return shellAt(stage, "/studio"); },
        shellReachesItsTheme},
    {"shell", "drawer-open", [](TourStage& stage) { return shellAt(stage, "/presenter"); },
        [](TourStage& stage) {
            // The theme is switched first, so the drawer opens in the theme of the picture.
            shellReachesItsTheme(stage);
            openDrawer(stage);
        }},
    {"shell", "drawer-open-admin",
        [](TourStage& stage) { return shellAt(stage, "/presenter", true); },
        [](TourStage& stage) {
            shellReachesItsTheme(stage);
            openDrawer(stage);
        }},
});

} // namespace
