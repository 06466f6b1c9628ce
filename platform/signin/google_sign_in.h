#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>
#include <stdexcept>

// What the sign-in component needs to know: the two OAuth client identifiers and the identity
// provider's endpoints. All of them are settings.
struct GoogleSignInConfig {
    // The desktop client the browser flow runs as.
    QString clientId;
    // The service's own client: the audience the ID token is issued for, so the service can
    // check that the token was meant for it. Empty: the desktop client is the audience.
    QString serverClientId;
    QUrl authorizationUrl;
    QUrl tokenUrl;
    // A browser flow nobody finishes (the tab was closed) counts as cancelled after this long.
    std::chrono::milliseconds browserTimeout {std::chrono::minutes(5)};
    // The local service's installation secret (a file only this OS user can read). When it can
    // be read and the provider is on this computer, the program proves itself with it instead
    // of sending the person to the browser. Empty: always the browser.
    QString installationSecretPath;
};

// The account a sign-in produced. The ID token is what the service verifies; the other fields
// come from its claims and are only for display.
struct GoogleAccount {
    QString id;
    QString email;
    QString displayName;
    std::optional<QString> photoUrl;
    std::optional<QString> idToken;
};

struct GoogleSignInEvent {
    enum class Kind { signIn, signOut };
    Kind kind = Kind::signIn;
    std::optional<GoogleAccount> account; // with signIn only
};

// The person closed or declined the sign-in. The text always contains "canceled", which is how
// callers tell it from a failure.
class SignInCanceledException : public std::runtime_error {
public:
    explicit SignInCanceledException(const QString& detail);
};

// The sign-in could not be completed (bad configuration, no browser, the provider refused).
class SignInFailedException : public std::runtime_error {
public:
    explicit SignInFailedException(const QString& detail);
};

// The sign-in component: an interactive sign-in whose result arrives as an event, and a
// disconnect that forgets the account. Implementations: the OAuth loopback flow
// (LoopbackGoogleSignIn) and fakes in tests.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GoogleSignIn() override;

    // Checks and takes the configuration. Throws SignInFailedException.
    virtual QCoro::Task<void> initialize(GoogleSignInConfig config) = 0;
    // Runs the interactive sign-in; completes when it has ended. The account arrives through
    // authenticationEvent before this completes. Throws SignInCanceledException or
    // SignInFailedException.
    virtual QCoro::Task<void> authenticate(QStringList scopes) = 0;
    // Forgets the signed-in account; a sign-out event follows when there was one. Never throws.
    virtual QCoro::Task<void> disconnect() = 0;
    virtual bool supportsAuthenticate() const { return true; }
    // Whether authenticate would end without asking anyone (the program proves itself to a
    // provider on this computer), so a sign-in may start without the person's click.
    virtual bool canSignInWithoutQuestion() const { return false; }
    // Ends a running interactive sign-in as cancelled; nothing happens when none runs.
    virtual void cancelAuthentication() { }

signals:
    // The address where the person signs in, and whether a browser could be opened on it. A
    // person without a browser on this machine can take the address elsewhere on this machine.
    void authorizationPageRequested(const QUrl& url, bool browserOpened);
    void authenticationEvent(const GoogleSignInEvent& event);
    // A failure of the event stream itself, not tied to an authenticate call.
    void authenticationError(const QString& message);
};
