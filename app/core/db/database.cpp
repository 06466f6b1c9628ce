/*
 * Wraps each statement call in a job that the database worker runs against the shared connection,
 * and returns the task carrying its result. The jobs hold their own copies of the SQL text and
 * values, since the caller's may be gone before they run.
 */
#include "database.h"

#include "platform/sqlite/sql_error.h"

#include <sqlite3.h>

Database::Database(std::shared_ptr<SqlConnection> connection)
    : m_connection(std::move(connection))
{ }

std::shared_ptr<SqlConnection> Database::share(SqlConnection connection)
{
    auto owned = std::make_unique<SqlConnection>(std::move(connection));
    // The deleter runs on whichever thread drops the last reference. If allocating the shared
    // count fails, shared_ptr calls it as well, so the released pointer is not leaked.
    return std::shared_ptr<SqlConnection>(owned.release(), [](SqlConnection* raw) {
        std::unique_ptr<SqlConnection> last(raw);
        DatabaseWorker* worker = DatabaseWorker::current();
        if (!worker || worker->isCurrentThread())
            return;
        // Closing may write (a checkpoint) and wait on the file: not on the caller's loop.
        // Should the worker stop before running it, the dropped job still closes it.
        worker->post([closing = std::shared_ptr<SqlConnection>(std::move(last))] {});
    });
}

QString Database::path() const
{
    return m_connection ? m_connection->path() : QString();
}

void Database::throwNotOpen()
{
    // runJob, a coroutine, calls this, so the error waits in the task and surfaces at the
    // co_await.
    throw SqlError(SQLITE_MISUSE, QStringLiteral("the database is not open"));
}

QCoro::Task<void> Database::execute(const QString& sql, const QVariantList& params) const
{
    return runJob([sql, params](SqlConnection& c) { c.execute(sql, params); });
}

QCoro::Task<SqlRows> Database::query(const QString& sql, const QVariantList& params) const
{
    return runJob([sql, params](SqlConnection& c) { return c.query(sql, params); });
}

QCoro::Task<QList<QVariantList>> Database::queryRows(
    const QString& sql, const QVariantList& params) const
{
    return runJob([sql, params](SqlConnection& c) { return c.queryRows(sql, params); });
}

QCoro::Task<QVariant> Database::queryValue(const QString& sql, const QVariantList& params) const
{
    return runJob([sql, params](SqlConnection& c) { return c.queryValue(sql, params); });
}

QCoro::Task<void> Database::executeBatch(const QString& sql, const QList<QVariantList>& rows) const
{
    return runJob([sql, rows](SqlConnection& c) {
        // If the third of five rows fails, the exception leaves this lambda and the first two are
        // rolled back.
        c.transaction([&](SqlConnection& tx) { tx.executeBatch(sql, rows); });
    });
}
