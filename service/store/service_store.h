#pragma once

#include "platform/sqlite/sql_connection.h"
#include "service/store/access_token.h"
#include "service/store/user_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace service {

// The service's data: accounts and their access tokens. Each API area adds its own tables
// through database(), with CREATE TABLE IF NOT EXISTS when it registers its routes.
class ServiceStore {
public:
    using Clock = std::function<QDateTime()>;

    // A bearer token lasts this long after its last use unless set otherwise.
    static constexpr qint64 defaultTokenLifetimeSecs = 30 * 24 * 3600;
    // Renewing on every request would write to the file on every request; a token is renewed
    // once this much of its lifetime has passed since the last renewal.
    static constexpr qint64 tokenRenewalStepSecs = 60;

    // An empty path keeps everything in memory. Throws SqlError when the file cannot be used.
    explicit ServiceStore(
        const QString& path, Clock clock = {}, qint64 tokenLifetimeSecs = defaultTokenLifetimeSecs);
    // The database tells the store of its changes by the store's address.
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    SqlConnection& database() { return m_db; }
    QDateTime now() const;

    // Throws SqlError (a constraint violation) when the e-mail address is taken.
    UserRecord createAccount(const NewAccount& account);
    std::optional<UserRecord> findUser(qint64 userId);
    // Any letter case of the address finds the account (see emailKey).
    std::optional<UserRecord> findUserByEmail(const QString& email);
    // What an e-mail address is stored and looked up by: trimmed, Unicode case folded and
    // composed, so "ÉMILE@ex.org" and "émile@EX.org" are one account.
    static QString emailKey(const QString& email);

    qint64 tokenLifetimeSecs() const { return m_tokenLifetimeSecs; }

    // A token expires `tokenLifetimeSecs` after it was last presented (a sliding expiry kept
    // with the token): finding it renews it, and finding an expired one deletes it.
    IssuedToken issueToken(qint64 userId, const QString& name = QStringLiteral("orlinde"));
    // Told of each token issued, before it is handed out.
    void setTokenIssuedObserver(std::function<void(QStringView plainText)> observer)
    {
        m_tokenIssued = std::move(observer);
    }
    std::optional<TokenOwner> findToken(QStringView plainText);
    // The hashes (hashToken) of the `limit` tokens issued last.
    QList<QByteArray> newestTokenHashes(int limit);
    // When the token stops working unless it is used before; nothing for an unknown id.
    std::optional<QDateTime> tokenExpiry(qint64 tokenId);
    bool revokeToken(qint64 tokenId);

    static QByteArray hashToken(QStringView plainText);
    static constexpr int tokenLength = 48;

    // Something worked out from one user's row alone (the reply that shows the user), kept in
    // memory until that row changes or goes, by any statement on this database.
    std::optional<QByteArray> userMemo(qint64 userId) const;
    void setUserMemo(qint64 userId, QByteArray value);

private:
    // A token presented before, as its rows read then; the expiry is still checked on each use.
    struct KnownToken {
        TokenOwner owner;
        QDateTime expiresAt;
    };

    void createSchema();
    void rowChanged(int operation, QByteArrayView table, qint64 rowId);
    void forgetUser(qint64 userId);
    void forgetToken(qint64 tokenId);
    void forgetEverything();

    SqlConnection m_db;
    Clock m_clock;
    qint64 m_tokenLifetimeSecs;
    // Every request presents a token and most show their user: read once, not for each one.
    // Dropped when their rows change (see SqlConnection::watchChanges).
    QHash<QByteArray, KnownToken> m_knownTokens; // by the token's hash
    QHash<qint64, QByteArray> m_tokenHashes; // token id -> its hash
    QHash<qint64, QByteArray> m_userMemos;
    std::function<void(QStringView plainText)> m_tokenIssued;
};

// Times are stored as UTC ISO 8601 text with milliseconds; an unreadable text is an invalid time.
QString storedTime(const QDateTime& time);
QDateTime parsedTime(const QString& text);

} // namespace service
