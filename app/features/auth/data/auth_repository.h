#pragma once

#include "features/auth/models/user.h"

#include <QCoroTask>
#include <QString>
#include <utility>

class ApiClient;

// The service's account requests.
class AuthRepository {
public:
    AuthRepository(const AuthRepository&) = delete;
    AuthRepository& operator=(const AuthRepository&) = delete;
    explicit AuthRepository(ApiClient& api);

    // GET /api/v1/user. Throws what the request throws, or UserFormatException when the reply
    // has no readable "user".
    QCoro::Task<User> getCurrentUser();
    // POST /api/v1/auth/google: the service's bearer token and the user. Throws like the one
    // above, also when "token" is missing or not text.
    QCoro::Task<std::pair<QString, User>> signInWithGoogle(QString idToken);
    // POST /api/v1/auth/logout. Never throws: signing out works offline.
    QCoro::Task<void> logout();

private:
    ApiClient& m_api;
};
