/*
 * Tests the asynchronous database handle. Its calls return tasks whose SQL runs on one worker
 * thread shared by the databases, while the calling thread's event loop goes on; results and
 * exceptions come back to whoever awaits. runTask drives such a task to its end from ordinary test
 * code. Most tests open a fresh in-memory database with one small table, so they share no data,
 * and check the outcome with a further query.
 */
#include "core/db/database.h"
#include "core/db/database_opener.h"
#include "platform/sqlite/sql_error.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

Database openMemory()
{
    // A database in memory belongs to its connection, so each call here starts with an empty
    // table.
    return runTask(DatabaseOpener::open(
        {.path = QStringLiteral(":memory:"), .version = 1, .create = [](SqlConnection& c, int) {
             c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
         }}));
}

TEST(Database, EveryStatementRunsOnTheOneWorkerThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Database first = openMemory();
    const Database second
        = runTask(DatabaseOpener::open({.path = dir.filePath(QStringLiteral("other.db"))}));

    // Returns the thread on which a job for the given database runs; the pointer is only compared.
    const auto threadOf = [](const Database& db) {
        return runTask(db.run([](SqlConnection& c) {
            c.queryValue(QStringLiteral("SELECT 1"));
            return QThread::currentThread();
        }));
    };
    QThread* const ui = QCoreApplication::instance()->thread();
    ASSERT_EQ(QThread::currentThread(), ui);
    QThread* const worker = threadOf(first);
    EXPECT_NE(worker, ui);
    EXPECT_EQ(worker, DatabaseWorker::instance().thread());
    // A second database, in a file of its own, does not get a second thread. A job that blocks
    // therefore holds up the other databases as well.
    EXPECT_EQ(threadOf(second), worker);
}

TEST(Database, UiLoopKeepsRunningWhileTheWorkerIsBusy)
{
    const Database db = openMemory();
    // The job can only finish after the UI loop has served a timer: were the caller blocked
    // until the result came, this would never end.
    std::promise<void> released;
    // A std::future can only be moved; the shared one can be copied, so it can be handed to the
    // job as an argument.
    std::shared_future<void> gate = released.get_future().share();
    // Only queued here. It fires once runTask turns the loop, by which time the worker may already
    // be waiting.
    QTimer::singleShot(0, [&released] { released.set_value(); });
    const QVariant value = runTask(db.run(
        [](SqlConnection& c, const std::shared_future<void>& released) {
            released.wait();
            return c.queryValue(QStringLiteral("SELECT ?"), {7});
        },
        gate));
    EXPECT_EQ(value, QVariant(qint64(7)));
}

TEST(Database, ValuesAreBoundOnTheWorker)
{
    const Database db = openMemory();
    // Put into the SQL text this would end the statement and empty the table. Bound as a value it
    // is stored as it stands, which the row count and the comparison below confirm.
    const QString hostile = QStringLiteral("x'); DELETE FROM t; --");
    // The lambda is a temporary and the coroutine uses its captures after suspending. That works
    // because runTask finishes the task within this same statement, before the temporary is
    // destroyed.
    runTask([&]() -> QCoro::Task<void> {
        const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?)");
        co_await db.execute(insert, hostile);
        co_await db.execute(insert, QStringLiteral("y"));
        // A nullptr binds SQL NULL, which reads back as an invalid QVariant.
        co_await db.execute(insert, nullptr);
        // A list is taken as the values to bind, not as one value: its single element fills the
        // one placeholder and row four reads z.
        const QVariantList listed {QStringLiteral("z")};
        co_await db.execute(insert, listed);
        const SqlRows rows = co_await db.query(QStringLiteral("SELECT v FROM t ORDER BY id"));
        EXPECT_EQ(rows.size(), 4);
        EXPECT_EQ(rows.value(0).value("v"), QVariant(hostile));
        EXPECT_EQ(rows.value(2).value("v"), QVariant());
        EXPECT_EQ(rows.value(3).value("v"), QVariant(QStringLiteral("z")));
        const QList<QVariantList> ids
            = co_await db.queryRows(QStringLiteral("SELECT id FROM t WHERE v = ?"), hostile);
        EXPECT_EQ(ids, QList<QVariantList> {QVariantList {qint64(1)}});
        // Arguments after the function reach it on the worker.
        const qint64 count = co_await db.run(
            [](SqlConnection& c, const QString& value, int minimumId) {
                return c
                    .queryValue(QStringLiteral("SELECT count(*) FROM t WHERE v = ? AND id >= ?"),
                        {value, minimumId})
                    .toLongLong();
            },
            QStringLiteral("y"), 2);
        // The row with y was inserted second and has id 2, so it just meets the minimum; the count
        // is 1 only if both arguments arrived in order.
        EXPECT_EQ(count, 1);
    }());
}

