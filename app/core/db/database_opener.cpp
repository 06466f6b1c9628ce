#include "database_opener.h"

#include "sql_connection.h"
#include "sql_error.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>
#include <sqlite3.h>

namespace {

void createParentFolder(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw SqlError(
            SQLITE_CANTOPEN, QStringLiteral("could not create the folder %1").arg(folder));
    }
}

void logFailure(const DatabaseOpenSpec& spec, const QString& reason)
{
    qWarning().noquote() << spec.logPrefix
            + QStringLiteral("could not open %1: %2").arg(spec.path, reason);
}

void migrate(SqlConnection& connection, const DatabaseOpenSpec& spec)
{
    const int stored = connection.userVersion();
    if (stored == spec.version)
        return;
    if (stored < 0) {
        throw SqlError(SQLITE_CORRUPT,
            QStringLiteral("the file has an unknown schema version %1").arg(stored));
    }

    SqlTransaction tx(connection, TransactionMode::exclusive);
    if (stored == 0) {
        if (spec.create)
            spec.create(connection, spec.version);
    } else if (stored < spec.version) {
        if (spec.upgrade)
            spec.upgrade(connection, stored, spec.version);
    }
    // A newer file than the code knows is used as it is and stamped with our version.
    connection.setUserVersion(spec.version);
    tx.commit();
}

} // namespace

void DatabaseOpener::configure(SqlConnection& connection)
{
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    // The pragma is silently ignored by a build without foreign keys; cascades would then
    // quietly leave orphans behind.
    if (connection.queryValue(QStringLiteral("PRAGMA foreign_keys")).toInt() != 1)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("foreign keys could not be switched on"));
}

SqlConnection DatabaseOpener::openNow(const DatabaseOpenSpec& spec)
{
    try {
        if (spec.version < 1) {
            throw SqlError(SQLITE_MISUSE,
                QStringLiteral("schema version %1 is not a valid version").arg(spec.version));
        }
        createParentFolder(spec.path);
        SqlConnection connection = SqlConnection::open(spec.path);
        if (spec.busyTimeoutMs > 0)
            sqlite3_busy_timeout(connection.handle(), spec.busyTimeoutMs);
        configure(connection);
        if (spec.configure)
            spec.configure(connection);
        migrate(connection, spec);
        return connection;
    } catch (const SqlError& error) {
        logFailure(
            spec, QStringLiteral("%1 (code %2)").arg(error.message()).arg(error.extendedCode()));
        throw;
    } catch (const std::exception& error) {
        logFailure(spec, QString::fromUtf8(error.what()));
        throw;
    }
}

QCoro::Task<Database> DatabaseOpener::open(DatabaseOpenSpec spec)
{
    // Named before the co_await: g++ 12 destroys a capturing lambda (or a braced aggregate)
    // written inside a co_await expression twice.
    auto job = [spec = std::move(spec)] { return Database(Database::share(openNow(spec))); };
    co_return co_await DatabaseWorker::instance().submit(std::move(job));
}
