/*
 * Fetches the current user, signs in and logs out through the API client. Replies with a user go
 * through userOf(), which throws when the object is missing.
 */
#include "auth_repository.h"

#include "core/services/api_client.h"
#include "platform/diagnostics/uncaught_errors.h"

namespace {

User userOf(const QJsonObject& reply)
{
    const QJsonValue user = reply.value(u"user");
    if (!user.isObject())
        throw UserFormatException("the reply carries no user object");
    return User::fromJson(user.toObject());
}

} // namespace

AuthRepository::AuthRepository(ApiClient& api)
    : m_api(api)
{ }

QCoro::Task<User> AuthRepository::getCurrentUser()
{
    const QJsonObject reply = co_await m_api.get(QStringLiteral("/api/v1/user"));
    co_return userOf(reply);
}

QCoro::Task<std::pair<QString, User>> AuthRepository::signInWithGoogle(QString idToken)
{
    auto request = m_api.post(
        QStringLiteral("/api/v1/auth/google"), QJsonObject {{QStringLiteral("id_token"), idToken}});
    const QJsonObject reply = co_await std::move(request);
    const QJsonValue token = reply.value(u"token");
    // Checked before the user, so a reply lacking both is reported as lacking the token.
    if (!token.isString())
        throw UserFormatException("the reply carries no token");
    co_return std::pair {token.toString(), userOf(reply)};
}

// Swallows any exception of the request after logging it, so the awaiting caller carries on as
// after a success.
QCoro::Task<void> AuthRepository::logout()
{
    try {
        co_await m_api.post(QStringLiteral("/api/v1/auth/logout"));
    } catch (...) {
        // The local session ends anyway.
        UncaughtErrors::logSwallowed("[auth] logout request");
    }
}
