/*
 * Plays the sign-in component from the public fields a test sets. Each call raises its counter
 * before doing anything else, so a call that throws is counted too; outcomes reach the caller as
 * an authenticationEvent or as an exception.
 */
#include "fake_google_sign_in.h"

#include "core/async/async.h"
#include "platform/time/clock.h"

QCoro::Task<void> FakeGoogleSignIn::initialize(GoogleSignInConfig c)
{
    ++initializeCalls;
    config = c;
    if (hangInitialize)
        co_await systemClock().delay(std::chrono::hours(1));
    // While hangInitialize is set, this is reached after the hour's wait.
    if (failInitialize)
        throw SignInFailedException(QStringLiteral("no client id"));
}

QCoro::Task<void> FakeGoogleSignIn::authenticate(QStringList)
{
    ++authenticateCalls;
    co_await systemClock().delay(std::chrono::milliseconds(0));
    // Read after the wait, not when the call is made.
    switch (answer) {
    case Answer::cancel:
        throw SignInCanceledException(QStringLiteral("the dialog was closed"));
    case Answer::fail:
        throw SignInFailedException(failure);
    case Answer::account:
        emit authenticationEvent({GoogleSignInEvent::Kind::signIn, account});
        break;
    }
}

QCoro::Task<void> FakeGoogleSignIn::disconnect()
{
    ++disconnectCalls;
    emitSignOut();
    co_return;
}
