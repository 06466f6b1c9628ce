/*
 * Checks the repair of a word split across two verses, as in "the worl" followed by "d Then". Each
 * row gives the verses before, the texts after and the positions reported as changed; the test
 * builds the list, lets repair edit it in place and compares both results. The rows cover the
 * narrow and the broad setting, which differ in how much evidence they ask for.
 */
#include "features/bibles/data/spillover_repair.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

struct V {
    const char* book;
    int chapter;
    int verse;
    const char* text;
};

struct SpilloverCase {
    const char* name;
    // Picks the setting. Broad also accepts a lower-case letter after the blank, and a single
    // letter at the end of the verse before, where narrow leaves both alone.
    bool broad;
    std::vector<V> before;
    // Needs one text for every verse in before, changed or not, because the whole lists are
    // compared.
    std::vector<const char*> after;
    // Positions in the list, counted from 0, and not the verse ids, which the test counts from 1.
    // A repair reports both verses it touched.
    std::vector<qsizetype> changed;
};

void PrintTo(const SpilloverCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpilloverTable : public testing::TestWithParam<SpilloverCase> { };

TEST_P(SpilloverTable, RepairsSplitLetters)
{
    const SpilloverCase& c = GetParam();
    QList<SpilloverRepair::Verse> verses;
    qint64 id = 1;
    for (const V& v : c.before)
        verses.append(
            {id++, QString::fromLatin1(v.book), v.chapter, v.verse, QString::fromLatin1(v.text)});
    const QList<qsizetype> changed = SpilloverRepair::repair(
        verses, c.broad ? SpilloverRepair::broad() : SpilloverRepair::narrow());
    QStringList texts;
    for (const auto& v : verses)
        texts.append(v.content);
    QStringList expected;
    for (const char* text : c.after)
        expected.append(QString::fromLatin1(text));
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(changed, QList<qsizetype>(c.changed.begin(), c.changed.end()));
}

// A letter moves back only between neighbouring verses of one chapter: 5 and 7, or John 1:5 and
// John 2:6, stay as they are. "a" and "i" can be words themselves and are left. In the chain the
// middle verse gives and takes: "d Lan" loses its "d" to "worl" and gets one from "d Then", which
// makes "Land". A verse of only a letter and a blank stays in the list with an empty text.
const SpilloverCase kSpilloverCases[] = {
    {"joinedWord", false, {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d Then"}},
        {"the world", "Then"}, {0, 1}},
    {"joinedWordBeforeAQuote", false, {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d \"Then"}},
        {"the world", "\"Then"}, {0, 1}},
    {"lowerCaseAfterTheBlankNarrowLeaves", false,
        {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d then"}}, {"the worl", "d then"}, {}},
    {"lowerCaseAfterTheBlankBroadRepairs", true,
        {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d then"}}, {"the world", "then"}, {0, 1}},
    {"narrowNeedsTwoLettersBefore", false, {{"John", 1, 4, "I saw x"}, {"John", 1, 5, "d Then"}},
        {"I saw x", "d Then"}, {}},
    {"broadNeedsOneLetterBefore", true, {{"John", 1, 4, "I saw x"}, {"John", 1, 5, "d Then"}},
        {"I saw xd", "Then"}, {0, 1}},
    {"letterAIsAWord", true, {{"John", 1, 4, "the worl"}, {"John", 1, 5, "a Then"}},
        {"the worl", "a Then"}, {}},
    {"letterIIsAWord", true, {{"John", 1, 4, "the worl"}, {"John", 1, 5, "i Then"}},
        {"the worl", "i Then"}, {}},
    {"verseGap", true, {{"John", 1, 5, "the worl"}, {"John", 1, 7, "d Then"}},
        {"the worl", "d Then"}, {}},
    {"otherChapter", true, {{"John", 1, 5, "the worl"}, {"John", 2, 6, "d Then"}},
        {"the worl", "d Then"}, {}},
    {"otherBook", true, {{"John", 1, 5, "the worl"}, {"Jude", 1, 6, "d Then"}},
        {"the worl", "d Then"}, {}},
    {"previousEndsInPunctuation", true, {{"John", 1, 4, "the world."}, {"John", 1, 5, "d Then"}},
        {"the world.", "d Then"}, {}},
    {"chainRepairedInOneRun", false,
        {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d Lan"}, {"John", 1, 6, "d Then"}},
        {"the world", "Land", "Then"}, {0, 1, 2}},
    {"letterAndBlankOnlyBecomesEmpty", true, {{"John", 1, 4, "the worl"}, {"John", 1, 5, "d "}},
        {"the world", ""}, {0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Spillover, SpilloverTable, testing::ValuesIn(kSpilloverCases),
    [](const testing::TestParamInfo<SpilloverCase>& info) { return std::string(info.param.name); });

} // namespace
