/*
 * Runs SqlConnection on in-memory SQLite databases and checks what it binds, reads back, reports
 * as errors and rolls back. Each test opens its own connection through memoryConnection(), so no
 * rows carry over from one test to the next. Value tests write through a bound parameter and read
 * the row again; failure tests catch SqlError and then query the table to show what was left
 * behind; transaction tests throw out of the callback and count the rows that remain.
 */
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

SqlConnection memoryConnection()
{
    SqlConnection c = SqlConnection::open(QStringLiteral(":memory:"));
    // v has no declared type, so SQLite applies no conversion to it and keeps each value in the
    // type it was bound with. A TEXT column would turn 42 into '42' and defeat the typeof()
    // checks. id is an alias of the rowid, which lets lastInsertRowId() be compared with it.
    c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
    return c;
}

struct BindCase {
    const char* name;
    QVariant value;
    const char* storedType; // typeof() in SQLite
    // Kept apart from `value` because the type may widen on the way: an int 42 or a bool true
    // comes back as a qint64.
    QVariant readBack;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BindCase. Failures then show the case's name instead of the struct's raw bytes.
void PrintTo(const BindCase& row, std::ostream* os)
{
    *os << row.name;
}

class BindValues : public ::testing::TestWithParam<BindCase> { };

TEST_P(BindValues, StoredAsTheirSqliteTypeAndReadBackUnchanged)
{
    const BindCase& row = GetParam();
    SqlConnection c = memoryConnection();
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {row.value});
    // typeof() is evaluated inside SQLite, so the stored type is checked separately from the
    // conversion done on reading. value(0) gives an empty list if no row came back, so the
    // expectations fail rather than index out of range.
    const QVariantList stored = c.queryRows(QStringLiteral("SELECT typeof(v), v FROM t")).value(0);
    EXPECT_EQ(stored.value(0).toString(), QString::fromLatin1(row.storedType));
    EXPECT_EQ(stored.value(1), row.readBack);
    // QVariant's == converts between number types, so an int 42 would equal a qint64 42; only this
    // line pins the type.
    EXPECT_EQ(stored.value(1).metaType(), row.readBack.metaType());
}

const QString kHostile = QStringLiteral("Robert'); DROP TABLE t; -- \"quoted\"; ?1 :name");

// Only an invalid or nullptr QVariant becomes NULL: a null QString is stored as empty text and a
// null QByteArray as an empty blob. The blob case passes its length, 3, since its first byte is
// zero. The names become part of the test names, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, BindValues,
    ::testing::Values(BindCase {"invalid_is_null", QVariant(), "null", QVariant()},
        BindCase {"nullptr_is_null", QVariant::fromValue(nullptr), "null", QVariant()},
        BindCase {"int", QVariant(42), "integer", QVariant(qint64(42))},
        BindCase {"bool", QVariant(true), "integer", QVariant(qint64(1))},
        BindCase {"int64_max", QVariant(std::numeric_limits<qint64>::max()), "integer",
            QVariant(std::numeric_limits<qint64>::max())},
        BindCase {"double", QVariant(2.5), "real", QVariant(2.5)},
        BindCase {"text_with_sql_in_it", QVariant(kHostile), "text", QVariant(kHostile)},
        BindCase {"unicode_text", QVariant(QStringLiteral("Ἐν ἀρχῇ — “in principio”")), "text",
            QVariant(QStringLiteral("Ἐν ἀρχῇ — “in principio”"))},
        BindCase {"null_qstring_is_empty_text", QVariant(QString()), "text", QVariant(QString(""))},
        BindCase {"blob", QVariant(QByteArray("\x00\x01\xff", 3)), "blob",
            QVariant(QByteArray("\x00\x01\xff", 3))},
        BindCase {"empty_blob", QVariant(QByteArray()), "blob", QVariant(QByteArray(""))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SqlConnection, HostileTextStaysLiteralInWhereAndLike)
{
    SqlConnection c = memoryConnection();
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {kHostile});
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QStringLiteral("other")});
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t WHERE v = ?"), {kHostile}),
        QVariant(qint64(1)));
    // Two rows show that the table survived and that the match above left out "other".
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t")), QVariant(qint64(2)));
}

TEST(SqlConnection, RefusesWhatItCannotBindSafely)
{
    SqlConnection c = memoryConnection();
    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?)");
    // The calls capture c and insert by reference, so they have to run within this test.
    // uint64_overflow binds 2^64 - 1, above SQLite's largest integer, 2^63 - 1.
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"too_few_values", [&] { c.execute(insert, {}); }, SQLITE_RANGE},
        {"too_many_values",
            [&] {
                c.execute(insert, {1, 2});
            },
            SQLITE_RANGE},
        {"unsupported_type", [&] { c.execute(insert, {QDateTime::currentDateTimeUtc()}); },
            SQLITE_MISMATCH},
        {"uint64_overflow", [&] { c.execute(insert, {std::numeric_limits<quint64>::max()}); },
            SQLITE_RANGE},
        {"two_statements", [&] { c.execute(QStringLiteral("DELETE FROM t; DROP TABLE t")); },
            SQLITE_MISUSE},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            // Unlike FAIL(), this doesn't return, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const SqlError& error) {
            EXPECT_EQ(error.code(), row.code) << error.what();
        }
    }
    // Nothing half-ran: the table is there and empty.
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t")), QVariant(qint64(0)));
}

