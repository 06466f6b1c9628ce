/*
 * Builds the exception texts; the fixed "Sign-in canceled: " prefix puts the word callers look for
 * into what(), whatever the detail.
 */
#include "google_sign_in.h"

SignInCanceledException::SignInCanceledException(const QString& detail)
    : std::runtime_error(QStringLiteral("Sign-in canceled: %1").arg(detail).toStdString())
{ }

SignInFailedException::SignInFailedException(const QString& detail)
    : std::runtime_error(QStringLiteral("Sign-in failed: %1").arg(detail).toStdString())
{ }

GoogleSignIn::~GoogleSignIn() = default;
