#pragma once

#include "platform/signin/google_sign_in.h"
#include "platform/time/clock.h"

#include <QPointer>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// The sign-in component on Linux: the OAuth 2.0 authorization-code flow with PKCE and "state",
// run in the system browser with the answer caught by a one-shot HTTP listener on 127.0.0.1
// (Qt Network Auth). The token endpoint's ID token becomes the account of the sign-in event.
//
// With the local service's installation secret at hand (and the provider on this computer), the
// program makes the authorization request itself, the secret in a header, and carries the
// answer to its own listener: no browser, no question. A secret file that others could read is
// not sent; the browser is used instead.
class LoopbackGoogleSignIn : public GoogleSignIn {
    Q_OBJECT
public:
    // Opens the authorization page; false when no browser could be started. Tests put a
    // plain HTTP client here to play the person at the browser.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    // The header that carries the installation secret on the authorization request.
    static constexpr auto kInstallationSecretHeader = "X-Orlinde-Installation-Secret";
    // How long the identity provider has to answer at all before the browser is sent there.
    static constexpr std::chrono::milliseconds kReachabilityTimeout {2000};

    // The clock times the wait for the browser to come back.
    explicit LoopbackGoogleSignIn(Clock& clock = systemClock(), QObject* parent = nullptr);
    ~LoopbackGoogleSignIn() override;

    QCoro::Task<void> initialize(GoogleSignInConfig config) override;
    QCoro::Task<void> authenticate(QStringList scopes) override;
    QCoro::Task<void> disconnect() override;

    // Ends a running sign-in as cancelled.
    void cancel(const QString& reason = QStringLiteral("the person closed the sign-in"));
    void cancelAuthentication() override { cancel(); }
    // With the installation secret readable and the provider on this computer.
    bool canSignInWithoutQuestion() const override;
    bool isAuthenticating() const { return m_flow != nullptr; }

    void setBrowserOpener(BrowserOpener opener) { m_openBrowser = std::move(opener); }

private:
    class Flow;

    Clock& m_clock;
    std::optional<GoogleSignInConfig> m_config;
    BrowserOpener m_openBrowser;
    QNetworkAccessManager* m_network;
    Flow* m_flow = nullptr; // the running sign-in, a child of this object
    std::optional<GoogleAccount> m_account;
};