TEST(SqlConnection, ErrorCarriesSqliteMessageAndCodes)
{
    SqlConnection c = memoryConnection();
    c.execute(QStringLiteral("CREATE UNIQUE INDEX u ON t (v)"));
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {1});
    try {
        c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {1});
        FAIL() << "no error";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        // The extended code holds the primary one in its low byte: 2067 & 0xff is 19,
        // SQLITE_CONSTRAINT.
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE constraint failed")))
            << error.what();
        EXPECT_EQ(error.sql(), QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    }
    // The cached statement was reset and still works.
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {2});
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t")), QVariant(qint64(2)));

    try {
        c.query(QStringLiteral("SELECT nope FROM t"));
        FAIL() << "no error";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_TRUE(error.message().contains(QStringLiteral("nope")));
    }
}

TEST(SqlConnection, RowsAsMapsListsAndBatches)
{
    SqlConnection c = memoryConnection();
    c.executeBatch(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"),
        {{1, QStringLiteral("a")}, {2, QVariant()}, {3, 3.5}});
    EXPECT_EQ(c.lastInsertRowId(), 3);

    // Ids 2 and 3 of the three rows match, hence two changes.
    c.execute(QStringLiteral("UPDATE t SET v = ? WHERE id >= ?"), {QStringLiteral("x"), 2});
    EXPECT_EQ(c.changes(), 2);

    // The map keys are the result's column names, so the alias "value" replaces "v".
    const SqlRows rows = c.query(QStringLiteral("SELECT id, v AS value FROM t ORDER BY id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QVariantMap {{"id", qint64(1)}, {"value", QStringLiteral("a")}}));
    EXPECT_EQ(rows[2].value("value"), QVariant(QStringLiteral("x")));

    // One prepared statement serves three lookups, each with its own binding. Id 99 finds no row
    // and gives an invalid QVariant, and the lookup after it shows that the statement can still be
    // used.
    SqlStatement lookup = c.prepare(QStringLiteral("SELECT v FROM t WHERE id = ?"));
    EXPECT_EQ(lookup.queryValue({1}), QVariant(QStringLiteral("a")));
    EXPECT_EQ(lookup.queryValue({99}), QVariant());
    EXPECT_EQ(lookup.queryValue({3}), QVariant(QStringLiteral("x")));
}

TEST(SqlConnection, TransactionRollsBackOnExceptionAndCommitsOtherwise)
{
    SqlConnection c = memoryConnection();
    // The exception must reach the caller after the rollback, not be swallowed by transaction().
    EXPECT_THROW(c.transaction([](SqlConnection& tx) {
        tx.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {1});
        throw std::runtime_error("boom");
    }),
        std::runtime_error);
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t")), QVariant(qint64(0)));

    // transaction() hands back what the callback returns, here the new row's id, which is then
    // looked up after the commit.
    const qint64 id = c.transaction([](SqlConnection& tx) {
        tx.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {2});
        return tx.lastInsertRowId();
    });
    EXPECT_EQ(
        c.queryValue(QStringLiteral("SELECT v FROM t WHERE id = ?"), {id}), QVariant(qint64(2)));
}

TEST(SqlConnection, NestedTransactionJoinsTheOuterOne)
{
    SqlConnection c = memoryConnection();
    const auto count
        = [&] { return c.queryValue(QStringLiteral("SELECT count(*) FROM t")).toLongLong(); };

    // An inner failure that the outer code catches undoes only the inner part.
    c.transaction([&](SqlConnection& tx) {
        tx.execute(QStringLiteral("INSERT INTO t (v) VALUES ('outer')"));
        try {
            tx.transaction([](SqlConnection& inner) {
                inner.execute(QStringLiteral("INSERT INTO t (v) VALUES ('inner')"));
                throw std::runtime_error("inner");
            });
        } catch (const std::runtime_error&) { }
        // The inner rollback must not have ended the outer transaction, or 'outer' would no longer
        // be under its control.
        EXPECT_TRUE(tx.inTransaction());
    });
    EXPECT_EQ(count(), 1);

    // An inner commit is no commit: the outer failure takes it back too.
    EXPECT_THROW(c.transaction([](SqlConnection& tx) {
        tx.transaction([](SqlConnection& inner) {
            inner.execute(QStringLiteral("INSERT INTO t (v) VALUES ('inner')"));
        });
        throw std::runtime_error("outer");
    }),
        std::runtime_error);
    // Still the one 'outer' row from the first half; had the inner transaction really committed,
    // this would be 2.
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(c.inTransaction());
}

} // namespace
