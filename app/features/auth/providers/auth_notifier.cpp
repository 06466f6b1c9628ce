/*
 * Runs the sign-in session and publishes its steps as AuthState values. signInWithGoogle() only
 * triggers the Google side; the account arrives as an event, and onGoogleAuthEvent() exchanges its
 * ID token for the service's token and user. The service token is kept by m_authService and given
 * to the API client and error reporting by propagateToken() before a signed-in state is set.
 * Coroutines that use members after a co_await hold a QPointer to this and check it first, because
 * the notifier can be destroyed while they are suspended.
 */
#include "auth_notifier.h"

#include "core/async/async.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/auth/services/google_auth_service.h"
#include "platform/signin/google_sign_in.h"
#include "platform/state/ref.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <limits>

namespace {

// A cancellation is recognised by its text alone, so both spellings count, anywhere in the message
// and in lower case.
bool isCancellation(const QString& text)
{
    return text.contains(QLatin1String("canceled")) || text.contains(QLatin1String("cancelled"));
}

constexpr qint64 kMaxImageStorageBytes = qint64(1) << 62;

} // namespace

AuthNotifier::AuthNotifier(Ref& ref)
    : Notifier(ref, AuthState::starting())
    , m_api(ref.watch(apiClientProvider))
    , m_repository(ref.watch(authRepositoryProvider))
    , m_authService(ref.watch(authServiceProvider))
    , m_google(ref.watch(googleAuthServiceProvider))
    , m_reporting(ref.read(errorReportingProvider))
{
    ref.onDispose([this] {
        // If initialize() has not connected yet, these are empty connections and disconnecting
        // them does nothing.
        QObject::disconnect(m_eventConnection);
        QObject::disconnect(m_errorConnection);
    });
    // Restoring starts on the next pass of the loop, so the first state anyone sees is the
    // starting one, whatever the stores answer.
    QTimer::singleShot(0, this, [this] { launch(initialize(), QStringLiteral("auth-restore")); });
}

AuthNotifier::~AuthNotifier() = default;

