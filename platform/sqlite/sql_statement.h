#pragma once

#include "sqlite_handle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

using SqlRows = QList<QVariantMap>;

// A prepared statement kept by its connection for the next use of the same SQL.
struct SqlCachedStatement {
    SqliteStatementHandle statement;
    quint64 lastUse = 0;
    bool inUse = false;
    // Set when the connection closed while the statement was still in use: its last user
    // finalises it.
    bool orphaned = false;
};

// One prepared statement of a connection. Values are bound by position, never pasted into the
// text. It is read in one of two ways:
//
// - Run to its end with QVariant values (execute, query, queryRows, queryValue, forEachRow):
//     null (an invalid QVariant or std::nullptr_t) -> NULL, bool and integral types -> INTEGER,
//     float and double -> REAL, QString and QChar -> TEXT, QByteArray -> BLOB.
//   Any other type is refused with an SqlError rather than guessed at. Columns come back as
//   qint64, double, QString, QByteArray or an invalid QVariant for NULL. Every such call binds,
//   steps to the end and resets, so none leaves the statement half read (an open read would keep
//   a transaction from committing).
// - Row by row with typed values (bind/bindAll, step, column*), for readers that build their
//   own rows; the statement stays where the caller left it until reset or gone.
//
// A statement lent from its connection's cache is reset and handed back when it goes, instead of
// being finalised. A statement must not outlive the connection that prepared it.
class SqlStatement {
public:
    SqlStatement() = default;
    SqlStatement(sqlite3* db, SqliteStatementHandle stmt, QString sql);
    SqlStatement(sqlite3* db, std::shared_ptr<SqlCachedStatement> cached, QString sql);
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();

    // --- run to the end --------------------------------------------------------------------
    void execute(const QVariantList& params = {});
    SqlRows query(const QVariantList& params = {});
    QList<QVariantList> queryRows(const QVariantList& params = {});
    // First column of the first row; an invalid QVariant when there is no row.
    QVariant queryValue(const QVariantList& params = {});
    // Calls `row` for each result row without collecting them (large reads).
    void forEachRow(
        const QVariantList& params, const std::function<void(const QVariantList&)>& row);

    // --- row by row --------------------------------------------------------------------------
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
    bool isBlob(int column) const;
    bool isInteger(int column) const;
    // The size in bytes of the value read as UTF-8 text (0 for NULL), without copying it.
    qsizetype columnTextBytes(int column) const;
    // The index of the result column of that name (ASCII, any case), or -1.
    int columnIndex(const char* name) const;

    const QString& sql() const noexcept { return m_sql; }
    int parameterCount() const;
    // Text that held only blanks or comments prepares to no statement; running it does nothing.
    bool isEmpty() const noexcept { return m_stmt == nullptr; }

private:
    friend class SqlConnection;
    template<typename OnRow> void runToEnd(const QVariantList& params, OnRow&& onRow);
    void bindValues(const QVariantList& params);
    QVariant columnValue(int column) const;
    void release();

    sqlite3* m_db = nullptr;
    // Set for a statement of its own; one lent from the cache is owned by its entry.
    SqliteStatementHandle m_owned;
    sqlite3_stmt* m_stmt = nullptr;
    std::shared_ptr<SqlCachedStatement> m_cached;
    QString m_sql;
};
