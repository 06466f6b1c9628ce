/*
 * Keeps one token under a fixed key in the secure store and turns store failures into log lines.
 * Reading races the store against a time limit on the clock. Writing and deleting have no such
 * limit, so whoever awaits them waits as long as the store takes.
 */
#include "auth_service.h"

#include "core/async/async.h"
#include "features/auth/services/finished_within.h"
#include "platform/credentials/secure_store.h"
#include "platform/diagnostics/uncaught_errors.h"

#include <QDebug>
#include <exception>
#include <memory>

AuthService::AuthService(SecureStore& store, Clock& clock)
    : m_store(store)
    , m_clock(clock)
{ }

QCoro::Task<std::optional<QString>> AuthService::readToken()
{
    // Nothing of this object is touched after the wait: the service may be gone by then.
    const std::chrono::milliseconds timeout = kReadTimeout;
    try {
        auto read = finishedWithin(m_clock, m_store.read(QString::fromLatin1(kTokenKey)), timeout);
        auto result = co_await std::move(read);
        if (!result) {
            qDebug().noquote() << QStringLiteral(
                "Secure storage read failed: no answer within %1 ms")
                                      .arg(timeout.count());
            co_return std::nullopt;
        }
        // Two optionals are nested here: the outer one was empty on a time-out, the inner one is
        // empty when the store holds no token.
        co_return *result;
    } catch (...) {
        qDebug().noquote() << "Secure storage read failed: "
                + describeException(std::current_exception());
    }
    co_return std::nullopt;
}

// The token is taken by value so that the coroutine holds its own copy until the write has ended.
QCoro::Task<void> AuthService::writeToken(QString token)
{
    try {
        co_await m_store.write(QString::fromLatin1(kTokenKey), token);
    } catch (...) {
        qDebug().noquote() << "Secure storage write failed: "
                + describeException(std::current_exception());
    }
}

QCoro::Task<void> AuthService::clearToken()
{
    try {
        co_await m_store.remove(QString::fromLatin1(kTokenKey));
    } catch (...) {
        // Nothing to do: a token we could not delete is replaced at the next sign-in.
        UncaughtErrors::logSwallowed("[auth] removing the stored token");
    }
}
