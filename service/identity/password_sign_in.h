#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class Clock;
class QThreadPool;

namespace service {

class ServiceStore;

// How much an Argon2id hash costs. The default is libsodium's "interactive" level; tests that
// sign in many times take its minimum.
struct PasswordHashCost {
    unsigned long long opsLimit = 2; // crypto_pwhash_OPSLIMIT_INTERACTIVE
    size_t memLimitBytes = 64u * 1024 * 1024; // crypto_pwhash_MEMLIMIT_INTERACTIVE
};

// Sign-in with e-mail and password. Passwords are kept only as Argon2id hashes in the users
// table; hashing and checking run on a small pool of their own threads, so a sign-in never
// holds up the service's other requests.
//
// Attempts are limited per account and per address. A wrong password, an unknown e-mail and
// an account locked after too many failures get one and the same answer, and take about as
// long: an unknown e-mail is checked against a hash of a password nobody has.
class PasswordSignIn {
public:
    static constexpr int kMinPasswordLength = 8;
    static constexpr qsizetype kMaxPasswordBytes = 1024;
    // Failed attempts allowed per window: for one account, and from one address.
    static constexpr int kAccountFailures = 5;
    static constexpr int kAddressFailures = 20;
    static constexpr qint64 kWindowMs = 15 * 60 * 1000;

    PasswordSignIn(ServiceStore& store, Clock& clock, PasswordHashCost cost = {});
    ~PasswordSignIn();

    enum class Verdict {
        signedIn,
        mustChangePassword, // right, but it was a first password someone else chose
        refused, // wrong password, unknown e-mail or locked account: one answer for all three
        addressLimited, // too many failures from this address
    };
    struct Outcome {
        Verdict verdict = Verdict::refused;
        qint64 userId = 0;
        int retryAfterSecs = 0; // with addressLimited
    };
    // Must be awaited on the store's thread; the object must outlive the task.
    QCoro::Task<Outcome> check(QString email, QString password, QString address);

    // The Argon2id hash of a password, made on the pool; nothing when hashing failed (out of
    // memory).
    QCoro::Task<std::optional<QByteArray>> hash(QString password);
    // Whether `password` is the account's current one (no limits counted).
    QCoro::Task<bool> isCurrentPassword(qint64 userId, QString password);
    void storePassword(qint64 userId, const QByteArray& hash, bool mustChange);

    // The same hash made on the calling thread, for setting up accounts outside a request.
    static std::optional<QByteArray> hashNow(const QString& password, PasswordHashCost cost);

    // What is wrong with a new password, in words for the person; nothing when it will do.
    static std::optional<QString> passwordProblem(const QString& password);

private:
    struct Failures {
        qint64 startMs = 0;
        int count = 0;
    };
    bool overLimit(const QHash<QString, Failures>& table, const QString& key, int limit) const;
    void countFailure(QHash<QString, Failures>& table, const QString& key);
    int retryAfterSecs(const QHash<QString, Failures>& table, const QString& key) const;
    QByteArray storedHash(qint64 userId);
    QCoro::Task<bool> verifyOnPool(QByteArray hash, QString password);

    ServiceStore& m_store;
    Clock& m_clock;
    PasswordHashCost m_cost;
    std::unique_ptr<QThreadPool> m_pool;
    // A hash of a random password at the same cost, made once on the pool.
    QByteArray m_dummyHash;
    QHash<QString, Failures> m_accountFailures; // by lower-case e-mail
    QHash<QString, Failures> m_addressFailures;
};

} // namespace service
