#include "service/identity/password_sign_in.h"

#include "platform/time/clock.h"
#include "service/store/service_store.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <sodium.h>

namespace service {

namespace {

static_assert(crypto_pwhash_OPSLIMIT_INTERACTIVE == 2);
static_assert(crypto_pwhash_MEMLIMIT_INTERACTIVE == 64u * 1024 * 1024);

// Failure counts kept for addresses and accounts seen lately; past this many, finished
// windows are forgotten.
constexpr qsizetype kPruneFailuresAbove = 4096;

std::optional<QByteArray> argon2idHash(QByteArray password, PasswordHashCost cost)
{
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(
            text, password.constData(), quint64(password.size()), cost.opsLimit, cost.memLimitBytes)
        != 0)
        return std::nullopt;
    return QByteArray(text);
}

bool argon2idMatches(QByteArray hash, QByteArray password)
{
    // A stored text that is no Argon2id hash (a damaged row) matches nothing.
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), password.constData(), quint64(password.size()))
        == 0;
}

} // namespace

PasswordSignIn::PasswordSignIn(ServiceStore& store, Clock& clock, PasswordHashCost cost)
    : m_store(store)
    , m_clock(clock)
    , m_cost(cost)
    , m_pool(std::make_unique<QThreadPool>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    // Each check holds the hash's memory (64 MiB by default) while it runs: two at a time.
    m_pool->setMaxThreadCount(2);
    SqlConnection& db = m_store.database();
    db.addColumnIfMissing(
        QStringLiteral("users"), QStringLiteral("password_hash"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(QStringLiteral("users"), QStringLiteral("must_change_password"),
        QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
}

PasswordSignIn::~PasswordSignIn()
{
    m_pool->waitForDone();
}

std::optional<QString> PasswordSignIn::passwordProblem(const QString& password)
{
    if (password.size() < kMinPasswordLength)
        return QStringLiteral("Choose a password of at least %1 characters.")
            .arg(kMinPasswordLength);
    if (password.toUtf8().size() > kMaxPasswordBytes)
        return QStringLiteral("Choose a shorter password.");
    return std::nullopt;
}

std::optional<QByteArray> PasswordSignIn::hashNow(const QString& password, PasswordHashCost cost)
{
    if (sodium_init() < 0)
        return std::nullopt;
    return argon2idHash(password.toUtf8(), cost);
}

QCoro::Task<std::optional<QByteArray>> PasswordSignIn::hash(QString password)
{
    QFuture<std::optional<QByteArray>> hashing
        = QtConcurrent::run(m_pool.get(), argon2idHash, password.toUtf8(), m_cost);
    co_return co_await std::move(hashing);
}

QCoro::Task<bool> PasswordSignIn::verifyOnPool(QByteArray hash, QString password)
{
    QFuture<bool> checking
        = QtConcurrent::run(m_pool.get(), argon2idMatches, std::move(hash), password.toUtf8());
    co_return co_await std::move(checking);
}

QByteArray PasswordSignIn::storedHash(qint64 userId)
{
    auto row = m_store.database().statement(
        QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), userId);
    if (!row.step())
        return {};
    return row.columnOptionalText(0).value_or(QString()).toUtf8();
}

QCoro::Task<bool> PasswordSignIn::isCurrentPassword(qint64 userId, QString password)
{
    auto checking = verifyOnPool(storedHash(userId), std::move(password));
    co_return co_await std::move(checking);
}

void PasswordSignIn::storePassword(qint64 userId, const QByteArray& hash, bool mustChange)
{
    m_store.database().execute(
        QStringLiteral("UPDATE users SET password_hash = ?, must_change_password = ? WHERE id = ?"),
        QString::fromLatin1(hash), mustChange, userId);
}

QCoro::Task<PasswordSignIn::Outcome> PasswordSignIn::check(
    QString email, QString password, QString address)
{
    if (overLimit(m_addressFailures, address, kAddressFailures)) {
        co_return Outcome {.verdict = Verdict::addressLimited,
            .userId = 0,
            .retryAfterSecs = retryAfterSecs(m_addressFailures, address)};
    }
    if (m_dummyHash.isEmpty()) {
        auto making = hash(QString::fromLatin1(
            QByteArray::number(randombytes_random()) + QByteArray::number(randombytes_random())));
        m_dummyHash = (co_await std::move(making)).value_or(QByteArray());
    }

    const QString account = ServiceStore::emailKey(email);
    const bool locked = overLimit(m_accountFailures, account, kAccountFailures);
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
    row = {};
    // Every answer costs one check of a hash, whatever the reason it fails.
    const bool known = userId != 0 && !accountHash.isEmpty();
    auto checking = verifyOnPool(known ? accountHash : m_dummyHash, std::move(password));
    const bool matches = co_await std::move(checking);

    if (!matches || !known || locked) {
        countFailure(m_accountFailures, account);
        countFailure(m_addressFailures, address);
        co_return Outcome {.verdict = Verdict::refused, .userId = 0, .retryAfterSecs = 0};
    }
    m_accountFailures.remove(account);
    co_return Outcome {.verdict = mustChange ? Verdict::mustChangePassword : Verdict::signedIn,
        .userId = userId,
        .retryAfterSecs = 0};
}

bool PasswordSignIn::overLimit(
    const QHash<QString, Failures>& table, const QString& key, int limit) const
{
    const auto found = table.constFind(key);
    return found != table.cend() && m_clock.steadyMs() - found->startMs < kWindowMs
        && found->count >= limit;
}

void PasswordSignIn::countFailure(QHash<QString, Failures>& table, const QString& key)
{
    const qint64 nowMs = m_clock.steadyMs();
    if (table.size() > kPruneFailuresAbove)
        table.removeIf(
            [nowMs](const auto& entry) { return nowMs - entry.value().startMs >= kWindowMs; });
    Failures& failures = table[key];
    if (failures.count == 0 || nowMs - failures.startMs >= kWindowMs)
        failures = Failures {.startMs = nowMs, .count = 0};
    ++failures.count;
}

int PasswordSignIn::retryAfterSecs(const QHash<QString, Failures>& table, const QString& key) const
{
    const auto found = table.constFind(key);
    if (found == table.cend())
        return 1;
    const qint64 leftMs = found->startMs + kWindowMs - m_clock.steadyMs();
    return int(std::max<qint64>(1, (leftMs + 999) / 1000));
}

} // namespace service
