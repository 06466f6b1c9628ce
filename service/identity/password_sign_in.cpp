/*
 * Checks and makes Argon2id password hashes on a thread pool of its own, with coroutines doing the
 * bookkeeping around them. check takes an attempt through the failure limits, the queue and one
 * hash comparison to a verdict; hashNewPassword shares queue and pool but counts no failures.
 * Failures are kept per account and per source with account, each entry holding both finished
 * failures and attempts in flight. An admitted caller must give its place back unless it was
 * bumped, and one that got its turn must end that too. Both coroutines read m_alive after a wait
 * before they touch a member again.
 */
#include "service/identity/password_sign_in.h"

#include "platform/time/clock.h"
#include "service/http/client_source.h"
#include "service/store/service_store.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <sodium.h>

namespace service {

namespace {

// The build stops if the library's interactive cost is anything other than 2 passes and 64 MiB.
static_assert(crypto_pwhash_OPSLIMIT_INTERACTIVE == 2);
static_assert(crypto_pwhash_MEMLIMIT_INTERACTIVE == 64u * 1024 * 1024);

// Failure counts kept for addresses and accounts seen lately; past this many, finished
// windows are forgotten.
constexpr qsizetype kPruneFailuresAbove = 4096;

// The text libsodium writes holds the salt and the cost as well as the hash. Two hashes of one
// password therefore differ, and verifying needs no cost passed in. Failure usually means the
// memory could not be had.
std::optional<QByteArray> argon2idHash(QByteArray password, PasswordHashCost cost)
{
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(
            text, password.constData(), quint64(password.size()), cost.opsLimit, cost.memLimitBytes)
        != 0)
        return std::nullopt;
    return QByteArray(text);
}

// Nothing when the client went away before the check could start.
std::optional<bool> argon2idMatchesFor(
    QByteArray hash, QByteArray password, PasswordSignIn::ClientGone clientGone)
{
    // Read when a pool thread takes the job up, not when it was queued, so a client that left in
    // between costs no hash. A null flag means there is no client to watch.
    if (clientGone && clientGone->load())
        return std::nullopt;
    // An empty hash answers false at once without any hashing, which is why check puts the dummy
    // in its place.
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), password.constData(), quint64(password.size()))
        == 0;
}

// Used by hashNewPassword, which looks at the client's flag itself. An account without a password
// matches nothing, so its first password is never taken for the old one.
bool argon2idMatches(QByteArray hash, QByteArray password)
{
    // A stored text that is no Argon2id hash (a damaged row) matches nothing.
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), password.constData(), quint64(password.size()))
        == 0;
}

// The future's result, always a turn of the event loop after it is ready: a check never ends
// within the call that took it, however fast its hash, so checks taken together are all counted
// before any is decided.
template<typename T> QCoro::Task<T> resultOnLaterTurn(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    watcher.setFuture(future); // tells even a finished future by a posted event
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    // The finished signal has arrived by now, so result() does not block.
    co_return future.result();
}

} // namespace

