/*
 * Opens an SQLite connection and lends out prepared statements that are bound by position, stepped
 * row by row and read with typed columns. Most SQL goes through a cache: the wrapper a caller
 * receives marks its entry as in use, and when it goes it resets the statement for the next
 * caller. Closing the connection or replacing the watch empties that cache, and entries still in
 * use are then finalised by their wrappers. Failed SQLite calls surface as SqlError, with text
 * read from the connection before another call can replace it. A watch object on the heap receives
 * row changes and rollbacks through SQLite's hooks.
 */
#include "platform/sqlite/sqlite_database.h"

#include "platform/files/private_files.h"

#include <QThread>
#include <sqlite3.h>
#include <utility>

namespace {

QString sqliteErrorText(sqlite3* db, int code)
{
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(code));
}

[[noreturn]] void failSqliteCall(sqlite3* db, int code, const QString& what)
{
    throw SqlError(db ? sqlite3_extended_errcode(db) : code,
        what + QStringLiteral(": ") + sqliteErrorText(db, code));
}

void onRowChanged(
    void* watch, int operation, const char* /*database*/, const char* table, sqlite3_int64 rowId)
{
    const auto* changes = static_cast<const SqliteDatabase::ChangeWatch*>(watch);
    // The view points at SQLite's own text and holds only during this call. Names are compared
    // byte for byte, case included. The callback runs in the middle of a statement, so it must not
    // run SQL on this connection.
    const QByteArrayView name(table);
    if (changes->changed && changes->tables.contains(name))
        changes->changed(operation, name, rowId);
}

void onRolledBack(void* watch)
{
    const auto* changes = static_cast<const SqliteDatabase::ChangeWatch*>(watch);
    if (changes->rolledBack)
        changes->rolledBack();
}

// Emptying a whole table is done without visiting its rows, and so without telling the update
// hook of them; asked this way, SQLite deletes the rows of a watched table one by one instead.
int authorizeWatchedDelete(
    void* watch, int action, const char* table, const char*, const char*, const char*)
{
    const auto* changes = static_cast<const SqliteDatabase::ChangeWatch*>(watch);
    if (action == SQLITE_DELETE && table && changes->tables.contains(QByteArrayView(table)))
        return SQLITE_IGNORE;
    return SQLITE_OK;
}

QString quotedIdentifier(const QString& name)
{
    // Doubles the quotes inside the name before wrapping it, so a"b becomes "a""b" and stays one
    // identifier.
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// --- SqliteStatement ---------------------------------------------------------------------------

SqliteStatement::SqliteStatement(std::shared_ptr<SqliteCachedStatement> cached)
    : m_statement(cached->statement.get())
    , m_cached(std::move(cached))
{
    // From here until release(), cached() gives other callers of the same SQL a statement of their
    // own, so two readers cannot move one cursor.
    m_cached->inUse = true;
}

// The source ends up with no statement and no entry, so its destructor neither finalises nor
// resets what moved here.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_owned(std::move(other.m_owned))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_cached(std::move(other.m_cached))
{ }

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        // Hands back the old statement first; without this its cache entry would stay marked in
        // use and could be neither reused nor evicted.
        release();
        m_owned = std::move(other.m_owned);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_cached = std::move(other.m_cached);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    release();
}

void SqliteStatement::release()
{
    if (!m_cached) {
        m_owned.reset();
    } else if (m_cached->orphaned) {
        // The cache has already let go of this entry, so nobody would reuse the statement; it is
        // finalised instead of reset.
        m_cached->statement.reset();
    } else {
        // Ends the statement's read or write and frees its bound texts for the next user.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        m_cached->inUse = false;
    }
    m_statement = nullptr;
    m_cached.reset();
}

static void checkSqliteBind(sqlite3_stmt* statement, int code)
{
    // A parameter index below 1 or past the last one ends here, and so does binding after step()
    // without a reset() between.
    if (code != SQLITE_OK)
        failSqliteCall(sqlite3_db_handle(statement), code, QStringLiteral("bind"));
}

void SqliteStatement::bind(int index, std::nullptr_t)
{
    checkSqliteBind(m_statement, sqlite3_bind_null(m_statement, index));
}

void SqliteStatement::bind(int index, qint64 value)
{
    checkSqliteBind(m_statement, sqlite3_bind_int64(m_statement, index, value));
}

void SqliteStatement::bind(int index, double value)
{
    checkSqliteBind(m_statement, sqlite3_bind_double(m_statement, index, value));
}

