#include "sql_connection.h"

#include "sql_error.h"

#include <atomic>
#include <sqlite3.h>

namespace {

// Enough for every statement a database's code runs over and over; rarer ones are prepared
// again when they come round.
constexpr std::size_t kStatementCacheSize = 64;

SqlStatement prepareOne(sqlite3* db, const QString& sql, unsigned int flags)
{
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), flags, &raw, &tail);
    SqliteStatementHandle stmt(raw);
    if (rc != SQLITE_OK)
        throw SqlError::fromConnection(db, rc, sql);

    // Anything but blanks and comments after the first statement would be silently dropped:
    // refuse it instead, a second statement in one call is a mistake.
    const char* end = utf8.constData() + utf8.size();
    if (tail && tail < end) {
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v2(db, tail, int(end - tail), &extra, nullptr);
        SqliteStatementHandle extraHandle(extra);
        if (rc != SQLITE_OK || extra) {
            throw SqlError(SQLITE_MISUSE,
                QStringLiteral("one statement per call; use executeScript for several"), sql);
        }
    }
    return SqlStatement(db, std::move(stmt), sql);
}

} // namespace

// Takes a statement out of the cache for one call and puts it back afterwards, so a call made
// while another uses the same text (a callback that queries) prepares its own instead.
class SqlConnection::CachedStatement {
public:
    CachedStatement(SqlConnection& connection, const QString& sql)
        : m_connection(connection)
    {
        auto found = connection.m_statements.find(sql);
        if (found != connection.m_statements.end()) {
            m_statement = std::move(found->second);
            connection.m_statements.erase(found);
        } else {
            m_statement = prepareOne(connection.handle(), sql, SQLITE_PREPARE_PERSISTENT);
        }
    }
    ~CachedStatement()
    {
        auto& cache = m_connection.m_statements;
        if (cache.size() < kStatementCacheSize) {
            QString key = m_statement.sql();
            cache.try_emplace(std::move(key), std::move(m_statement));
        }
    }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    SqlStatement* operator->() { return &m_statement; }

private:
    SqlConnection& m_connection;
    SqlStatement m_statement;
};

SqlConnection SqlConnection::open(const QString& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteHandle handle(raw);
    if (rc != SQLITE_OK)
        throw SqlError::fromConnection(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    return SqlConnection(std::move(handle), path);
}

SqlConnection::SqlConnection(SqliteHandle handle, QString path)
    : m_db(std::move(handle))
    , m_path(std::move(path))
{
    static std::atomic<quint64> opened {0};
    m_serial = ++opened;
}

SqlConnection::~SqlConnection() = default;
SqlConnection::SqlConnection(SqlConnection&&) noexcept = default;
SqlConnection& SqlConnection::operator=(SqlConnection&&) noexcept = default;

void SqlConnection::execute(const QString& sql, const QVariantList& params)
{
    CachedStatement(*this, sql)->execute(params);
}

SqlRows SqlConnection::query(const QString& sql, const QVariantList& params)
{
    return CachedStatement(*this, sql)->query(params);
}

QList<QVariantList> SqlConnection::queryRows(const QString& sql, const QVariantList& params)
{
    return CachedStatement(*this, sql)->queryRows(params);
}

QVariant SqlConnection::queryValue(const QString& sql, const QVariantList& params)
{
    return CachedStatement(*this, sql)->queryValue(params);
}

void SqlConnection::executeBatch(const QString& sql, const QList<QVariantList>& rows)
{
    CachedStatement statement(*this, sql);
    for (const QVariantList& row : rows)
        statement->execute(row);
}

void SqlConnection::executeScript(const QString& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(handle(), sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text
            = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        int code = sqlite3_extended_errcode(handle());
        if ((code & 0xff) != (rc & 0xff))
            code = rc;
        throw SqlError(code, text, sql);
    }
}

SqlStatement SqlConnection::prepare(const QString& sql)
{
    return prepareOne(handle(), sql, SQLITE_PREPARE_PERSISTENT);
}

qint64 SqlConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(handle());
}

qint64 SqlConnection::changes() const
{
    return sqlite3_changes64(handle());
}

bool SqlConnection::inTransaction() const
{
    return sqlite3_get_autocommit(handle()) == 0;
}

int SqlConnection::userVersion()
{
    return queryValue(QStringLiteral("PRAGMA user_version")).toInt();
}

void SqlConnection::setUserVersion(int version)
{
    // A pragma takes no bound values; an int formatted by us is the one safe thing to splice.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}
