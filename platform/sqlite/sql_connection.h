#pragma once

#include "sql_statement.h"
#include "sql_transaction.h"
#include "sqlite_handle.h"

#include <QString>
#include <type_traits>
#include <unordered_map>

// One SQLite connection, used synchronously on the thread that owns it (the database worker
// for the program's databases). Every call throws SqlError on failure.
//
// execute/query/queryRows/queryValue run exactly one statement with bound values; their
// prepared statements are kept and reused, so calling them in a loop costs no re-preparing.
class SqlConnection {
public:
    // Opens (creating when missing) the file at `path`; ":memory:" opens a private in-memory
    // database. The parent folder must exist.
    static SqlConnection open(const QString& path);

    SqlConnection(SqliteHandle handle, QString path);
    ~SqlConnection();

    SqlConnection(SqlConnection&&) noexcept;
    SqlConnection& operator=(SqlConnection&&) noexcept;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void execute(const QString& sql, const QVariantList& params = {});
    SqlRows query(const QString& sql, const QVariantList& params = {});
    QList<QVariantList> queryRows(const QString& sql, const QVariantList& params = {});
    QVariant queryValue(const QString& sql, const QVariantList& params = {});

    // One statement run once per entry of `rows`, through one prepared statement. Wrap it in a
    // transaction to write the batch at once.
    void executeBatch(const QString& sql, const QList<QVariantList>& rows);
    // Several statements separated by ";" with no values (schema scripts).
    void executeScript(const QString& sql);
    // A statement of one's own for repeated use; it must not outlive this connection.
    SqlStatement prepare(const QString& sql);

    qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    qint64 changes() const;
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int version);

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
    class CachedStatement;
    friend class CachedStatement;

    SqliteHandle m_db;
    QString m_path;
    quint64 m_serial = 0;
    // Declared after the handle so statements are finalised before the connection closes.
    std::unordered_map<QString, SqlStatement> m_statements;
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
