#pragma once

#include "service/identity/check_queue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QString>
#include <atomic>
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
// Failed attempts are limited per account, from everywhere, and per account from each source
// (see sourceOf). The second is keyed to the pair, not to the source alone: a device that guesses
// at other accounts does not lock out the person beside it (on its IPv6 /64, say) who signs in
// to their own. An attempt counts from the moment it is taken, not when its hash is done, so
// guesses sent all at once meet the same limits as guesses sent one after another. A wrong
// password, an unknown e-mail and an account locked after too many failures get one and the
// same answer, and take about as long: an unknown e-mail is checked against a hash of a
// password nobody has.
//
// Checks, and the hashes of new passwords chosen on the sign-in page, wait their turn for the
// pool in one queue of bounded length shared fairly between sources (see CheckQueue); what does
// not fit is refused at once, and a check whose client has gone while it waited is dropped
// unhashed.
class PasswordSignIn {
public:
    static constexpr int kMinPasswordLength = 8;
    static constexpr qsizetype kMaxPasswordBytes = 1024;
    // Failed attempts allowed per window: for one account from everywhere, and for one account
    // from one source. A locked account answers like a wrong password, and each such answer
    // costs a check; a source that keeps on at an account long after its lock is told to wait,
    // and no check is spent on it. Its sign-ins to other accounts, and everybody else's, are
    // not held up by it.
    static constexpr int kAccountFailures = 5;
    static constexpr int kSourceAccountFailures = 20;
    static constexpr qint64 kWindowMs = 15 * 60 * 1000;
    // Hashes checked at once; each holds the hash's memory (64 MiB by default) while it runs.
    static constexpr int kParallelChecks = 2;
    // Checks running or waiting for their turn: from one address, from one source (all of
    // loopback, or an IPv6 /64, where a device has as many addresses as it likes and its
    // neighbours may be) and in all. A person presses "Sign in" once. A waiting check holds only
    // its request, so the queue holds far more than run at once. A newcomer takes a place from
    // whoever holds two more than it (see CheckQueue): a full queue keeps nobody out until as
    // many sources as it holds have a place each, and a /64's share keeps out none of its
    // addresses until a device there guesses from as many addresses as the share holds.
    static constexpr int kChecksPerAddress = 4;
    static constexpr int kChecksPerSource = 16;
    static constexpr int kChecksInAll = 64;
    // What a sign-in refused for a full queue is told to wait: the queue drains in a few
    // seconds at the default cost.
    static constexpr int kBusyRetryAfterSecs = 5;

    // Set (from any thread) once the client that asked has gone; null: it never goes.
    using ClientGone = CheckQueue::ClientGone;

    PasswordSignIn(ServiceStore& store, Clock& clock, PasswordHashCost cost = {});
    ~PasswordSignIn();

    enum class Verdict {
        signedIn,
        mustChangePassword, // right, but it was a first password someone else chose
        refused, // wrong password, unknown e-mail or locked account: one answer for all three
        addressLimited, // too many failures at this account from this source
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
    int checksTaken() const { return m_queue.taken(); }

    // The Argon2id hash of a password, made on the pool; nothing when hashing failed (out of
    // memory).
    QCoro::Task<std::optional<QByteArray>> hash(QString password);
    void storePassword(qint64 userId, const QByteArray& hash, bool mustChange);

    // A new password chosen on the sign-in page by the account's owner (whose first password
    // was right): checked against the current one and hashed in one turn of the queue, with the
    // same places and shares as a sign-in. No failure is counted.
    struct NewPassword {
        enum class Verdict {
            hashed,
            sameAsBefore, // it is the account's current password
            sourceBusy,
            serviceBusy,
            abandoned,
            failed, // could not be hashed (out of memory)
        };
        Verdict verdict = Verdict::failed;
        QByteArray hash;
        int retryAfterSecs = 0; // with sourceBusy and serviceBusy
    };
    QCoro::Task<NewPassword> hashNewPassword(
        qint64 userId, QString password, QString address, ClientGone clientGone = {});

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
    QCoro::Task<QByteArray> dummyHash();

    ServiceStore& m_store;
    Clock& m_clock;
    PasswordHashCost m_cost;
    std::unique_ptr<QThreadPool> m_pool;
    // A hash of a random password at the same cost, made once on the pool.
    QByteArray m_dummyHash;
    std::optional<QFuture<std::optional<QByteArray>>> m_dummyHashing;
    FailureTable m_accountFailures; // by lower-case e-mail
    FailureTable m_sourceAccountFailures; // by source and lower-case e-mail
    CheckQueue m_queue {kParallelChecks, kChecksPerAddress, kChecksPerSource, kChecksInAll};
    int m_checksHashed = 0;
    // Cleared when this goes: a check resumed after that touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace service
