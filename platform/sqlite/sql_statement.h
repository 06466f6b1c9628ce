#pragma once

#include "sqlite_handle.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

using SqlRows = QList<QVariantMap>;

// One prepared statement of a connection, kept for repeated use (a batch of updates, a lookup
// in a loop). Values are bound by position, never pasted into the text:
//   null (an invalid QVariant or std::nullptr_t) -> NULL, bool and integral types -> INTEGER,
//   float and double -> REAL, QString and QChar -> TEXT, QByteArray -> BLOB.
// Any other type is refused with an SqlError rather than guessed at. Columns come back as
// qint64, double, QString, QByteArray or an invalid QVariant for NULL.
//
// Every call binds, steps to the end and resets, so no call leaves the statement half read
// (an open read would keep a transaction from committing). A statement must not outlive the
// connection that prepared it.
class SqlStatement {
public:
    SqlStatement() = default;
    SqlStatement(sqlite3* db, SqliteStatementHandle stmt, QString sql);

    SqlStatement(SqlStatement&&) noexcept = default;
    SqlStatement& operator=(SqlStatement&&) noexcept = default;

    void execute(const QVariantList& params = {});
    SqlRows query(const QVariantList& params = {});
    QList<QVariantList> queryRows(const QVariantList& params = {});
    // First column of the first row; an invalid QVariant when there is no row.
    QVariant queryValue(const QVariantList& params = {});
    // Calls `row` for each result row without collecting them (large reads).
    void forEachRow(
        const QVariantList& params, const std::function<void(const QVariantList&)>& row);

    const QString& sql() const noexcept { return m_sql; }
    int parameterCount() const;
    // Text that held only blanks or comments prepares to no statement; running it does nothing.
    bool isEmpty() const noexcept { return !m_stmt; }

private:
    template<typename OnRow> void run(const QVariantList& params, OnRow&& onRow);
    void bind(const QVariantList& params);
    QVariant columnValue(int column) const;

    sqlite3* m_db = nullptr;
    SqliteStatementHandle m_stmt;
    QString m_sql;
};
