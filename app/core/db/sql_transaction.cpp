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
    : _connection(connection)
    , _nested(connection.inTransaction())
{
    _connection.execute(_nested ? QStringLiteral("SAVEPOINT ") + kSavepoint : beginStatement(mode));
    _active = true;
}

SqlTransaction::~SqlTransaction()
{
    if (!_active)
        return;
    try {
        rollback();
    } catch (const std::exception& error) {
        qWarning("[db] rollback failed: %s", error.what());
    }
}

void SqlTransaction::commit()
{
    if (!_active)
        return;
    // A failed COMMIT (SQLITE_BUSY) leaves the transaction open; the destructor then rolls it
    // back, so nothing half-written survives.
    _connection.execute(
        _nested ? QStringLiteral("RELEASE ") + kSavepoint : QStringLiteral("COMMIT"));
    _active = false;
}

void SqlTransaction::rollback()
{
    if (!_active)
        return;
    _active = false;
    if (_nested) {
        _connection.execute(QStringLiteral("ROLLBACK TO ") + kSavepoint);
        _connection.execute(QStringLiteral("RELEASE ") + kSavepoint);
        return;
    }
    // Some errors (SQLITE_FULL, SQLITE_IOERR, ...) end the transaction by themselves.
    if (_connection.inTransaction())
        _connection.execute(QStringLiteral("ROLLBACK"));
}
