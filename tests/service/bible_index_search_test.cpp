// The word tables kept beside the Bible index only spare work: every search finds the same
// verses, in the same order and with the same scores, as the plain walk of the full-text tables.

#include "service/passage/bible_index.h"
#include "service/sword/sword_library.h"
#include "support/local_service_fixture.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using service::BibleIndex;

QString describe(const QList<service::IndexHit>& hits)
{
    QStringList lines;
    for (const service::IndexHit& hit : hits) {
        lines.append(QStringLiteral("%1 %2:%3 %4 %5")
                         .arg(hit.book, QString::number(hit.chapter), QString::number(hit.verse),
                             QString::number(hit.score), hit.text));
    }
    return lines.join(QLatin1Char('\n'));
}

class BibleIndexSearchTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        if (!localService().sword().module(QString::fromLatin1(BibleIndex::kModule)))
            GTEST_SKIP() << "sword-text-kjv is not installed";
        waitForBibleIndex();
        index = BibleIndex::forLibrary(localService().sword());
        ASSERT_NE(index, nullptr);
    }

    void TearDown() override
    {
        if (index)
            index->setUseWordTables(true);
    }

    // The search as the word tables make it, and as the plain walk makes it.
    void expectSameResults(const QString& query)
    {
        for (const auto matching :
            {BibleIndex::Matching::exactWords, BibleIndex::Matching::wordStems}) {
            SCOPED_TRACE(query.toStdString()
                + (matching == BibleIndex::Matching::exactWords ? " (exact)" : " (stems)"));
            index->setUseWordTables(true);
            const auto fast = index->search(query, 20, matching);
            index->setUseWordTables(false);
            const auto plain = index->search(query, 20, matching);
            EXPECT_EQ(describe(fast).toStdString(), describe(plain).toStdString());
        }
    }

    BibleIndex* index = nullptr;
};

TEST_F(BibleIndexSearchTest, TheCommonestWordsFindWhatThePlainWalkFinds)
{
    // Phrases that are found, and strings of frequent words that never follow each other;
    // beginnings of frequent words, other forms of them, and words outside ASCII.
    const QStringList queries {QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("lord"),
        QStringLiteral("the lord"), QStringLiteral("and the"), QStringLiteral("of the lord"),
        QStringLiteral("unto"), QStringLiteral("shall"), QStringLiteral("thou"),
        QStringLiteral("the and of"), QStringLiteral("of and the"), QStringLiteral("unto the and"),
        QStringLiteral("and it came to pass"), QStringLiteral("th"), QStringLiteral("the the"),
        QStringLiteral("in the beginning"), QStringLiteral("for god so loved the world"),
        QStringLiteral("the lord is my shephe"), QStringLiteral("I am that"),
        QStringLiteral("and the lo"), QStringLiteral("and the lor"),
        QStringLiteral("unto them that"), QStringLiteral("shall be saved"),
        QStringLiteral("lords of the"), QStringLiteral("gods"), QStringLiteral("loved"),
        QStringLiteral("Naïve THE and"), QStringLiteral("jesus wept"),
        QStringLiteral("verily verily i say unto you")};
    for (const QString& query : queries)
        expectSameResults(query);
}

TEST_F(BibleIndexSearchTest, EveryTwoFrequentWordsFindWhatThePlainWalkFinds)
{
    // Pairs that follow each other in the text and pairs that never do, in both orders.
    const QStringList words {QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("of"),
        QStringLiteral("to"), QStringLiteral("that"), QStringLiteral("shall"), QStringLiteral("he"),
        QStringLiteral("unto"), QStringLiteral("lord"), QStringLiteral("thou")};
    for (const QString& first : words) {
        for (const QString& second : words)
            expectSameResults(first + QLatin1Char(' ') + second + QStringLiteral(" is"));
    }
}

} // namespace
