#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <atomic>
#include <deque>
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
// Attempts are limited per account and per source address (see sourceOf). An attempt counts
// from the moment it is taken, not when its hash is done, so guesses sent all at once meet the
// same limits as guesses sent one after another. A wrong password, an unknown e-mail and an
// account locked after too many failures get one and the same answer, and take about as long:
// an unknown e-mail is checked against a hash of a password nobody has.
//
// Checks wait their turn for the pool in a queue of bounded length, with a share for each
// source; what does not fit is refused at once, and a check whose client has gone while it
// waited is dropped unhashed.
class PasswordSignIn {
public:
    static constexpr int kMinPasswordLength = 8;
    static constexpr qsizetype kMaxPasswordBytes = 1024;
    // Failed attempts allowed per window: for one account, and from one source.
    static constexpr int kAccountFailures = 5;
    static constexpr int kAddressFailures = 20;
    static constexpr qint64 kWindowMs = 15 * 60 * 1000;
    // Hashes checked at once; each holds the hash's memory (64 MiB by default) while it runs.
    static constexpr int kParallelChecks = 2;
    // Sign-ins being checked or waiting for their turn, from one source and in all. A person
    // presses "Sign in" once; a whole congregation signing in within the same second would
    // still not fill the service's share.
    static constexpr int kChecksPerSource = 4;
    static constexpr int kChecksInAll = 16;
    // What a sign-in refused for a full queue is told to wait: the queue drains in a few
    // seconds at the default cost.
    static constexpr int kBusyRetryAfterSecs = 5;

    // Set (from any thread) once the client that asked has gone; null: it never goes.
    using ClientGone = std::shared_ptr<const std::atomic<bool>>;

    PasswordSignIn(ServiceStore& store, Clock& clock, PasswordHashCost cost = {});
    ~PasswordSignIn();

    enum class Verdict {
        signedIn,
        mustChangePassword, // right, but it was a first password someone else chose
        refused, // wrong password, unknown e-mail or locked account: one answer for all three
        addressLimited, // too many failures from this address
        sourceBusy, // as many sign-ins from this source as it may have are being checked
        serviceBusy, // as many sign-ins as the service takes are being checked
        abandoned, // the client went away before its password was checked; nothing counted
    };
    struct Outcome {
        Verdict verdict = Verdict::refused;
        qint64 userId = 0;
        int retryAfterSecs = 0; // with addressLimited, sourceBusy and serviceBusy
    };
    // Must be awaited on the store's thread; the object must outlive the task.
    QCoro::Task<Outcome> check(
        QString email, QString password, QString address, ClientGone clientGone = {});

    // Whom the limits count an address against: each address, except that every loopback
    // address (127.0.0.0/8, ::1) is one source, since any program on this machine can pick a
    // fresh one for each request, and so is each IPv6 /64 network, which one device can fill
    // with addresses of its own.
    static QString sourceOf(const QString& address);

    // Sign-in checks whose hash was computed, and those being checked or waiting now.
    int checksHashed() const { return m_checksHashed; }
    int checksTaken() const { return m_checksTaken; }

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
        int inFlight = 0; // attempts taken and not yet decided: they count as failures meanwhile
    };
    using FailureTable = QHash<QString, Failures>;
    bool overLimit(const FailureTable& table, const QString& key, int limit) const;
    void countFailure(FailureTable& table, const QString& key);
    void beginAttempt(FailureTable& table, const QString& key);
    void endAttempt(FailureTable& table, const QString& key);
    void forgetFailures(FailureTable& table, const QString& key);
    int retryAfterSecs(const FailureTable& table, const QString& key) const;
    QByteArray storedHash(qint64 userId);
    QCoro::Task<bool> verifyOnPool(QByteArray hash, QString password);
    // The check's turn at the pool: true once it is its turn, false when its client went away
    // while it waited. A true turn is given back with endTurn().
    QCoro::Task<bool> waitForTurn(ClientGone clientGone);
    void endTurn();
    QCoro::Task<QByteArray> dummyHash();

    ServiceStore& m_store;
    Clock& m_clock;
    PasswordHashCost m_cost;
    std::unique_ptr<QThreadPool> m_pool;
    // A hash of a random password at the same cost, made once on the pool.
    QByteArray m_dummyHash;
    std::optional<QFuture<std::optional<QByteArray>>> m_dummyHashing;
    FailureTable m_accountFailures; // by lower-case e-mail
    FailureTable m_addressFailures; // by source
    // Checks waiting for their turn, first come first served.
    struct Waiter {
        ClientGone clientGone;
        std::shared_ptr<QPromise<bool>> turn;
    };
    std::deque<Waiter> m_waiters;
    int m_running = 0;
    QHash<QString, int> m_checksBySource;
    int m_checksTaken = 0;
    int m_checksHashed = 0;
    // Cleared when this goes: a check resumed after that touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace service
