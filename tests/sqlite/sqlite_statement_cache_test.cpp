#include "platform/sqlite/sql_connection.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

SqlConnection numbers()
{
    SqlConnection db = SqlConnection::openPrivate({});
    db.executeScript(
        QStringLiteral("CREATE TABLE n (v INTEGER); INSERT INTO n VALUES (1), (2), (3);"));
    return db;
}

QList<qint64> column(SqlStatement& rows)
{
    QList<qint64> values;
    while (rows.step())
        values.append(rows.isNull(0) ? -1 : rows.columnInt64(0));
    return values;
}

TEST(SqliteStatementCache, ASecondUseFindsTheStatementResetAndUnbound)
{
    SqlConnection db = numbers();
    const QString sql = QStringLiteral("SELECT v FROM n WHERE v >= ? ORDER BY v");
    {
        auto rows = db.statement(sql, 2);
        ASSERT_TRUE(rows.step()); // left mid-way: handing it back must end the read
    }
    EXPECT_EQ(db.cachedStatementCount(), 1);
    // Nothing bound this time: the old 2 must not linger.
    auto again = db.statement(sql);
    EXPECT_EQ(column(again), QList<qint64>());
    EXPECT_EQ(db.cachedStatementCount(), 1);
    // A write needs the earlier read to have ended.
    EXPECT_EQ(db.execute(QStringLiteral("DELETE FROM n WHERE v = ?"), 1), 1);
}

TEST(SqliteStatementCache, TheSameSqlWithinItsOwnRowsGetsAStatementOfItsOwn)
{
    SqlConnection db = numbers();
    const QString sql = QStringLiteral("SELECT v FROM n WHERE v >= ? ORDER BY v");
    auto outer = db.statement(sql, 1);
    QList<QList<qint64>> inner;
    while (outer.step()) {
        auto rows = db.statement(sql, outer.columnInt64(0));
        inner.append(column(rows));
    }
    EXPECT_EQ(inner, (QList<QList<qint64>> {{1, 2, 3}, {2, 3}, {3}}));
}

TEST(SqliteStatementCache, RunToEndCallsAndRowReadersShareOneCache)
{
    SqlConnection db = numbers();
    const QString sql = QStringLiteral("SELECT v FROM n WHERE v >= ? ORDER BY v");
    EXPECT_EQ(db.queryRows(sql, {2}).size(), 2);
    auto rows = db.statement(sql, 1);
    EXPECT_EQ(db.cachedStatementCount(), 1);
    // While a reader holds the cached statement, a call that runs to the end prepares its own
    // and leaves the reader where it was.
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(db.queryValue(sql, {3}).toLongLong(), 3);
    EXPECT_EQ(column(rows), (QList<qint64> {2, 3}));
    EXPECT_EQ(db.cachedStatementCount(), 1);
}

TEST(SqliteStatementCache, ManyDistinctStatementsStayWithinTheCapacityAndStillRun)
{
    SqlConnection db = numbers();
    for (int i = 0; i < 300; ++i) {
        auto rows = db.statement(QStringLiteral("SELECT v + %1 FROM n ORDER BY v").arg(i));
        ASSERT_EQ(column(rows), (QList<qint64> {1 + i, 2 + i, 3 + i}));
    }
    EXPECT_LE(db.cachedStatementCount(), 96);
    // A schema change is seen by a statement prepared before it.
    const QString all = QStringLiteral("SELECT * FROM n LIMIT 1");
    EXPECT_EQ(db.statement(all).step(), true);
    db.addColumnIfMissing(QStringLiteral("n"), QStringLiteral("w"), QStringLiteral("INTEGER"));
    auto rows = db.statement(all);
    ASSERT_TRUE(rows.step());
    EXPECT_TRUE(rows.isNull(1));
}

TEST(SqliteStatementCache, AStatementInUseOutlivesItsDatabase)
{
    std::optional<SqlConnection> db = numbers();
    auto rows = db->statement(QStringLiteral("SELECT v FROM n ORDER BY v"));
    ASSERT_TRUE(rows.step());
    SqlConnection moved = std::move(*db);
    db.reset();
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnInt64(0), 2);
    // Closing the first connection leaves the reader's statement to the reader.
    moved = SqlConnection::openPrivate({});
    rows = SqlStatement();
    // Transactions run on the cached BEGIN and COMMIT too.
    moved.executeScript(QStringLiteral("CREATE TABLE t (v INTEGER)"));
    for (int i = 0; i < 2; ++i) {
        SqlTransaction transaction(moved);
        moved.execute(QStringLiteral("INSERT INTO t VALUES (?)"), i);
        transaction.commit();
    }
    {
        SqlTransaction abandoned(moved);
        moved.execute(QStringLiteral("INSERT INTO t VALUES (9)"));
    }
    auto count = moved.statement(QStringLiteral("SELECT COUNT(*) FROM t"));
    EXPECT_EQ(column(count), QList<qint64>({2}));
}

TEST(SqliteStatementCache, AnotherThreadGetsStatementsOfItsOwn)
{
    SqlConnection db = numbers();
    QList<qint64> read;
    std::thread worker([&] {
        auto rows = db.statement(QStringLiteral("SELECT v FROM n WHERE v > ? ORDER BY v"), 1);
        read = column(rows);
    });
    worker.join();
    EXPECT_EQ(read, QList<qint64>({2, 3}));
    EXPECT_EQ(db.cachedStatementCount(), 0);
}

} // namespace
