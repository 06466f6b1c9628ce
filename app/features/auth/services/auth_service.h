#pragma once

#include "platform/time/clock.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class SecureStore;

// The service's bearer token, kept in the system's secure store so the next start signs in
// without asking. Failures never reach the caller: reading gives nothing, writing and
// deleting are best effort. The token itself never goes into a log line.
class AuthService {
public:
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;
    static constexpr auto kTokenKey = "orlinde_auth_token";
    static constexpr std::chrono::milliseconds kReadTimeout {5000};

    explicit AuthService(SecureStore& store, Clock& clock = systemClock());

    // The stored token, or nothing (also after a failed read or one slower than kReadTimeout).
    QCoro::Task<std::optional<QString>> readToken();
    QCoro::Task<void> writeToken(QString token);
    QCoro::Task<void> clearToken();

private:
    SecureStore& m_store;
    Clock& m_clock;
};
