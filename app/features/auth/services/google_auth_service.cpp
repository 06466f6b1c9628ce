/*
 * Drives the sign-in component through initialization, interactive sign-in and disconnect.
 * Initialization runs against a time limit, and its success sets the flag that
 * canSignInWithoutQuestion also requires. Failures of initialization are reported and those of
 * disconnecting are logged, while those of an interactive sign-in reach the caller.
 */
#include "google_auth_service.h"

#include "core/config/app_settings.h"
#include "features/auth/services/finished_within.h"
#include "platform/diagnostics/uncaught_errors.h"

GoogleAuthService::GoogleAuthService(
    GoogleSignIn& component, GoogleSignInConfig config, ErrorReporting reporting, Clock& clock)
    : m_component(component)
    , m_config(std::move(config))
    , m_reporting(std::move(reporting))
    , m_clock(clock)
{ }

GoogleSignInConfig GoogleAuthService::configuredClients()
{
    GoogleSignInConfig config;
    config.clientId = AppSettings::googleDesktopClientId();
    config.serverClientId = AppSettings::googleServerClientId();
    config.authorizationUrl = QUrl(AppSettings::oauthAuthorizationUrl());
    config.tokenUrl = QUrl(AppSettings::oauthTokenUrl());
    config.installationSecretPath = AppSettings::installationSecretFile();
    return config;
}

QCoro::Task<void> GoogleAuthService::initialize()
{
    if (m_initialized)
        co_return;
    // This object holds the only shared owner of m_lifetime, so the weak pointer expires when the
    // service is destroyed during the wait.
    const std::weak_ptr<int> alive = m_lifetime;
    std::exception_ptr error;
    try {
        auto init = finishedWithin(m_clock, m_component.initialize(m_config), kInitializeTimeout);
        // False means the time-out won; a failed initialization throws instead and lands in the
        // catch below. Both end up in error.
        if (!co_await std::move(init)) {
            error = describedError(
                QStringLiteral("the sign-in component did not initialize within %1 ms")
                    .arg(kInitializeTimeout.count()));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Must come before any use of a member, since the reporter and the flag are gone with the
    // service.
    if (alive.expired())
        co_return;
    if (error) {
        if (m_reporting.report)
            m_reporting.report(QStringLiteral("auth-011"), error,
                QString::fromLatin1(kInitializeContext), QString());
        // The flag stays false, so a later call starts over instead of returning early.
        co_return;
    }
    m_initialized = true;
}

QCoro::Task<void> GoogleAuthService::triggerSignIn()
{
    const QStringList scopes {QStringLiteral("email"), QStringLiteral("profile")};
    auto authenticate = m_component.authenticate(scopes);
    // Deliberately without a catch: a cancelled or failed dialog must reach whoever awaits this.
    co_await std::move(authenticate);
}

QCoro::Task<void> GoogleAuthService::signOut()
{
    try {
        co_await m_component.disconnect();
    } catch (...) {
        // Disconnecting is a courtesy; signing out goes on without it.
        UncaughtErrors::logSwallowed("[auth] disconnect at sign-out");
    }
}
