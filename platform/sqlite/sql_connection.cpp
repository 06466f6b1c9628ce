#include "sql_connection.h"

#include "platform/files/private_files.h"
#include "sql_error.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <sqlite3.h>
#include <utility>

namespace {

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

void onWatchedRowChanged(
    void* watch, int operation, const char* /*database*/, const char* table, sqlite3_int64 rowId)
{
    const auto* changes = static_cast<const SqlConnection::ChangeWatch*>(watch);
    const QByteArrayView name(table);
    if (changes->changed && changes->tables.contains(name))
        changes->changed(operation, name, rowId);
}

void onWatchRolledBack(void* watch)
{
    const auto* changes = static_cast<const SqlConnection::ChangeWatch*>(watch);
    if (changes->rolledBack)
        changes->rolledBack();
}

// Emptying a whole table is done without visiting its rows, and so without telling the update
// hook of them; asked this way, SQLite deletes the rows of a watched table one by one instead.
int authorizeWatchedDelete(
    void* watch, int action, const char* table, const char*, const char*, const char*)
{
    const auto* changes = static_cast<const SqlConnection::ChangeWatch*>(watch);
    if (action == SQLITE_DELETE && table && changes->tables.contains(QByteArrayView(table)))
        return SQLITE_IGNORE;
    return SQLITE_OK;
}

QString quotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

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

SqlConnection SqlConnection::openReadOnly(const QString& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteHandle handle(raw);
    if (rc != SQLITE_OK)
        throw SqlError::fromConnection(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    return SqlConnection(std::move(handle), path);
}

SqlConnection SqlConnection::openForeign(const QString& path, int maxValueBytes)
{
    // An absolute path never reads as a "file:" URI, whatever SQLite was built with.
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteHandle handle(raw);
    if (rc != SQLITE_OK)
        throw SqlError::fromConnection(raw, rc);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, maxValueBytes);
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(raw, 2000);
    const char* pragmas = "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
                          "PRAGMA query_only = ON;";
    if (const int code = sqlite3_exec(raw, pragmas, nullptr, nullptr, nullptr); code != SQLITE_OK)
        throw SqlError::fromConnection(raw, code);
    return SqlConnection(std::move(handle), path);
}

SqlConnection SqlConnection::openPrivate(const QString& path)
{
    const bool inMemory = path.isEmpty() || path == QLatin1String(":memory:");
    const QByteArray file = inMemory ? QByteArrayLiteral(":memory:") : path.toUtf8();
    // The file holds accounts and reports: made owner-only before SQLite creates it with the
    // umask's rights, and narrowed when an older version left it readable by others.
    if (!inMemory) {
        makePrivateFile(path);
        narrowSqliteCompanions(path);
    }
    // SQLite counts every allocation under a lock of its own unless told before its first use;
    // nothing here reads those counts, and each stored row makes a dozen allocations.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(
        file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Closes the handle even when opening failed.
    SqlConnection connection(SqliteHandle(db), inMemory ? QStringLiteral(":memory:") : path);
    if (code != SQLITE_OK) {
        const QString text
            = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
        throw SqlError(db ? sqlite3_extended_errcode(db) : code,
            QStringLiteral("cannot open %1: %2").arg(path, text));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    connection.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    return connection;
}

SqlConnection::SqlConnection(SqliteHandle handle, QString path)
    : m_db(std::move(handle))
    , m_path(std::move(path))
    , m_cacheThread(QThread::currentThread())
{
    static std::atomic<quint64> opened {0};
    m_serial = ++opened;
}

SqlConnection::SqlConnection(SqlConnection&& other) noexcept
    : m_db(std::move(other.m_db))
    , m_path(std::move(other.m_path))
    , m_serial(other.m_serial)
    , m_cacheThread(other.m_cacheThread)
    , m_cache(std::exchange(other.m_cache, {}))
    , m_uses(other.m_uses)
    , m_watch(std::move(other.m_watch))
{ }

SqlConnection& SqlConnection::operator=(SqlConnection&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::move(other.m_db);
        m_path = std::move(other.m_path);
        m_serial = other.m_serial;
        m_cacheThread = other.m_cacheThread;
        m_cache = std::exchange(other.m_cache, {});
        m_uses = other.m_uses;
        m_watch = std::move(other.m_watch);
    }
    return *this;
}

SqlConnection::~SqlConnection()
{
    close();
}

void SqlConnection::close()
{
    dropCachedStatements();
    // A statement still in use keeps the connection open until it is finalised; it tells
    // nobody of its changes meanwhile.
    if (m_db) {
        sqlite3_update_hook(m_db.get(), nullptr, nullptr);
        sqlite3_rollback_hook(m_db.get(), nullptr, nullptr);
        sqlite3_set_authorizer(m_db.get(), nullptr, nullptr);
    }
    m_db.reset();
    m_watch.reset();
}

void SqlConnection::dropCachedStatements()
{
    for (const std::shared_ptr<SqlCachedStatement>& entry : std::as_const(m_cache)) {
        if (entry->inUse)
            entry->orphaned = true;
        else
            entry->statement.reset();
    }
    m_cache.clear();
}

void SqlConnection::watchChanges(ChangeWatch watch)
{
    auto next = std::make_unique<ChangeWatch>(std::move(watch));
    sqlite3_update_hook(m_db.get(), onWatchedRowChanged, next.get());
    sqlite3_rollback_hook(m_db.get(), onWatchRolledBack, next.get());
    sqlite3_set_authorizer(m_db.get(), authorizeWatchedDelete, next.get());
    // Statements prepared before were authorised without the watch: prepared again on use.
    dropCachedStatements();
    m_watch = std::move(next);
}

SqlStatement SqlConnection::cached(const QString& sql)
{
    if (QThread::currentThread() != m_cacheThread)
        return prepare(sql);
    ++m_uses;
    if (const auto found = m_cache.constFind(sql); found != m_cache.constEnd()) {
        // In use: a caller still reads its rows, or runs the same SQL within them.
        if ((*found)->inUse)
            return prepare(sql);
        (*found)->lastUse = m_uses;
        return SqlStatement(handle(), *found, sql);
    }
    SqlStatement fresh = prepare(sql);
    if (fresh.isEmpty())
        return fresh;
    if (std::size_t(m_cache.size()) >= kCacheCapacity) {
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (!(*it)->inUse && (oldest == m_cache.end() || (*it)->lastUse < (*oldest)->lastUse))
                oldest = it;
        }
        if (oldest == m_cache.end())
            return fresh;
        m_cache.erase(oldest); // not in use, so its entry finalises it here
    }
    // The cache takes the statement over from the fresh wrapper.
    auto entry = std::make_shared<SqlCachedStatement>();
    entry->statement = std::move(fresh.m_owned);
    fresh.m_stmt = nullptr;
    entry->lastUse = m_uses;
    m_cache.insert(sql, entry);
    return SqlStatement(handle(), std::move(entry), sql);
}

qint64 SqlConnection::execute(const QString& sql, const QVariantList& params)
{
    cached(sql).execute(params);
    return changes();
}

SqlRows SqlConnection::query(const QString& sql, const QVariantList& params)
{
    return cached(sql).query(params);
}

QList<QVariantList> SqlConnection::queryRows(const QString& sql, const QVariantList& params)
{
    return cached(sql).queryRows(params);
}

QVariant SqlConnection::queryValue(const QString& sql, const QVariantList& params)
{
    return cached(sql).queryValue(params);
}

void SqlConnection::executeBatch(const QString& sql, const QList<QVariantList>& rows)
{
    SqlStatement statement = cached(sql);
    for (const QVariantList& row : rows)
        statement.execute(row);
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

bool SqlConnection::hasColumn(const QString& table, const QString& column)
{
    SqlStatement found = statement(
        QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"), table, column);
    return found.step();
}

void SqlConnection::addColumnIfMissing(
    const QString& table, const QString& column, const QString& definition)
{
    if (hasColumn(table, column))
        return;
    executeScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                      .arg(quotedIdentifier(table), quotedIdentifier(column), definition));
}
