#pragma once

#include "core/providers/error_reporting_provider.h"
#include "platform/signin/google_sign_in.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <chrono>
#include <memory>

// The program's use of the sign-in component: initialised once per run with the configured
// clients, an interactive sign-in, and a disconnect at sign-out.
class GoogleAuthService {
public:
    GoogleAuthService(const GoogleAuthService&) = delete;
    GoogleAuthService& operator=(const GoogleAuthService&) = delete;
    static constexpr std::chrono::milliseconds kInitializeTimeout {5000};
    static constexpr auto kInitializeContext = "google sign-in initialization";

    GoogleAuthService(GoogleSignIn& component, GoogleSignInConfig config, ErrorReporting reporting,
        Clock& clock = systemClock());

    // The configuration from the settings.
    static GoogleSignInConfig configuredClients();
    // The desktop client the component runs as.
    QString resolveClientId() const { return m_config.clientId; }

    bool initialized() const { return m_initialized; }
    // Never throws: a failure or time-out is reported as "auth-011" and tried again next run.
    QCoro::Task<void> initialize();
    // The component, whose signals are the stream of authentication events.
    GoogleSignIn& events() const { return m_component; }
    // Completes when the dialog has closed; throws when it was cancelled or failed.
    QCoro::Task<void> triggerSignIn();
    bool supportsNativeAuthenticate() const { return m_component.supportsAuthenticate(); }
    // Whether a sign-in now would end without a question (see GoogleSignIn).
    bool canSignInWithoutQuestion() const
    {
        return m_initialized && m_component.canSignInWithoutQuestion();
    }
    // Never throws.
    QCoro::Task<void> signOut();

private:
    GoogleSignIn& m_component;
    GoogleSignInConfig m_config;
    ErrorReporting m_reporting;
    Clock& m_clock;
    bool m_initialized = false;
    // Lets a coroutine that waited tell whether this object still exists.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