PasswordSignIn::PasswordSignIn(ServiceStore& store, Clock& clock, PasswordHashCost cost)
    : m_store(store)
    , m_clock(clock)
    , m_cost(cost)
    , m_pool(std::make_unique<QThreadPool>())
{
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    // The thread count also bounds memory, since each running hash takes the full memory limit of
    // its cost.
    m_pool->setMaxThreadCount(kParallelChecks);
    SqlConnection& db = m_store.database();
    // Rows that exist already get no hash and no duty to change it; check treats an account
    // without a hash like an unknown one.
    db.addColumnIfMissing(
        QStringLiteral("users"), QStringLiteral("password_hash"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(QStringLiteral("users"), QStringLiteral("must_change_password"),
        QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
}

PasswordSignIn::~PasswordSignIn()
{
    // Checks still under way come back to find nothing to count against; those waiting are
    // told so as the queue goes.
    *m_alive = false;
    // Waits for the jobs still in the pool. They work on copies of their inputs, so they need
    // nothing from this object to finish.
    m_pool->waitForDone();
}

// The minimum counts UTF-16 units and the maximum UTF-8 bytes, which are what gets hashed. An é
// adds one to the first count and two to the second.
std::optional<QString> PasswordSignIn::passwordProblem(const QString& password)
{
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("Choose a password of at least %1 characters.")
            .arg(kMinPasswordLength);
    if (password.toUtf8().size() > kMaxPasswordBytes)
        return QStringLiteral("Choose a shorter password.");
    return std::nullopt;
}

// Initialises libsodium itself and takes the cost as an argument, so it does not rely on the
// constructor having run. It blocks the calling thread for the whole hash.
std::optional<QByteArray> PasswordSignIn::hashNow(const QString& password, PasswordHashCost cost)
{
    if (sodium_init() < 0)
        return std::nullopt;
    return argon2idHash(password.toUtf8(), cost);
}

// Goes straight to the pool without a place in the queue, so it shares the threads with the checks
// but not their limits.
QCoro::Task<std::optional<QByteArray>> PasswordSignIn::hash(QString password)
{
    QFuture<std::optional<QByteArray>> hashing
        = QtConcurrent::run(m_pool.get(), argon2idHash, password.toUtf8(), m_cost);
    co_return co_await std::move(hashing);
}

// Empty both for an unknown id and for an account that has no password yet.
QByteArray PasswordSignIn::storedHash(qint64 userId)
{
    auto row = m_store.database().statement(
        QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), userId);
    if (!row.step())
        return {};
    return row.columnOptionalText(0).value_or(QString()).toUtf8();
}

// Expects a finished hash, not a password. Hash and flag change in one statement, so a new hash is
// never stored beside the old flag.
void PasswordSignIn::storePassword(qint64 userId, const QByteArray& hash, bool mustChange)
{
    m_store.database().execute(
        QStringLiteral("UPDATE users SET password_hash = ?, must_change_password = ? WHERE id = ?"),
        QString::fromLatin1(hash), mustChange, userId);
}

QString PasswordSignIn::sourceOf(const QString& address)
{
    return clientSourceOf(address);
}

// Supplies the hash that unknown accounts are checked against. It is made once, at the same cost
// as real ones, so that a check against it takes about as long.
QCoro::Task<QByteArray> PasswordSignIn::dummyHash()
{
    if (!m_dummyHash.isEmpty())
        co_return m_dummyHash;
    // Checks that come together share one making of it.
    if (!m_dummyHashing) {
        // The password behind it is random and not kept. Even a lucky match would not sign anyone
        // in, because check also demands a known account.
        m_dummyHashing = QtConcurrent::run(m_pool.get(), argon2idHash,
            QByteArray::number(randombytes_random()) + QByteArray::number(randombytes_random()),
            m_cost);
    }
    // A copy, because the wait consumes the future it is given and other checks may still want the
    // shared one.
    QFuture<std::optional<QByteArray>> making = *m_dummyHashing;
    const std::optional<QByteArray> made = co_await std::move(making);
    if (m_dummyHash.isEmpty() && made)
        m_dummyHash = *made;
    else if (!made)
        m_dummyHashing.reset(); // out of memory: the next check tries again
    QByteArray copy = m_dummyHash;
    co_return copy;
}

// Limits are tested first because they cost nothing, then comes the wait for a turn, then the
// hash. The account is looked up only within the turn, so a password changed in the meantime
// already applies.
QCoro::Task<PasswordSignIn::Outcome> PasswordSignIn::check(
    QString email, QString password, QString address, ClientGone clientGone)
{
    if (clientGone && clientGone->load())
        co_return Outcome {.verdict = Verdict::abandoned, .userId = 0, .retryAfterSecs = 0};
    const QString source = sourceOf(address);
    const QString from = plainPeerAddress(address);
    const QString account = ServiceStore::emailKey(email);
    const QString sourceAccount = source + u'\n' + account;
    // This limit is told to the client together with a waiting time. The account's lock, read
    // further down, is not: it ends in the same refusal as a wrong password.
    if (overLimit(m_sourceAccountFailures, sourceAccount, kSourceAccountFailures)) {
        co_return Outcome {.verdict = Verdict::addressLimited,
            .userId = 0,
            .retryAfterSecs = retryAfterSecs(m_sourceAccountFailures, sourceAccount)};
    }
    switch (m_queue.admit(source, from)) {
    case CheckQueue::Admission::sourceFull:
        co_return Outcome {
            .verdict = Verdict::sourceBusy, .userId = 0, .retryAfterSecs = kBusyRetryAfterSecs};
    case CheckQueue::Admission::serviceFull:
        co_return Outcome {
            .verdict = Verdict::serviceBusy, .userId = 0, .retryAfterSecs = kBusyRetryAfterSecs};
    case CheckQueue::Admission::admitted:
        break;
    }

    // From here the attempt counts against the account's lock and the source's limit until it
    // is decided, and holds its place in the queue.
    const bool locked = overLimit(m_accountFailures, account, kAccountFailures);
    beginAttempt(m_accountFailures, account);
    beginAttempt(m_sourceAccountFailures, sourceAccount);
    bool placeHeld = true;
    // Undoes the two beginAttempt calls and gives up the place in the queue. It uses members and
    // must not run once the object is gone, so the exits after a failed m_alive test skip it.
    auto settle = [this, &account, &source, &from, &sourceAccount, &placeHeld] {
        endAttempt(m_accountFailures, account);
        endAttempt(m_sourceAccountFailures, sourceAccount);
        if (placeHeld)
            m_queue.release(source, from);
        placeHeld = false;
    };

    // A copy of the shared pointer held by the coroutine, so the flag can still be read after the
    // object is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    const Outcome abandoned {.verdict = Verdict::abandoned, .userId = 0, .retryAfterSecs = 0};
    auto waiting = m_queue.waitForTurn(source, from, clientGone);
    const CheckQueue::Turn turn = co_await std::move(waiting);
    if (!*alive)
        co_return abandoned;
    if (turn == CheckQueue::Turn::bumped) {
        // A bumped check has already lost its place to a newcomer, so settle must not release it a
        // second time.
        placeHeld = false;
        settle();
        co_return Outcome {
            .verdict = Verdict::sourceBusy, .userId = 0, .retryAfterSecs = kBusyRetryAfterSecs};
    }
    if (turn == CheckQueue::Turn::gone) {
        settle();
        co_return abandoned;
    }
    // Made in the check's turn, so that every check waits in the queue, where a newcomer may
    // take its place.
    auto making = dummyHash();
    // Awaited for known accounts too, before the lookup, so this step does not depend on whether
    // the account exists.
    const QByteArray dummy = co_await std::move(making);
    if (!*alive)
        co_return abandoned;

    // 0 stands for no such account until the row is read.
    qint64 userId = 0;
    bool mustChange = false;
    QByteArray accountHash;
    auto row = m_store.database().statement(
        QStringLiteral(
            "SELECT id, password_hash, must_change_password FROM users WHERE email_key = ?"),
        account);
    if (row.step()) {
        userId = row.columnInt64(0);
        accountHash = row.columnOptionalText(1).value_or(QString()).toUtf8();
        mustChange = row.columnInt64(2) != 0;
    }
    // Lets go of the statement before the next wait, so no read stays open on the database while
    // the hash runs.
    row = {};
    // Every answer costs one check of a hash, whatever the reason it fails.
    const bool known = userId != 0 && !accountHash.isEmpty();
    QFuture<std::optional<bool>> checking = QtConcurrent::run(m_pool.get(), argon2idMatchesFor,
        known ? accountHash : dummy, password.toUtf8(), clientGone);
    auto answered = resultOnLaterTurn(std::move(checking));
    const std::optional<bool> matches = co_await std::move(answered);
    if (!*alive)
        co_return abandoned;
    m_queue.endTurn();
    // The attempt leaves the in-flight count here and becomes a failure below. No wait lies
    // between the two, so no other check on this thread can see it missing from both.
    settle();
    if (!matches)
        co_return Outcome {.verdict = Verdict::abandoned, .userId = 0, .retryAfterSecs = 0};
    ++m_checksHashed;

    // A locked account is refused even with the right password, and the try counts as one more
    // failure.
    if (!*matches || !known || locked) {
        countFailure(m_accountFailures, account);
        countFailure(m_sourceAccountFailures, sourceAccount);
        co_return Outcome {.verdict = Verdict::refused, .userId = 0, .retryAfterSecs = 0};
    }
    // Clears the account's count and the one for this source with this account. Counts that other
    // sources have for the account stay. A password that must be changed was still right, so it
    // clears them as well.
    forgetFailures(m_accountFailures, account);
    forgetFailures(m_sourceAccountFailures, sourceAccount);
    co_return Outcome {.verdict = mustChange ? Verdict::mustChangePassword : Verdict::signedIn,
        .userId = userId,
        .retryAfterSecs = 0};
}

// Refuses the current password and otherwise returns a hash; storing it is left to the caller. No
// failures are counted, but place and turn work as in check.
QCoro::Task<PasswordSignIn::NewPassword> PasswordSignIn::hashNewPassword(
    qint64 userId, QString password, QString address, ClientGone clientGone)
{
    using Chosen = NewPassword::Verdict;
    if (clientGone && clientGone->load())
        co_return NewPassword {.verdict = Chosen::abandoned, .hash = {}, .retryAfterSecs = 0};
    const QString source = sourceOf(address);
    const QString from = plainPeerAddress(address);
    switch (m_queue.admit(source, from)) {
    case CheckQueue::Admission::sourceFull:
        co_return NewPassword {
            .verdict = Chosen::sourceBusy, .hash = {}, .retryAfterSecs = kBusyRetryAfterSecs};
    case CheckQueue::Admission::serviceFull:
        co_return NewPassword {
            .verdict = Chosen::serviceBusy, .hash = {}, .retryAfterSecs = kBusyRetryAfterSecs};
    case CheckQueue::Admission::admitted:
        break;
    }
    const std::shared_ptr<bool> alive = m_alive;
    auto waiting = m_queue.waitForTurn(source, from, clientGone);
    const CheckQueue::Turn turn = co_await std::move(waiting);
    if (!*alive)
        co_return NewPassword {.verdict = Chosen::abandoned, .hash = {}, .retryAfterSecs = 0};
    // Nobody here has a turn to end. A client that left still holds its place and must release it;
    // a bumped one does not.
    if (turn != CheckQueue::Turn::go) {
        if (turn == CheckQueue::Turn::gone)
            m_queue.release(source, from);
        co_return NewPassword {
            .verdict = turn == CheckQueue::Turn::gone ? Chosen::abandoned : Chosen::sourceBusy,
            .hash = {},
            .retryAfterSecs = turn == CheckQueue::Turn::gone ? 0 : kBusyRetryAfterSecs};
    }

    // Both hashes in the one turn: the comparison with the current password, then the new one.
    const QByteArray current = storedHash(userId);
    // Captures copies and not the object, because it runs on a pool thread. The database is read
    // before, outside the pool.
    auto making = [current, password = password.toUtf8(), cost = m_cost,
                      clientGone]() -> std::optional<NewPassword> {
        if (clientGone && clientGone->load())
            return std::nullopt;
        // Verifying is the only way to see that the password is the same: a second hash of it
        // would differ by its salt.
        if (argon2idMatches(current, password))
            return NewPassword {.verdict = Chosen::sameAsBefore, .hash = {}, .retryAfterSecs = 0};
        const std::optional<QByteArray> made = argon2idHash(password, cost);
        return made ? NewPassword {.verdict = Chosen::hashed, .hash = *made, .retryAfterSecs = 0}
                    : NewPassword {.verdict = Chosen::failed, .hash = {}, .retryAfterSecs = 0};
    };
    auto done = resultOnLaterTurn(QtConcurrent::run(m_pool.get(), std::move(making)));
    const std::optional<NewPassword> result = co_await std::move(done);
    if (!*alive)
        co_return NewPassword {.verdict = Chosen::abandoned, .hash = {}, .retryAfterSecs = 0};
    m_queue.endTurn();
    m_queue.release(source, from);
    // The result is empty only when the client had left before the job began.
    co_return result.value_or(
        NewPassword {.verdict = Chosen::abandoned, .hash = {}, .retryAfterSecs = 0});
}

// Attempts in flight count as if they had failed: with a limit of 5, three failures and two open
// checks are over it. Otherwise many guesses sent at once would all pass before the first was
// decided. Failures from a finished window count as none.
bool PasswordSignIn::overLimit(const FailureTable& table, const QString& key, int limit) const
{
    const auto found = table.constFind(key);
    if (found == table.cend())
        return false;
    const int failed = m_clock.steadyMs() - found->startMs < kWindowMs ? found->count : 0;
    return failed + found->inFlight >= limit;
}

void PasswordSignIn::countFailure(FailureTable& table, const QString& key)
{
    const qint64 nowMs = m_clock.steadyMs();
    // Entries with attempts in flight stay even when their window is over, because dropping them
    // would lose the count. The table can therefore remain above the threshold.
    if (table.size() > kPruneFailuresAbove)
        table.removeIf([nowMs](const auto& entry) {
            return entry.value().inFlight == 0 && nowMs - entry.value().startMs >= kWindowMs;
        });
    Failures& failures = table[key];
    // The window runs from its first failure and later ones do not extend it. A count of 0 means
    // the entry was made by beginAttempt or cleared, so its start time says nothing yet.
    if (failures.count == 0 || nowMs - failures.startMs >= kWindowMs) {
        failures.startMs = nowMs;
        failures.count = 0;
    }
    ++failures.count;
}

// Creates the entry when there is none, with no failures, so an account under its first check is
// already in the table.
void PasswordSignIn::beginAttempt(FailureTable& table, const QString& key)
{
    ++table[key].inFlight;
}

void PasswordSignIn::endAttempt(FailureTable& table, const QString& key)
{
    const auto found = table.find(key);
    if (found == table.end())
        return;
    if (--found->inFlight <= 0) {
        found->inFlight = 0;
        // An entry without failures or open attempts holds no information and is removed. One with
        // failures stays for its window.
        if (found->count == 0)
            table.erase(found);
    }
}

// A right password ends the account's run of failures; attempts still being checked count on.
void PasswordSignIn::forgetFailures(FailureTable& table, const QString& key)
{
    const auto found = table.find(key);
    if (found == table.end())
        return;
    found->count = 0;
    // While other attempts are open the entry must remain, since their endAttempt still has to
    // lower it.
    if (found->inFlight == 0)
        table.erase(found);
}

int PasswordSignIn::retryAfterSecs(const FailureTable& table, const QString& key) const
{
    const auto found = table.constFind(key);
    if (found == table.cend())
        return 1;
    const qint64 leftMs = found->startMs + kWindowMs - m_clock.steadyMs();
    // Rounds up, so a client is not told to return too early: 1500 ms left gives 2 seconds and
    // 1000 ms gives 1. A window that is already over gives 1, not 0 or less.
    return int(std::max<qint64>(1, (leftMs + 999) / 1000));
}

} // namespace service
