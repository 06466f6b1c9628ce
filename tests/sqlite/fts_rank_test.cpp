#include "platform/sqlite/fts_rank.h"
#include "platform/sqlite/sql_connection.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Every line's length is known here, so the test sees whether a kept length is used in place of
// FTS5's own count (which is exact) by lying about one of them.
class ScriptedLengths : public fts_rank::RowLengths {
public:
    explicit ScriptedLengths(bool serve)
        : m_serve(serve)
    { }
    bool prepareQuery(long long) override { return m_serve; }
    int lengthOf(long long rowId, std::size_t&) const override
    {
        return rowId == 3 ? 40 : -1; // row 3 really has 6 tokens
    }

private:
    bool m_serve;
};

SqlConnection rankedIndex(std::unique_ptr<fts_rank::RowLengths> lengths)
{
    SqlConnection db = SqlConnection::open(QStringLiteral(":memory:"));
    db.executeScript(QStringLiteral("CREATE VIRTUAL TABLE t USING fts5(body);"
                                    "INSERT INTO t(rowid, body) VALUES"
                                    " (1, 'the lord is my shepherd'),"
                                    " (2, 'i shall not want the lord'),"
                                    " (3, 'he maketh me lie down lord'),"
                                    " (4, 'in green pastures the lord the lord'),"
                                    " (5, 'he leadeth me beside the still waters'),"
                                    " (6, 'he restoreth my soul');"));
    // Rows without the words searched for, so that their weights are not bm25's floor.
    for (int row = 7; row <= 20; ++row)
        db.execute(QStringLiteral("INSERT INTO t(rowid, body) VALUES (?, ?)"),
            {row, QStringLiteral("a psalm of david number %1 of many").arg(row)});
    fts_rank::addRankFunction(db.handle(), "ranked", std::move(lengths));
    return db;
}

// (rowid, our score, bm25) of every row matching `match`.
QList<QVariantList> scores(SqlConnection& db, const QString& match, const QVariant& counts = {})
{
    const QString rank
        = counts.isValid() ? QStringLiteral("ranked(t, ?)") : QStringLiteral("ranked(t)");
    QVariantList params;
    if (counts.isValid())
        params.append(counts);
    params.append(match);
    return db.queryRows(
        QStringLiteral("SELECT rowid, %1, bm25(t) FROM t WHERE t MATCH ? ORDER BY rowid").arg(rank),
        params);
}

QByteArray countsBlob(std::initializer_list<qint64> counts)
{
    QByteArray blob;
    for (const qint64 count : counts)
        blob.append(reinterpret_cast<const char*>(&count), sizeof count);
    return blob;
}

TEST(FtsRank, ScoresAsBm25DoesForQueriesOfSeveralPhrases)
{
    SqlConnection db = rankedIndex(nullptr);
    // "the" is in a quarter of the rows, "lord" in a fifth.
    for (const QString& match : {QStringLiteral("lord OR he"), QStringLiteral("the AND lord"),
             QStringLiteral("lord OR shepherd OR soul"), QStringLiteral("\"the lord\" OR me")}) {
        const QList<QVariantList> rows = scores(db, match);
        ASSERT_FALSE(rows.isEmpty()) << match.toStdString();
        for (const QVariantList& row : rows)
            EXPECT_NEAR(row[1].toDouble(), row[2].toDouble(), 1e-9)
                << match.toStdString() << " row " << row[0].toLongLong();
    }
}

TEST(FtsRank, OnePhraseKeepsBm25sOrderAndRatiosWithoutItsWeight)
{
    SqlConnection db = rankedIndex(nullptr);
    const QList<QVariantList> rows = scores(db, QStringLiteral("lord"));
    ASSERT_EQ(rows.size(), 4);
    const double factor = rows[0][2].toDouble() / rows[0][1].toDouble();
    for (const QVariantList& row : rows)
        EXPECT_NEAR(row[2].toDouble(), row[1].toDouble() * factor, 1e-9) << row[0].toLongLong();
}

TEST(FtsRank, KnownPhraseCountsStandInForCountingAndAWrongBlobIsIgnored)
{
    SqlConnection db = rankedIndex(nullptr);
    const QString match = QStringLiteral("lord OR soul");
    const QList<QVariantList> exact = scores(db, match);
    // Right counts give the same scores; a false count for "soul" changes them; a blob of the
    // wrong size is not read at all.
    const QList<QVariantList> told = scores(db, match, countsBlob({4, -1}));
    const QList<QVariantList> lied = scores(db, match, countsBlob({4, 5}));
    const QList<QVariantList> ignored = scores(db, match, QByteArray("xyz"));
    ASSERT_EQ(told.size(), exact.size());
    for (qsizetype i = 0; i < exact.size(); ++i) {
        EXPECT_NEAR(told[i][1].toDouble(), exact[i][2].toDouble(), 1e-9);
        EXPECT_NEAR(ignored[i][1].toDouble(), exact[i][2].toDouble(), 1e-9);
    }
    EXPECT_NE(lied.last()[1].toDouble(), exact.last()[2].toDouble()); // row 6 holds "soul"
}

TEST(FtsRank, KeptLengthsAreUsedOnlyForTheQueriesTheyServe)
{
    const QString match = QStringLiteral("lord OR he");
    SqlConnection served = rankedIndex(std::make_unique<ScriptedLengths>(true));
    SqlConnection declined = rankedIndex(std::make_unique<ScriptedLengths>(false));
    const QList<QVariantList> withKept = scores(served, match);
    const QList<QVariantList> measured = scores(declined, match);
    ASSERT_EQ(withKept.size(), measured.size());
    for (qsizetype i = 0; i < measured.size(); ++i) {
        EXPECT_NEAR(measured[i][1].toDouble(), measured[i][2].toDouble(), 1e-9);
        if (withKept[i][0].toLongLong() == 3)
            EXPECT_GT(
                withKept[i][1].toDouble(), measured[i][1].toDouble()); // longer: less relevant
        else
            EXPECT_NEAR(withKept[i][1].toDouble(), measured[i][1].toDouble(), 1e-9);
    }
}

TEST(FtsRank, DocsizeRecordsReadAsTheirFirstVarint)
{
    struct Case {
        QByteArray record;
        int expected;
    };
    const Case cases[] = {
        {QByteArray("\x05", 1), 5},
        {QByteArray("\x7f\x02", 2), 127}, // a second column's count follows
        {QByteArray("\x81\x00", 2), 128}, {QByteArray("\x81\x80\x00", 3), 16384},
        {QByteArray("\x80", 1), -1}, // cut short
        {QByteArray(), -1}, {QByteArray("\xff\xff\xff\xff\x7f", 5), -1}, // past a 32-bit int
    };
    for (const Case& c : cases)
        EXPECT_EQ(fts_rank::docsizeTokenCount(
                      c.record.isEmpty() ? nullptr : c.record.constData(), int(c.record.size())),
            c.expected)
            << c.record.toHex().toStdString();
}

} // namespace
