#include "sql_error.h"

#include <sqlite3.h>

SqlError::SqlError(int code, const QString& message, const QString& sql)
    : std::runtime_error(
        QStringLiteral("%1 (code %2)").arg(message, QString::number(code)).toStdString())
    , m_code(code)
    , m_message(message)
    , m_sql(sql)
{ }

SqlError SqlError::fromConnection(sqlite3* db, int resultCode, const QString& sql)
{
    if (!db)
        return SqlError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)), sql);
    // The connection keeps the last error only; when it belongs to another call, the code we
    // were handed is the truth and its generic text is all there is to say.
    const int extended = sqlite3_extended_errcode(db);
    if ((extended & 0xff) != (resultCode & 0xff))
        return SqlError(resultCode, QString::fromUtf8(sqlite3_errstr(resultCode)), sql);
    return SqlError(extended, QString::fromUtf8(sqlite3_errmsg(db)), sql);
}

bool SqlError::isConstraintViolation() const noexcept
{
    return code() == SQLITE_CONSTRAINT;
}
