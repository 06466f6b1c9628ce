#pragma once

#include "auth/fake_google_sign_in.h"
#include "auth/test_browser.h"
#include "core/config/app_router.h"
#include "features/auth/providers/auth_providers.h"
#include "features/main/pages/orlinde_app.h"
#include "platform/state/provider_container.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock.h"

#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class LocalServiceFixture;

// The whole program's root view with a real container over the local service in-process: the
// keyring in memory, the loopback sign-in played by TestBrowser (or a scripted component),
// reports collected, time and animations on a fake clock.
class ShellTest : public ::testing::Test {
protected:
    enum class SignIn { browser, scripted };

    ShellTest();
    ~ShellTest() override;

    // Builds the container's sign-in holders; call before the app.
    void prepare(SignIn signIn = SignIn::browser);
    // The service's token in the keyring, so the start restores a session.
    void storeToken();
    // Makes the root view (1600 × 1000 unless told otherwise) and shows it.
    OrlindeApp& startApp(int width = 1600, int height = 1000);
    // Restores the stored session and waits for the shell.
    MainShell& startSignedIn(int width = 1600);
    // Ends the local service: its port answers no more.
    void stopService();

    bool waitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, 10000);
    }
    // Moves the fake clock in frames, letting the loop run between them.
    void advance(int ms);

    AuthNotifier& auth() { return container.read(authNotifierProvider); }
    const AuthState& state() { return auth().state(); }
    AppRouter& router() { return container.read(routerProvider); }
    QString location() { return router().location(); }
    FakeGoogleSignIn& scripted()
    {
        return static_cast<FakeGoogleSignIn&>(container.read(googleSignInProvider));
    }

    std::unique_ptr<LocalServiceFixture> service;
    QString serviceBaseUrl;
    ProviderContainer container;
    FakeClock* clock = nullptr;
    std::unique_ptr<ClockAnimationDriver> animations;
    TestBrowser browser;
    QStringList reportCodes;
    std::unique_ptr<OrlindeApp> app;
};
