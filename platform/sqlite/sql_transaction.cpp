#include "sql_transaction.h"

#include "sql_connection.h"

#include <QtDebug>

namespace {

// Savepoints nest by name, most recent first, so one name serves every depth.
const QString kSavepoint = QStringLiteral("orlinde_nested");

QString beginStatement(TransactionMode mode)
{
    switch (mode) {
    case TransactionMode::deferred:
        return QStringLiteral("BEGIN DEFERRED");
    case TransactionMode::exclusive:
        return QStringLiteral("BEGIN EXCLUSIVE");
    case TransactionMode::immediate:
        break;
    }
    return QStringLiteral("BEGIN IMMEDIATE");
}

} // namespace

SqlTransaction::SqlTransaction(SqlConnection& connection, TransactionMode mode)
    : m_connection(connection)
    , m_nested(connection.inTransaction())
{
    m_connection.execute(
        m_nested ? QStringLiteral("SAVEPOINT ") + kSavepoint : beginStatement(mode));
    m_active = true;
}

SqlTransaction::~SqlTransaction()
{
    if (!m_active)
        return;
    try {
        rollback();
    } catch (const std::exception& error) {
        qWarning("[db] rollback failed: %s", error.what());
    }
}

void SqlTransaction::commit()
{
    if (!m_active)
        return;
    // A failed COMMIT (SQLITE_BUSY) leaves the transaction open; the destructor then rolls it
    // back, so nothing half-written survives.
    m_connection.execute(
        m_nested ? QStringLiteral("RELEASE ") + kSavepoint : QStringLiteral("COMMIT"));
    m_active = false;
}

void SqlTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_nested) {
        m_connection.execute(QStringLiteral("ROLLBACK TO ") + kSavepoint);
        m_connection.execute(QStringLiteral("RELEASE ") + kSavepoint);
        return;
    }
    // Some errors (SQLITE_FULL, SQLITE_IOERR, ...) end the transaction by themselves.
    if (m_connection.inTransaction())
        m_connection.execute(QStringLiteral("ROLLBACK"));
}