void SqliteStatement::bind(int index, const QString& value)
{
    // The UTF-8 buffer dies on return, so SQLITE_TRANSIENT makes SQLite take its own copy. A null
    // QString is stored as empty text; NULL needs nullptr or an empty optional.
    const QByteArray utf8 = value.toUtf8();
    checkSqliteBind(m_statement,
        sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqliteStatement::bind(int index, const QByteArray& blob)
{
    checkSqliteBind(m_statement,
        sqlite3_bind_blob64(
            m_statement, index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    failSqliteCall(sqlite3_db_handle(m_statement), code, QStringLiteral("step"));
}

void SqliteStatement::run()
{
    while (step()) { }
}

void SqliteStatement::reset()
{
    // The result is ignored because it only repeats an error that step() has already thrown.
    // Bindings go too, so parameters left unbound before the next run read as NULL.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString SqliteStatement::columnText(int column) const
{
    // The text is fetched before its length: the first call may convert the value to UTF-8, and
    // the second then counts the converted bytes. NULL gives a null pointer and length 0, hence an
    // empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> SqliteStatement::columnOptionalText(int column) const
{
    // The type is asked before the text is read, since SQLite leaves the reported type undefined
    // after a conversion.
    if (isNull(column))
        return std::nullopt;
    return columnText(column);
}

QByteArray SqliteStatement::columnBlob(int column) const
{
    // NULL and a zero-length blob both come back as an empty array; isNull() tells them apart.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

// --- SqliteDatabase ----------------------------------------------------------------------------

SqliteDatabase SqliteDatabase::open(const QString& path)
{
    // An empty name would make SQLite open a temporary database on disk, so it is turned into
    // ":memory:" too.
    const bool inMemory = path.isEmpty() || path == QLatin1String(":memory:");
    const QByteArray file = inMemory ? QByteArrayLiteral(":memory:") : path.toUtf8();
    // The file holds accounts and reports: made owner-only before SQLite creates it with the
    // umask's rights, and narrowed when an older service left it readable by others.
    if (!inMemory) {
        makePrivateFile(path);
        narrowSqliteCompanions(path);
    }
    // SQLite counts every allocation under a lock of its own unless told before its first use;
    // nothing here reads those counts, and each stored row makes a dozen allocations.
    static const bool configured = [] {
        // This applies to the whole process and only takes effect before SQLite is initialised.
        // The static runs it once, even when several threads open databases together.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(
        file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDatabase database {SqliteHandle(db)}; // closes the handle even when opening failed
    // The message is read while the local database object still owns the handle; unwinding then
    // closes it.
    if (code != SQLITE_OK)
        failSqliteCall(db, code, QStringLiteral("cannot open %1").arg(path));
    sqlite3_extended_result_codes(db, 1);
    // A lock held by another connection is waited for up to 5000 ms before the call fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    database.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    return database;
}

SqliteDatabase::SqliteDatabase(SqliteHandle db)
    : m_db(std::move(db))
    , m_cacheThread(QThread::currentThread())
{ }

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : m_db(std::move(other.m_db))
    , m_cacheThread(other.m_cacheThread)
    , m_cache(std::exchange(other.m_cache, {}))
    , m_uses(other.m_uses)
    , m_watch(std::move(other.m_watch))
{ }

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::move(other.m_db);
        m_cacheThread = other.m_cacheThread;
        // Leaves the source an empty cache, so closing it later cannot finalise or orphan the
        // entries now held here.
        m_cache = std::exchange(other.m_cache, {});
        m_uses = other.m_uses;
        m_watch = std::move(other.m_watch);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close()
{
    dropCachedStatements();
    // A statement still in use keeps the connection open until it is finalised; it tells
    // nobody of its changes meanwhile.
    if (m_db) {
        // The hooks hold a raw pointer to the watch, so they are removed while the handle is still
        // valid and before m_watch is freed below.
        sqlite3_update_hook(m_db.get(), nullptr, nullptr);
        sqlite3_rollback_hook(m_db.get(), nullptr, nullptr);
        sqlite3_set_authorizer(m_db.get(), nullptr, nullptr);
    }
    m_db.reset();
    m_watch.reset();
}

void SqliteDatabase::dropCachedStatements()
{
    for (const std::shared_ptr<SqliteCachedStatement>& cached : std::as_const(m_cache)) {
        if (cached->inUse)
            cached->orphaned = true;
        else
            cached->statement.reset();
    }
    m_cache.clear();
}

void SqliteDatabase::watchChanges(ChangeWatch watch)
{
    auto next = std::make_unique<ChangeWatch>(std::move(watch));
    // The hooks switch to the new watch while the old one is still alive; m_watch replaces it
    // last, so SQLite is not left pointing at freed memory.
    sqlite3_update_hook(m_db.get(), onRowChanged, next.get());
    sqlite3_rollback_hook(m_db.get(), onRolledBack, next.get());
    sqlite3_set_authorizer(m_db.get(), authorizeWatchedDelete, next.get());
    // Statements prepared before were authorised without the watch: prepared again on use.
    dropCachedStatements();
    m_watch = std::move(next);
}

void SqliteDatabase::exec(const QString& sql)
{
    char* message = nullptr;
    // Execution stops at the first failing statement. Those before it keep their effect unless a
    // surrounding transaction is rolled back.
    const int code = sqlite3_exec(m_db.get(), sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const QString text
            = message ? QString::fromUtf8(message) : sqliteErrorText(m_db.get(), code);
        sqlite3_free(message);
        throw SqlError(sqlite3_extended_errcode(m_db.get()), QStringLiteral("exec: ") + text);
    }
}

SqliteStatement SqliteDatabase::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in the text is compiled, as the pointer to the remainder is not
    // requested.
    const int code
        = sqlite3_prepare_v2(m_db.get(), utf8.constData(), int(utf8.size()), &statement, nullptr);
    SqliteStatement wrapped {SqliteStatementHandle(statement)};
    if (code != SQLITE_OK)
        failSqliteCall(m_db.get(), code, QStringLiteral("prepare"));
    return wrapped;
}

SqliteStatement SqliteDatabase::cached(const QString& sql)
{
    // The cache and its use counter have no lock, so other threads leave here before touching
    // either.
    if (QThread::currentThread() != m_cacheThread)
        return prepare(sql);
    ++m_uses;
    if (const auto found = m_cache.constFind(sql); found != m_cache.constEnd()) {
        // In use: a caller still reads its rows, or runs the same SQL within them.
        if ((*found)->inUse)
            return prepare(sql);
        (*found)->lastUse = m_uses;
        return SqliteStatement(*found);
    }
    // Prepared before making room, so SQL that fails to compile does not cost another statement
    // its place.
    SqliteStatement fresh = prepare(sql);
    if (std::size_t(m_cache.size()) >= kCacheCapacity) {
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            // Picks the smallest lastUse among idle entries: with 5 in use and 7 and 9 idle, 7
            // goes. If all are in use, the new statement is returned uncached.
            if (!(*it)->inUse && (oldest == m_cache.end() || (*it)->lastUse < (*oldest)->lastUse))
                oldest = it;
        }
        if (oldest == m_cache.end())
            return fresh;
        m_cache.erase(oldest); // not in use, so its entry finalises it here
    }
    // The cache takes the statement over from the fresh wrapper.
    auto entry = std::make_shared<SqliteCachedStatement>();
    entry->statement = std::move(fresh.m_owned);
    fresh.m_statement = nullptr;
    entry->lastUse = m_uses;
    m_cache.insert(sql, entry);
    return SqliteStatement(std::move(entry));
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db.get());
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(m_db.get());
}

bool SqliteDatabase::hasColumn(const QString& table, const QString& column)
{
    auto statement
        = query(QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"), table, column);
    return statement.step();
}

void SqliteDatabase::addColumnIfMissing(
    const QString& table, const QString& column, const QString& definition)
{
    if (hasColumn(table, column))
        return;
    // The definition is pasted in as SQL, unlike the quoted names: reports, note and TEXT give
    // ALTER TABLE "reports" ADD COLUMN "note" TEXT.
    exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
             .arg(quotedIdentifier(table), quotedIdentifier(column), definition));
}

// --- SqliteTransaction -------------------------------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteDatabase& db)
    : m_db(db)
{
    // Takes the write lock at once rather than at the first write. If this throws, as it does
    // inside an open transaction, the destructor does not run and the outer transaction is left
    // alone.
    m_db.query(QStringLiteral("BEGIN IMMEDIATE")).run();
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_open) {
        try {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } catch (const SqlError&) {
            // nothing left to undo: the statement that failed already ended the transaction
        }
    }
}

void SqliteTransaction::commit()
{
    m_db.query(QStringLiteral("COMMIT")).run();
    // Reached only after COMMIT succeeded; if it threw, m_open is still true and the destructor
    // rolls back.
    m_open = false;
}
