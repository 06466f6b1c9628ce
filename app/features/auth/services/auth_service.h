#pragma once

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

    explicit AuthService(SecureStore& store, std::chrono::milliseconds readTimeout = kReadTimeout);

    // The stored token, or nothing (also after a failed or slow read).
    QCoro::Task<std::optional<QString>> readToken();
    QCoro::Task<void> writeToken(QString token);
    QCoro::Task<void> clearToken();

private:
    SecureStore& m_store;
    std::chrono::milliseconds m_readTimeout;
};
