#pragma once

#include "core/providers/error_reporting_provider.h"
#include "features/auth/models/auth_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QMetaObject>

class ApiClient;
class AuthRepository;
class AuthService;
class GoogleAuthService;
struct GoogleSignInEvent;

// Owns the sign-in state for the whole program: restores the stored session at start, signs
// in with Google, signs out, and is the only way the signed-in user record changes. Failures
// are reported and turned into states; none reaches the caller.
class AuthNotifier : public Notifier<AuthState> {
public:
    static constexpr auto kNoIdTokenMessage = "No ID token from the sign-in service";
    // A preference set by signOut and removed by the next sign-in: while it is set, a start
    // does not sign in by itself.
    static constexpr auto kSignedOutKey = "orlinde_signed_out";

    explicit AuthNotifier(Ref& ref);
    ~AuthNotifier() override;

    // Completes when the sign-in dialog has closed; the result arrives as a sign-in event.
    QCoro::Task<void> signInWithGoogle();
    // Runs every step in any state: service, Google, stored token, client tokens, the
    // user-bound holders, then unauthenticated. The sign-out lasts across restarts until
    // someone signs in.
    QCoro::Task<void> signOut();
    // Reloads the user when signed in; otherwise does nothing.
    QCoro::Task<void> refreshUser();
    // Takes a fresh record of the signed-in user; a record of anyone else is ignored.
    void replaceUser(const User& user);
    // Adjusts the image storage figure after an upload or a deletion (clamped to 0 .. 2^62).
    void bumpImageStorageUsed(qint64 deltaBytes);

private:
    QCoro::Task<void> initialize();
    // Signs in at start when that needs no question (the installation secret at hand) and
    // nobody signed out since the last sign-in.
    QCoro::Task<void> signInAtStartWithoutQuestion();
    QCoro::Task<void> onGoogleAuthEvent(GoogleSignInEvent event);
    void onGoogleAuthError(const QString& message);
    // The sign-out path shared by signOut and the Google side's sign-out event.
    void endSession();
    void propagateToken(const std::optional<QString>& token);
    void invalidateUserBoundProviders();
    void report(const char* code, std::exception_ptr error, const char* context);

    ApiClient& m_api;
    AuthRepository& m_repository;
    AuthService& m_authService;
    GoogleAuthService& m_google;
    ErrorReporting m_reporting;
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_errorConnection;
    // While signOut runs, the sign-out event that its disconnect causes is its own echo.
    bool m_signingOut = false;
};