QCoro::Task<void> AuthNotifier::initialize()
{
    QPointer<AuthNotifier> self(this);
    co_await m_google.initialize();
    if (!self)
        co_return;

    // Connected after the Google service is initialized but before any sign-in this coroutine may
    // start, so that sign-in's event finds its receiver.
    GoogleSignIn* events = &m_google.events();
    m_eventConnection = QObject::connect(
        events, &GoogleSignIn::authenticationEvent, this, [this](const GoogleSignInEvent& event) {
            launch(onGoogleAuthEvent(event), QStringLiteral("auth-event"));
        });
    m_errorConnection = QObject::connect(events, &GoogleSignIn::authenticationError, this,
        [this](const QString& message) { onGoogleAuthError(message); });

    const std::optional<QString> token = co_await m_authService.readToken();
    if (!self)
        co_return;
    if (!token) {
        // Set before the automatic sign-in is tried, so the starting state ends even when that
        // attempt does not take place.
        setState(AuthState::signedOut());
        co_await signInAtStartWithoutQuestion();
        co_return;
    }

    // The user request that follows needs the token, so it is handed out before the service has
    // confirmed it.
    propagateToken(token);
    // A handler cannot contain co_await, so the exception is kept here and dealt with after the
    // try block. The other coroutines do the same.
    std::exception_ptr failure;
    try {
        User user = co_await m_repository.getCurrentUser();
        if (!self)
            co_return;
        setState(AuthState::signedIn(std::move(user)));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report("auth-001", failure, "session restore /user fetch");
    co_await m_authService.clearToken();
    if (!self)
        co_return;
    // Takes back the token handed out above, so nobody sees the signed-out state while the client
    // still holds it.
    propagateToken(std::nullopt);
    setState(AuthState::signedOut());
    co_await signInAtStartWithoutQuestion();
}

QCoro::Task<void> AuthNotifier::signInAtStartWithoutQuestion()
{
    // The program on the service's own computer needs nobody's click to sign in; once at start
    // only, and not after a sign-out, which stays until someone signs in again (a restart
    // included).
    if (QSettings().value(QLatin1String(kSignedOutKey)).toBool()
        || !m_google.canSignInWithoutQuestion())
        co_return;
    co_await signInWithGoogle();
}

QCoro::Task<void> AuthNotifier::signInWithGoogle()
{
    QPointer<AuthNotifier> self(this);
    setState(AuthState::signingIn());
    std::exception_ptr failure;
    try {
        co_await m_google.triggerSignIn();
        // The state is still loading here; the result comes through the authentication event or
        // error signal.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const QString text = errorText(failure);
    // Giving up is not a failure: it leads back to signed out, with no report and no message.
    if (isCancellation(text)) {
        setState(AuthState::signedOut());
        co_return;
    }
    report("auth-004", failure, "native google sign-in trigger");
    setState(AuthState::failed(text));
}

// Takes the event by value, because the coroutine goes on after the signal's own argument is gone.
QCoro::Task<void> AuthNotifier::onGoogleAuthEvent(GoogleSignInEvent event)
{
    QPointer<AuthNotifier> self(this);
    if (event.kind == GoogleSignInEvent::Kind::signOut) {
        // While signOut() runs it does the clearing itself, so a sign-out event arriving meanwhile
        // must not end the session a second time. Without a signed-in user there is nothing to
        // end.
        if (m_signingOut || !state().isAuthenticated())
            co_return;
        co_await m_authService.clearToken();
        if (!self)
            co_return;
        endSession();
        co_return;
    }

    const std::optional<QString> idToken = event.account ? event.account->idToken : std::nullopt;
    // A missing account, a missing token and an empty token all end here, before any request is
    // made.
    if (!idToken || idToken->isEmpty()) {
        setState(AuthState::failed(QString::fromLatin1(kNoIdTokenMessage)));
        co_return;
    }
    setState(AuthState::signingIn());
    std::exception_ptr failure;
    try {
        auto [token, user] = co_await m_repository.signInWithGoogle(*idToken);
        if (!self)
            co_return;
        // Stored before anything else changes: if writing throws, the client is not given the
        // token and the state becomes an error.
        co_await m_authService.writeToken(token);
        if (!self)
            co_return;
        // Removes the mark that signOut() left, and only after a successful exchange, so the next
        // start may sign in by itself again.
        QSettings().remove(QLatin1String(kSignedOutKey));
        propagateToken(token);
        setState(AuthState::signedIn(std::move(user)));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report("auth-002", failure, "google sign-in token exchange");
    setState(AuthState::failed(errorText(failure)));
}

void AuthNotifier::onGoogleAuthError(const QString& message)
{
    const bool cancelled = isCancellation(message);
    if (!cancelled)
        report("auth-010", describedError(message), "google sign-in event stream");
    // An error during a valid session is reported above unless it is a cancellation, but does not
    // throw the user out.
    if (state().isAuthenticated())
        return;
    setState(cancelled ? AuthState::signedOut() : AuthState::failed(message));
}

QCoro::Task<void> AuthNotifier::signOut()
{
    QPointer<AuthNotifier> self(this);
    m_signingOut = true;
    // Kept first: a program closed in the middle of signing out does not sign in by itself.
    QSettings().setValue(QLatin1String(kSignedOutKey), true);
    // Runs first because endSession() takes the token away from the API client, and this request
    // belongs to the session being ended.
    co_await m_repository.logout();
    if (!self)
        co_return;
    co_await m_google.signOut();
    if (!self)
        co_return;
    co_await m_authService.clearToken();
    if (!self)
        co_return;
    m_signingOut = false;
    endSession();
}

// The state changes last, so whoever reacts to the signed-out state finds the token gone and the
// previous user's holders already invalidated.
void AuthNotifier::endSession()
{
    propagateToken(std::nullopt);
    invalidateUserBoundProviders();
    setState(AuthState::signedOut());
}

// Does nothing unless someone is signed in. A failure is only reported, and the user already shown
// stays.
QCoro::Task<void> AuthNotifier::refreshUser()
{
    if (!state().isAuthenticated())
        co_return;
    QPointer<AuthNotifier> self(this);
    std::exception_ptr failure;
    try {
        User user = co_await m_repository.getCurrentUser();
        if (!self)
            co_return;
        // A reply that comes back after a sign-out (or another user's sign-in) is stale.
        replaceUser(user);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        report("auth-009", failure, "manual user refresh");
}

void AuthNotifier::replaceUser(const User& user)
{
    const auto& current = state().user;
    // With user "7" signed in, a reply for user "8" is dropped, as is any reply once nobody is
    // signed in.
    if (!current || current->id != user.id)
        return;
    setState(AuthState::signedIn(user));
}

// Adjusts the used storage locally, without a request; a negative delta gives space back.
void AuthNotifier::bumpImageStorageUsed(qint64 deltaBytes)
{
    const auto& current = state().user;
    if (!current)
        return;
    User updated = *current;
    qint64 sum = 0;
    // The builtin returns true when the sum does not fit. Only a positive delta can overflow
    // upwards, so its sign picks the limit to use.
    if (__builtin_add_overflow(updated.imageStorageUsedBytes, deltaBytes, &sum))
        sum = deltaBytes > 0 ? std::numeric_limits<qint64>::max()
                             : std::numeric_limits<qint64>::min();
    // Keeps the result between 0 and 2^62: 500 bytes used and a delta of -800 give -300, which
    // becomes 0.
    updated.imageStorageUsedBytes = std::clamp<qint64>(sum, 0, kMaxImageStorageBytes);
    setState(AuthState::signedIn(std::move(updated)));
}

// An empty optional takes the token away from both receivers. The reporting hook may be unset, so
// it is tested first.
void AuthNotifier::propagateToken(const std::optional<QString>& token)
{
    m_api.setToken(token);
    if (m_reporting.setToken)
        m_reporting.setToken(token);
}

void AuthNotifier::invalidateUserBoundProviders()
{
    // Works on its own copy of the list, so whatever an invalidation sets off cannot disturb the
    // loop.
    const std::vector<UserBoundHolder> holders = ref().read(userBoundHoldersProvider);
    for (const UserBoundHolder& holder : holders)
        holder.invalidate(ref().container());
}

void AuthNotifier::report(const char* code, std::exception_ptr error, const char* context)
{
    if (m_reporting.report)
        m_reporting.report(QLatin1String(code), error, QLatin1String(context), QString());
}