TEST(Database, TransactionRollsBackAndRethrowsToTheAwaitingCaller)
{
    const Database db = openMemory();
    const auto count = [&] {
        return runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM t"))).toLongLong();
    };

    bool caught = false;
    runTask([&]() -> QCoro::Task<void> {
        try {
            co_await db.transaction([](SqlConnection& c) {
                c.execute(QStringLiteral("INSERT INTO t (v) VALUES ('a')"));
                c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QVariant()});
                // Thrown after two inserts that worked, so there is something to roll back. It is
                // not a database error, which shows that other exceptions undo the transaction as
                // well.
                throw std::invalid_argument("stop here");
            });
        } catch (const std::invalid_argument& error) {
            // The exception crosses from the worker with its type and text intact, as if it had
            // been thrown at the await.
            caught = std::string(error.what()) == "stop here";
        }
    }());
    EXPECT_TRUE(caught);
    EXPECT_EQ(count(), 0);

    // A database error comes back as SqlError, and the failed transaction is gone too.
    try {
        runTask(db.transaction([](SqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (1, 'a')"));
            // Clashes with the id inserted just above, so the first insert has to be undone along
            // with it.
            c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (1, 'b')"));
        }));
        FAIL() << "no error";
    } catch (const SqlError& error) {
        // The low byte of an extended SQLite result code is the primary one, here
        // SQLITE_CONSTRAINT; that is the form code() reports.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_PRIMARYKEY & 0xff);
    }
    EXPECT_EQ(count(), 0);

    // The result of the function becomes the result of the transaction. The id is read inside it,
    // before another job on the connection could insert a row.
    const qint64 id = runTask(db.transaction([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO t (v) VALUES ('kept')"));
        return c.lastInsertRowId();
    }));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("SELECT v FROM t WHERE id = ?"), id)),
        QVariant(QStringLiteral("kept")));
}

TEST(Database, BatchIsWrittenWhollyOrNotAtAll)
{
    const Database db = openMemory();
    const QString insert = QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)");
    // The third row repeats id 1, so the failure comes after two rows have gone in.
    const QList<QVariantList> clashing {
        {1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {1, QStringLiteral("same id again")}};
    EXPECT_THROW(runTask(db.executeBatch(insert, clashing)), SqlError);
    EXPECT_EQ(
        runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM t"))), QVariant(qint64(0)));

    const QList<QVariantList> rows {{1, QStringLiteral("a")}, {2, QStringLiteral("b")}};
    // Uses the same ids 1 and 2 again, which would clash if the failed batch had left anything
    // behind.
    runTask(db.executeBatch(insert, rows));
    EXPECT_EQ(
        runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM t"))), QVariant(qint64(2)));
}

TEST(Database, HandleWithoutConnectionFailsAtTheAwait)
{
    // A default-made handle has no database behind it. It can be held and asked whether it is
    // valid, and a query through it ends in an SqlError like other database failures.
    const Database none;
    EXPECT_FALSE(none.isValid());
    EXPECT_THROW(runTask(none.queryValue(QStringLiteral("SELECT 1"))), SqlError);
}

} // namespace
