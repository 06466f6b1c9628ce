#include "database_opener.h"

#include "platform/files/private_files.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"

#include <QFileInfo>
#include <QtDebug>
#include <sqlite3.h>

namespace {

bool isFile(const QString& path)
{
    return !path.isEmpty() && path != QLatin1String(":memory:");
}

// The databases hold the user's own data: their folder and files are for the user alone.
void preparePrivateFile(const DatabaseOpenOptions& options)
{
    if (!isFile(options.path))
        return;
    const QString folder = QFileInfo(options.path).absolutePath();
    if (!makePrivateFolder(folder, options.ownsFolder)) {
        throw SqlError(
            SQLITE_CANTOPEN, QStringLiteral("could not create the folder %1").arg(folder));
    }
    // Before SQLite creates the file with the umask's rights; its journal files follow the
    // file's own.
    makePrivateFile(options.path);
    narrowSqliteCompanions(options.path);
}

void logOpenFailure(const DatabaseOpenOptions& options, const QString& reason)
{
    qWarning().noquote() << options.logPrefix
            + QStringLiteral("could not open %1: %2").arg(options.path, reason);
}

void migrate(SqlConnection& connection, const DatabaseOpenOptions& options)
{
    const int stored = connection.userVersion();
    if (stored == options.version)
        return;
    if (stored < 0) {
        throw SqlError(SQLITE_CORRUPT,
            QStringLiteral("the file has an unknown schema version %1").arg(stored));
    }

    SqlTransaction tx(connection, TransactionMode::exclusive);
    if (stored == 0) {
        if (options.create)
            options.create(connection, options.version);
    } else if (stored < options.version) {
        if (options.upgrade)
            options.upgrade(connection, stored, options.version);
    }
    // A newer file than the code knows is used as it is and stamped with our version.
    connection.setUserVersion(options.version);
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

SqlConnection DatabaseOpener::openNow(const DatabaseOpenOptions& options)
{
    try {
        if (options.version < 1) {
            throw SqlError(SQLITE_MISUSE,
                QStringLiteral("schema version %1 is not a valid version").arg(options.version));
        }
        preparePrivateFile(options);
        SqlConnection connection = SqlConnection::open(options.path);
        if (options.busyTimeoutMs > 0)
            sqlite3_busy_timeout(connection.handle(), options.busyTimeoutMs);
        configure(connection);
        if (options.configure)
            options.configure(connection);
        migrate(connection, options);
        return connection;
    } catch (const SqlError& error) {
        logOpenFailure(options,
            QStringLiteral("%1 (code %2)")
                .arg(error.message(), QString::number(error.extendedCode())));
        throw;
    } catch (const std::exception& error) {
        logOpenFailure(options, QString::fromUtf8(error.what()));
        throw;
    }
}

QCoro::Task<Database> DatabaseOpener::open(DatabaseOpenOptions options)
{
    // Named before the co_await: g++ 12 destroys a capturing lambda (or a braced aggregate)
    // written inside a co_await expression twice.
    auto job
        = [options = std::move(options)] { return Database(Database::share(openNow(options))); };
    co_return co_await DatabaseWorker::instance().submit(std::move(job));
}
