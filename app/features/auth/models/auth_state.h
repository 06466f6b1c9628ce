#pragma once

#include "features/auth/models/user.h"

#include <QString>
#include <optional>

enum class AuthStatus { initial, loading, authenticated, unauthenticated, error };

QString authStatusName(AuthStatus status);

// The state of the sign-in holder. Only the five combinations the factories make ever occur:
// a user only with authenticated, a message only with error, and initialized false only at the
// very start. There is deliberately no operator==: every new state is news to the holders that
// watch it (a replaced user with the same id included).
struct AuthState {
    AuthStatus status = AuthStatus::initial;
    std::optional<User> user;
    std::optional<QString> errorMessage;
    bool initialized = false;

    static AuthState starting() { return {}; }
    static AuthState signedOut()
    {
        return {AuthStatus::unauthenticated, std::nullopt, std::nullopt, true};
    }
    static AuthState signingIn() { return {AuthStatus::loading, std::nullopt, std::nullopt, true}; }
    static AuthState signedIn(User user)
    {
        return {AuthStatus::authenticated, std::move(user), std::nullopt, true};
    }
    static AuthState failed(QString message)
    {
        return {AuthStatus::error, std::nullopt, std::move(message), true};
    }

    bool isAuthenticated() const { return status == AuthStatus::authenticated; }
};
