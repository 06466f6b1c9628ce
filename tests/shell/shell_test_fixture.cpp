#include "shell_test_fixture.h"

#include "core/async/clock.h"
#include "core/config/app_settings.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/main/pages/main_shell.h"
#include "fixtures/local_service_fixture.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"

#include <QApplication>
#include <QSettings>

ShellTest::ShellTest()
    : service(std::make_unique<LocalServiceFixture>())
    , serviceBaseUrl(service->baseUrl())
{
    // The browser of the loopback sign-in signs in on the provider's page with this password.
    service->setPassword(service->user().id);
    clock = &useFakeClock(container);
    ProviderContainer::setGlobal(&container);
    animations = std::make_unique<ClockAnimationDriver>(*clock);
    QSettings().setValue(QLatin1String(AppSettings::kApiBaseUrlKey), serviceBaseUrl);
    QSettings().remove(QLatin1String(AuthNotifier::kSignedOutKey));
}

ShellTest::~ShellTest()
{
    app.reset();
    QSettings().remove(QLatin1String(AppSettings::kApiBaseUrlKey));
    animations.reset();
    ProviderContainer::setGlobal(nullptr);
}

void ShellTest::prepare(SignIn signIn)
{
    container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    if (signIn == SignIn::scripted) {
        container.overrideWith(googleSignInProvider, [](Ref&) -> std::unique_ptr<GoogleSignIn> {
            return std::make_unique<FakeGoogleSignIn>();
        });
    } else {
        container.overrideWith(
            googleSignInProvider, [this](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
                auto signIn = std::make_unique<LoopbackGoogleSignIn>(ref.read(clockProvider));
                signIn->setBrowserOpener([this](const QUrl& url) { return browser.open(url); });
                return signIn;
            });
    }
    container.overrideWith(errorReportingProvider, [this](Ref&) {
        return ErrorReporting {
            .report = [this](const QString& code, std::exception_ptr, const QString&,
                          const QString&) { reportCodes.append(code); },
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    container.overrideWith(apiClientProvider, [this](Ref& ref) {
        return std::make_unique<ApiClient>(serviceBaseUrl, ref.read(clockProvider));
    });
    useSignedInBiblePrefs(container);
}

void ShellTest::storeToken()
{
    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .put(QString::fromLatin1(AuthService::kTokenKey), service->token());
}

OrlindeApp& ShellTest::startApp(int width, int height)
{
    app = std::make_unique<OrlindeApp>(container);
    app->resize(width, height);
    app->show();
    QApplication::setActiveWindow(app.get());
    return *app;
}

MainShell& ShellTest::startSignedIn(int width)
{
    prepare();
    storeToken();
    startApp(width);
    EXPECT_TRUE(waitFor([this] { return app->shell() != nullptr; }));
    return *app->shell();
}

void ShellTest::stopService()
{
    service.reset();
}

void ShellTest::advance(int ms)
{
    for (int left = ms; left > 0; left -= ClockAnimationDriver::kFrameMs) {
        clock->advance(std::min(left, ClockAnimationDriver::kFrameMs));
        QCoreApplication::processEvents();
    }
}
