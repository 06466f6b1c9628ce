#pragma once

#include "platform/sqlite/sql_error.h"
#include "platform/sqlite/sqlite_handle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement kept by its database for the next use of the same SQL.
struct SqliteCachedStatement {
    SqliteStatementHandle statement;
    quint64 lastUse = 0;
    bool inUse = false;
    // Set when the database closed while the statement was still in use: its last user
    // finalises it.
    bool orphaned = false;
};

// One prepared statement read row by row with typed columns (where SqlStatement runs a statement
// to its end with QVariant values). Parameters are bound by position (1-based), never spliced
// into SQL. A statement lent from its database's cache is reset and handed back when it goes,
// instead of being finalised. Failures throw SqlError.
class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(SqliteStatementHandle statement)
        : m_owned(std::move(statement))
        , m_statement(m_owned.get())
    { }
    explicit SqliteStatement(std::shared_ptr<SqliteCachedStatement> cached);
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    void bind(int index, std::nullptr_t);
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, qint64(value)); }
    void bind(int index, bool value) { bind(index, qint64(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, const QString& value);
    void bind(int index, const char* value) { bind(index, QString::fromUtf8(value)); }
    void bind(int index, const QByteArray& blob);
    template<typename T> void bind(int index, const std::optional<T>& value)
    {
        if (value)
            bind(index, *value);
        else
            bind(index, nullptr);
    }

    template<typename... Args> void bindAll(const Args&... args)
    {
        int index = 1;
        (bind(index++, args), ...);
    }

    // True while a result row is ready; false once the statement has run to its end.
    bool step();
    // Runs the statement to its end, for statements whose rows nobody reads.
    void run();
    void reset();

    bool isNull(int column) const;
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    std::optional<QString> columnOptionalText(int column) const;
    QByteArray columnBlob(int column) const;

private:
    friend class SqliteDatabase;
    void release();

    // Set for a statement of its own; one lent from the cache is owned by its entry.
    SqliteStatementHandle m_owned;
    sqlite3_stmt* m_statement = nullptr;
    std::shared_ptr<SqliteCachedStatement> m_cached;
};

// A connection read row by row: the local service's store (its data file, or memory for tests).
// The program's databases use SqlConnection on their worker instead; both hold their handles in
// SqliteHandle and SqliteStatementHandle and report failures as SqlError.
class SqliteDatabase {
public:
    // An empty path or ":memory:" opens a private database in memory.
    static SqliteDatabase open(const QString& path);

    SqliteDatabase() = default;
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    bool isOpen() const { return bool(m_db); }
    sqlite3* handle() const { return m_db.get(); }

    // Runs one or more statements without parameters (schema, pragmas).
    void exec(const QString& sql);
    // A statement of its own, finalised when it goes.
    SqliteStatement prepare(const QString& sql);
    // The statement prepared for this SQL before, when it is not in use elsewhere; otherwise a
    // new one, kept for the next time. Reset and unbound again when the caller is done with it.
    // Only the thread that opened the database uses the cache: the others get statements of
    // their own, as a connection shared between threads needs no more bookkeeping than that.
    SqliteStatement cached(const QString& sql);
    int cachedStatementCount() const { return int(m_cache.size()); }

    template<typename... Args> SqliteStatement query(const QString& sql, const Args&... args)
    {
        SqliteStatement statement = cached(sql);
        statement.bindAll(args...);
        return statement;
    }

    // Runs one statement with the given parameters; returns the number of rows it changed.
    template<typename... Args> int execute(const QString& sql, const Args&... args)
    {
        query(sql, args...).run();
        return changes();
    }

    qint64 lastInsertRowId() const;
    int changes() const;
    bool hasColumn(const QString& table, const QString& column);
    // Areas that extend an existing table call this from their schema setup; ALTER TABLE has
    // no IF NOT EXISTS of its own.
    void addColumnIfMissing(const QString& table, const QString& column, const QString& definition);

    // Told of every row this connection inserts, updates or deletes in one of `tables`
    // (SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE and the row's id), on the thread that
    // changed it, and of every rollback, after which anything read meanwhile may be gone.
    // For keeping copies of rows in memory; replaces the watch set before.
    struct ChangeWatch {
        QList<QByteArray> tables;
        std::function<void(int operation, QByteArrayView table, qint64 rowId)> changed;
        std::function<void()> rolledBack;
    };
    void watchChanges(ChangeWatch watch);

private:
    explicit SqliteDatabase(SqliteHandle db);
    void close();
    // Finalises the cached statements not in use; one in use is finalised when it is done.
    void dropCachedStatements();

    // Enough for every statement the service runs often; one-off SQL pushes out the statement
    // used least recently.
    static constexpr std::size_t kCacheCapacity = 96;

    SqliteHandle m_db;
    const void* m_cacheThread = nullptr;
    QHash<QString, std::shared_ptr<SqliteCachedStatement>> m_cache;
    quint64 m_uses = 0;
    // On the heap, so that SQLite's pointer to it survives moving the database.
    std::unique_ptr<ChangeWatch> m_watch;
};

// BEGIN IMMEDIATE on construction; rolls back unless commit() ran.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    void commit();

private:
    SqliteDatabase& m_db;
    bool m_open = true;
};
