#pragma once

#include "sql_error.h"
#include "sql_statement.h"
#include "sql_transaction.h"
#include "sqlite_handle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

// One SQLite connection, used on the thread that opened it (the database worker for the
// program's databases, the service's own threads for its store). Every call throws SqlError on
// failure.
//
// execute/query/queryRows/queryValue run exactly one statement with bound values to its end;
// statement(sql, values...) hands out the statement for reading row by row. Both take their
// prepared statements from one cache, so running the same SQL in a loop costs no re-preparing.
class SqlConnection {
public:
    // Opens (creating when missing) the file at `path`; ":memory:" opens a private in-memory
    // database. The parent folder must exist.
    static SqlConnection open(const QString& path);
    // The same for a file that holds accounts and reports: made owner-only before SQLite creates
    // it, waiting up to five seconds for another writer, with foreign keys on. An empty path
    // opens a private database in memory.
    static SqlConnection openPrivate(const QString& path);
    // An existing file for reading only, never created; waits up to five seconds for a writer.
    static SqlConnection openReadOnly(const QString& path);
    // A file another program wrote, for reading only. It may be damaged or hostile, so SQLite
    // runs defensively: no writes (not even a checkpoint of its log on close), no trusted
    // schema, no triggers or views, no attached files, checked cells, no memory mapping and no
    // value larger than `maxValueBytes`. The file must exist; it is never created.
    static SqlConnection openForeign(const QString& path, int maxValueBytes);

    SqlConnection() = default;
    SqlConnection(SqliteHandle handle, QString path);
    ~SqlConnection();

    SqlConnection(SqlConnection&& other) noexcept;
    SqlConnection& operator=(SqlConnection&& other) noexcept;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    bool isOpen() const noexcept { return bool(m_db); }

    // Returns the number of rows the statement changed.
    qint64 execute(const QString& sql, const QVariantList& params = {});
    SqlRows query(const QString& sql, const QVariantList& params = {});
    QList<QVariantList> queryRows(const QString& sql, const QVariantList& params = {});
    QVariant queryValue(const QString& sql, const QVariantList& params = {});

    // One statement with typed values bound, ready to step through row by row.
    template<typename... Args> SqlStatement statement(const QString& sql, const Args&... args)
    {
        SqlStatement prepared = cached(sql);
        prepared.bindAll(args...);
        return prepared;
    }
    // Runs one statement with typed values to its end; returns the number of rows it changed.
    template<typename... Args> int execute(const QString& sql, const Args&... args)
    {
        statement(sql, args...).run();
        return int(changes());
    }

    // One statement run once per entry of `rows`, through one prepared statement. Wrap it in a
    // transaction to write the batch at once.
    void executeBatch(const QString& sql, const QList<QVariantList>& rows);
    // Several statements separated by ";" with no values (schema scripts).
    void executeScript(const QString& sql);
    // A statement of one's own for repeated use; it must not outlive this connection.
    SqlStatement prepare(const QString& sql);
    // The statement prepared for this SQL before, when it is not in use elsewhere; otherwise a
    // new one, kept for the next time. Reset and unbound again when the caller is done with it.
    // Only the thread that opened the connection uses the cache: the others get statements of
    // their own, as a connection shared between threads needs no more bookkeeping than that.
    SqlStatement cached(const QString& sql);
    int cachedStatementCount() const { return int(m_cache.size()); }

    qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    qint64 changes() const;
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int version);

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

    // Runs fn(*this) inside SqlTransaction and returns its result; an exception rolls back and
    // travels on.
    template<typename Fn>
    auto transaction(Fn&& fn, TransactionMode mode = TransactionMode::immediate)
        -> std::invoke_result_t<Fn&, SqlConnection&>;

    const QString& path() const noexcept { return m_path; }
    sqlite3* handle() const noexcept { return m_db.get(); }
    // Unique among the connections this process opened, so a state read from one is never
    // taken for a state of another opened later at the same address.
    quint64 serial() const noexcept { return m_serial; }

private:
    void close();
    // Finalises the cached statements not in use; one in use is finalised when it is done.
    void dropCachedStatements();

    // Enough for every statement a database's code runs over and over; one-off SQL pushes out
    // the statement used least recently.
    static constexpr std::size_t kCacheCapacity = 96;

    SqliteHandle m_db;
    QString m_path;
    quint64 m_serial = 0;
    const void* m_cacheThread = nullptr;
    QHash<QString, std::shared_ptr<SqlCachedStatement>> m_cache;
    quint64 m_uses = 0;
    // On the heap, so that SQLite's pointer to it survives moving the connection.
    std::unique_ptr<ChangeWatch> m_watch;
};

template<typename Fn>
auto SqlConnection::transaction(Fn&& fn, TransactionMode mode)
    -> std::invoke_result_t<Fn&, SqlConnection&>
{
    using Result = std::invoke_result_t<Fn&, SqlConnection&>;
    SqlTransaction tx(*this, mode);
    if constexpr (std::is_void_v<Result>) {
        fn(*this);
        tx.commit();
    } else {
        Result result = fn(*this);
        tx.commit();
        return result;
    }
}
