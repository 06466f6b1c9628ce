#include "service/store/service_store.h"

#include <QDebug>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>
#include <sodium.h>

namespace service {

namespace {

const QString userColumns
    = QStringLiteral("id, first_name, last_name, email, avatar, is_admin, created_at");

UserRecord readUser(const SqlStatement& row)
{
    return UserRecord {
        .id = row.columnInt64(0),
        .firstName = row.columnText(1),
        .lastName = row.columnText(2),
        .email = row.columnText(3),
        .avatar = row.columnOptionalText(4),
        .isAdmin = row.columnInt64(5) != 0,
        .createdAt = parsedTime(row.columnText(6)),
    };
}

// 62 symbols, 48 of them: about 285 bits from the system's CSPRNG.
QString randomToken()
{
    static constexpr char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 symbols = sizeof(alphabet) - 1;
    QString token(ServiceStore::tokenLength, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (QChar& c : token)
        c = QLatin1Char(alphabet[random->bounded(symbols)]);
    return token;
}

} // namespace

QString storedTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parsedTime(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

ServiceStore::ServiceStore(const QString& path, Clock clock, qint64 tokenLifetimeSecs)
    : m_db(SqlConnection::openPrivate(path))
    , m_clock(std::move(clock))
    , m_tokenLifetimeSecs(std::max<qint64>(tokenLifetimeSecs, 1))
{
    // Every answered request writes an event: with a rollback journal and full sync each one
    // waited for the disk (~10 ms). The write-ahead log keeps the file whole after a crash; only
    // the last commits before a power cut can be lost.
    // Pages of deleted rows go back to the file system (the log deletes its oldest records all
    // the time); set before anything else is written, so that a new file takes it at once.
    m_db.executeScript(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
    m_db.executeScript(QStringLiteral("PRAGMA journal_mode = WAL"));
    m_db.executeScript(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // The write-ahead log is cut back after each checkpoint instead of keeping its largest size.
    m_db.executeScript(QStringLiteral("PRAGMA journal_size_limit = 16777216"));
    if (m_db.queryValue(QStringLiteral("PRAGMA auto_vacuum")).toInt() != 2) {
        // A file made before keeps its old mode until it is rebuilt once.
        qInfo("orlinde-service: compacting the database once so that it gives back the space "
              "of deleted records from now on");
        m_db.executeScript(QStringLiteral("VACUUM"));
    }
    createSchema();
    m_db.watchChanges(
        {.tables = {QByteArrayLiteral("users"), QByteArrayLiteral("personal_access_tokens")},
            .changed = [this](int operation, QByteArrayView table,
                           qint64 rowId) { rowChanged(operation, table, rowId); },
            .rolledBack = [this] { forgetEverything(); }});
}

void ServiceStore::rowChanged(int /*operation*/, QByteArrayView table, qint64 rowId)
{
    if (table == "users")
        forgetUser(rowId);
    else
        forgetToken(rowId);
}

void ServiceStore::forgetUser(qint64 userId)
{
    m_userMemos.remove(userId);
    // Their tokens carry the user's standing; a deleted user's tokens go with the user.
    for (auto it = m_knownTokens.begin(); it != m_knownTokens.end();) {
        if (it->owner.userId == userId) {
            m_tokenHashes.remove(it->owner.tokenId);
            it = m_knownTokens.erase(it);
        } else {
            ++it;
        }
    }
}

void ServiceStore::forgetToken(qint64 tokenId)
{
    if (const auto hash = m_tokenHashes.constFind(tokenId); hash != m_tokenHashes.constEnd()) {
        m_knownTokens.remove(*hash);
        m_tokenHashes.erase(hash);
    }
}

void ServiceStore::forgetEverything()
{
    m_knownTokens.clear();
    m_tokenHashes.clear();
    m_userMemos.clear();
}

std::optional<QByteArray> ServiceStore::userMemo(qint64 userId) const
{
    if (const auto memo = m_userMemos.constFind(userId); memo != m_userMemos.constEnd())
        return *memo;
    return std::nullopt;
}

void ServiceStore::setUserMemo(qint64 userId, QByteArray value)
{
    m_userMemos.insert(userId, std::move(value));
}

QDateTime ServiceStore::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void ServiceStore::createSchema()
{
    m_db.executeScript(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS users (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            first_name TEXT NOT NULL DEFAULT '',
            last_name TEXT NOT NULL DEFAULT '',
            email TEXT NOT NULL UNIQUE COLLATE NOCASE,
            avatar TEXT,
            is_admin INTEGER NOT NULL DEFAULT 0,
            created_at TEXT NOT NULL
        );
        CREATE TABLE IF NOT EXISTS personal_access_tokens (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            name TEXT NOT NULL,
            token_hash TEXT NOT NULL UNIQUE,
            created_at TEXT NOT NULL,
            expires_at TEXT
        );
        CREATE INDEX IF NOT EXISTS personal_access_tokens_user
            ON personal_access_tokens(user_id);
    )"));
    m_db.addColumnIfMissing(QStringLiteral("users"), QStringLiteral("is_blocked"),
        QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    // Files from before tokens expired: their tokens keep working, for one lifetime from now.
    m_db.addColumnIfMissing(QStringLiteral("personal_access_tokens"), QStringLiteral("expires_at"),
        QStringLiteral("TEXT"));
    m_db.addColumnIfMissing(QStringLiteral("personal_access_tokens"), QStringLiteral("scope"),
        QStringLiteral("TEXT NOT NULL DEFAULT 'full'"));
    m_db.execute(
        QStringLiteral("UPDATE personal_access_tokens SET expires_at = ? WHERE expires_at IS NULL"),
        storedTime(now().addSecs(m_tokenLifetimeSecs)));
    // Addresses are looked up by their folded key. COLLATE NOCASE folds ASCII letters only, so
    // accounts written before the key keep their address as typed and get the key here.
    m_db.addColumnIfMissing(
        QStringLiteral("users"), QStringLiteral("email_key"), QStringLiteral("TEXT"));
    std::vector<std::pair<qint64, QString>> unkeyed;
    auto rows
        = m_db.statement(QStringLiteral("SELECT id, email FROM users WHERE email_key IS NULL"));
    while (rows.step())
        unkeyed.emplace_back(rows.columnInt64(0), rows.columnText(1));
    rows = {};
    for (const auto& [id, email] : unkeyed)
        m_db.execute(
            QStringLiteral("UPDATE users SET email_key = ? WHERE id = ?"), emailKey(email), id);
    m_db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS users_email_key ON users(email_key)"));
}

QString ServiceStore::emailKey(const QString& email)
{
    return email.trimmed().toCaseFolded().normalized(QString::NormalizationForm_C);
}

UserRecord ServiceStore::createAccount(const NewAccount& account)
{
    const QDateTime createdAt = now();
    m_db.execute(
        QStringLiteral("INSERT INTO users (first_name, last_name, email, email_key, avatar, "
                       "is_admin, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        account.firstName, account.lastName, account.email, emailKey(account.email), account.avatar,
        account.isAdmin, storedTime(createdAt));
    return UserRecord {
        .id = m_db.lastInsertRowId(),
        .firstName = account.firstName,
        .lastName = account.lastName,
        .email = account.email,
        .avatar = account.avatar,
        .isAdmin = account.isAdmin,
        .createdAt = parsedTime(storedTime(createdAt)),
    };
}

std::optional<UserRecord> ServiceStore::findUser(qint64 userId)
{
    auto row = m_db.statement(
        QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(userColumns), userId);
    if (!row.step())
        return std::nullopt;
    return readUser(row);
}

std::optional<UserRecord> ServiceStore::findUserByEmail(const QString& email)
{
    auto row = m_db.statement(
        QStringLiteral("SELECT %1 FROM users WHERE email_key = ? ORDER BY id LIMIT 1")
            .arg(userColumns),
        emailKey(email));
    if (!row.step())
        return std::nullopt;
    return readUser(row);
}

QByteArray ServiceStore::hashToken(QStringView plainText)
{
    // Every request that presents a token is hashed: the digest is made on the stack and
    // written out as hex at once, without a hash object or a second copy.
    // The library asks to be set up once before use; later calls return at once.
    [[maybe_unused]] static const int sodiumReady = sodium_init();
    const QByteArray utf8 = plainText.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(utf8.constData()),
        static_cast<unsigned long long>(utf8.size()));
    static constexpr char hexDigits[] = "0123456789abcdef";
    QByteArray hex(2 * qsizetype(sizeof digest), Qt::Uninitialized);
    char* out = hex.data();
    for (const unsigned char byte : digest) {
        *out++ = hexDigits[byte >> 4];
        *out++ = hexDigits[byte & 0xf];
    }
    return hex;
}

IssuedToken ServiceStore::issueToken(qint64 userId, const QString& name)
{
    const QString token = randomToken();
    const QDateTime issuedAt = now();
    // Tokens nobody presented again would otherwise pile up for good.
    m_db.execute(QStringLiteral("DELETE FROM personal_access_tokens WHERE expires_at <= ?"),
        storedTime(issuedAt));
    m_db.execute(QStringLiteral("INSERT INTO personal_access_tokens (user_id, name, token_hash, "
                                "created_at, expires_at) VALUES (?, ?, ?, ?, ?)"),
        userId, name, QString::fromLatin1(hashToken(token)), storedTime(issuedAt),
        storedTime(issuedAt.addSecs(m_tokenLifetimeSecs)));
    if (m_tokenIssued)
        m_tokenIssued(token);
    return IssuedToken {.id = m_db.lastInsertRowId(), .plainText = token};
}

QList<QByteArray> ServiceStore::newestTokenHashes(int limit)
{
    QList<QByteArray> hashes;
    for (auto stored = m_db.statement(
             QStringLiteral(
                 "SELECT token_hash FROM personal_access_tokens ORDER BY id DESC LIMIT ?"),
             limit);
         stored.step();)
        hashes.append(stored.columnText(0).toLatin1());
    return hashes;
}

std::optional<TokenOwner> ServiceStore::findToken(QStringView plainText)
{
    if (plainText.isEmpty())
        return std::nullopt;
    const QByteArray hash = hashToken(plainText);
    KnownToken token;
    if (const auto known = m_knownTokens.constFind(hash); known != m_knownTokens.constEnd()) {
        token = *known;
    } else {
        // Looking up by hash means the comparison never runs over the secret itself.
        auto row = m_db.statement(
            QStringLiteral("SELECT t.id, t.user_id, t.expires_at, u.is_admin, u.is_blocked, "
                           "t.scope FROM personal_access_tokens t JOIN users u ON u.id = t.user_id "
                           "WHERE t.token_hash = ?"),
            QString::fromLatin1(hash));
        if (!row.step())
            return std::nullopt;
        token.owner = TokenOwner {.tokenId = row.columnInt64(0),
            .userId = row.columnInt64(1),
            .isAdmin = row.columnInt64(3) != 0,
            .isBlocked = row.columnInt64(4) != 0,
            .followOnly = row.columnText(5) == QLatin1String(followTokenScope)};
        token.expiresAt = parsedTime(row.columnText(2));
    }

    const QDateTime current = now();
    if (!token.expiresAt.isValid() || token.expiresAt <= current) {
        revokeToken(token.owner.tokenId);
        forgetToken(token.owner.tokenId);
        return std::nullopt;
    }
    // Sliding expiry; a shortened lifetime setting also shortens the tokens already out.
    const QDateTime renewed = current.addSecs(m_tokenLifetimeSecs);
    if (std::abs(token.expiresAt.secsTo(renewed)) >= tokenRenewalStepSecs) {
        m_db.execute(
            QStringLiteral("UPDATE personal_access_tokens SET expires_at = ? WHERE id = ?"),
            storedTime(renewed), token.owner.tokenId);
        // As stored: to the millisecond.
        token.expiresAt = parsedTime(storedTime(renewed));
    }
    // Remembered only now: the update above forgets what was known of the token.
    if (!m_tokenHashes.contains(token.owner.tokenId)) {
        m_knownTokens.insert(hash, token);
        m_tokenHashes.insert(token.owner.tokenId, hash);
    }
    return token.owner;
}

std::optional<QDateTime> ServiceStore::tokenExpiry(qint64 tokenId)
{
    auto row = m_db.statement(
        QStringLiteral("SELECT expires_at FROM personal_access_tokens WHERE id = ?"), tokenId);
    if (!row.step())
        return std::nullopt;
    return parsedTime(row.columnText(0));
}

bool ServiceStore::revokeToken(qint64 tokenId)
{
    return m_db.execute(QStringLiteral("DELETE FROM personal_access_tokens WHERE id = ?"), tokenId)
        > 0;
}

} // namespace service
