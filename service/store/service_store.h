#pragma once

#include "service/store/access_token.h"
#include "service/store/sqlite_database.h"
#include "service/store/user_record.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace service {

// The service's data: accounts and their access tokens. Each API area adds its own tables
// through database(), with CREATE TABLE IF NOT EXISTS when it registers its routes.
class ServiceStore {
public:
    using Clock = std::function<QDateTime()>;

    // An empty path keeps everything in memory. Throws SqliteError when the file cannot be used.
    explicit ServiceStore(const QString& path, Clock clock = {});

    SqliteDatabase& database() { return m_db; }
    QDateTime now() const;

    // Throws SqliteError (a constraint violation) when the e-mail address is taken.
    UserRecord createAccount(const NewAccount& account);
    std::optional<UserRecord> findUser(qint64 userId);
    std::optional<UserRecord> findUserByEmail(const QString& email);

    IssuedToken issueToken(qint64 userId, const QString& name = QStringLiteral("orlinde"));
    std::optional<TokenOwner> findToken(QStringView plainText);
    bool revokeToken(qint64 tokenId);

    static QByteArray hashToken(QStringView plainText);
    static constexpr int tokenLength = 48;

private:
    void createSchema();

    SqliteDatabase m_db;
    Clock m_clock;
};

} // namespace service
