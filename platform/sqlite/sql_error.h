#pragma once

#include <QString>
#include <stdexcept>

struct sqlite3;

// A failed database operation: the SQLite message and result code, plus the statement it came
// from when there was one. The statement is ours (values are always bound), so it is safe to
// show in a log.
class SqlError : public std::runtime_error {
public:
    SqlError(int code, const QString& message, const QString& sql = {});

    // The error of a call on `db` that returned `resultCode`, with the connection's message.
    static SqlError fromConnection(sqlite3* db, int resultCode, const QString& sql = {});

    // Primary result code (SQLITE_CONSTRAINT, SQLITE_CANTOPEN, ...).
    int code() const noexcept { return m_code & 0xff; }
    // Extended result code (SQLITE_CONSTRAINT_UNIQUE, ...); equals code() when there is none.
    int extendedCode() const noexcept { return m_code; }
    // A UNIQUE, NOT NULL, CHECK or foreign key rule refused the change.
    bool isConstraintViolation() const noexcept;
    const QString& message() const noexcept { return m_message; }
    const QString& sql() const noexcept { return m_sql; }

private:
    int m_code;
    QString m_message;
    QString m_sql;
};
