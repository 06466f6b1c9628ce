/*
 * Checks the steps that turn lexicon entries into pages: cutting text into phrases, packing words
 * into lines, flattening HTML lists into marked lines, streaming blocks as items and filling two
 * columns per page. The line-building tests compare only the text of the lines. The packing tests
 * need no font measuring, because each item carries its height and position in its own text, as in
 * "14#0", and small helpers read them back.
 */
#include "features/stage/render/lexicon_text.h"

#include <gtest/gtest.h>

using namespace LexiconText;

namespace {

QStringList texts(const QList<LexiconLine>& lines)
{
    QStringList out;
    for (const LexiconLine& line : lines)
        out << line.text;
    return out;
}

TEST(LexiconChunkPhrase, CutsLongTextsAfterPunctuationIntoPhrasesOfAtMostFifty)
{
    // Blank input gives no phrase at all, not one empty phrase.
    EXPECT_TRUE(chunkPhrase("   ", PhraseSplit::dictionary).isEmpty());
    EXPECT_EQ(chunkPhrase("  short text.  ", PhraseSplit::dictionary), QStringList {"short text."});

    const QString definition = "A building for human habitation, especially one that is lived in "
                               "by a family or small group of people, with a garden; a home: "
                               "the place where one lives and rests.";
    // Fifty is a target, not a hard limit: the second phrase has 69 characters and stays whole
    // because it has no punctuation inside. The colon is a cut here because "with a garden; a
    // home:" (22) and the rest (36) would make 59 with the space between them.
    const QStringList phrases = chunkPhrase(definition, PhraseSplit::dictionary);
    EXPECT_EQ(phrases,
        (QStringList {"A building for human habitation,",
            "especially one that is lived in by a family or small group of people,",
            "with a garden; a home:", "the place where one lives and rests."}));

    // Without a colon split the lexicon keeps "a home: the place…" together.
    EXPECT_EQ(chunkPhrase(definition, PhraseSplit::lexicon).last(),
        "a home: the place where one lives and rests.");

    // With no punctuation to cut after, the text stays in one piece however long it is.
    const QString unbroken(80, QLatin1Char('x'));
    EXPECT_EQ(chunkPhrase(unbroken, PhraseSplit::dictionary), QStringList {unbroken});
}

TEST(LexiconPackTokens, ThreeWordsOrFiftyCharactersALine)
{
    // Tokens are trimmed, and an empty one is skipped without counting towards the three on a
    // line.
    EXPECT_EQ(texts(packTokens({"a", "b", "c", "d", " e ", "", "f", "g"})),
        (QStringList {"a, b, c", "d, e, f", "g"}));
    // A word over the limit gets a line to itself and is not cut, so its neighbours cannot share
    // that line.
    const QString longWord(55, QLatin1Char('w'));
    EXPECT_EQ(
        texts(packTokens({"short", longWord, "next"})), (QStringList {"short", longWord, "next"}));
    const QString twenty(20, QLatin1Char('t'));
    // 20 + 2 + 20 = 42 fits, one more would make 64.
    EXPECT_EQ(texts(packTokens({twenty, twenty, twenty})),
        (QStringList {twenty + ", " + twenty, twenty}));
}

TEST(LexiconSplitDefinition, ThreePartsOrSeventyCharactersALine)
{
    EXPECT_TRUE(splitDefinitionToLines(" \n\t ").isEmpty());
    // Runs of spaces and line breaks shrink to one space, and each comma or semicolon stays with
    // the part before it, so the first line holds three parts.
    EXPECT_EQ(texts(splitDefinitionToLines("love,   affection;\nbenevolence, charity, dear")),
        (QStringList {"love, affection; benevolence,", "charity, dear"}));
    // With its comma this part is 76 characters, over the limit of seventy, so it stands alone
    // between "a," and "b".
    const QString longPart = QString(75, QLatin1Char('p')) + ",";
    EXPECT_EQ(texts(splitDefinitionToLines("a, " + longPart + " b")),
        (QStringList {"a,", longPart, "b"}));
}

TEST(LexiconFlattenHtml, NestedListsGetMarkersByDepth)
{
    // Once there are list items, text outside them such as "intro" is dropped. Text after a nested
    // list becomes its own line without marker or indent, and the upper-case tag with an attribute
    // still counts as the second item.
    const QString html = "<p>intro</p><ol><li>first sense<ol><li>sub one</li>"
                         "<li>sub two<ol><li>deep</li></ol></li></ol> tail text</li>"
                         "<LI class=\"x\">second</LI></ol>";
    EXPECT_EQ(texts(flattenHtmlToLines(html)),
        (QStringList {"1. first sense", "   a. sub one", "   b. sub two", "      1) deep",
            "tail text", "2. second"}));
}

TEST(LexiconFlattenHtml, FallsBackToStrippedTextWithoutListItems)
{
    // Each tag turns into a space, which is why one stands before the comma; the non-breaking
    // space becomes an ordinary one.
    EXPECT_EQ(texts(flattenHtmlToLines("<b>to love</b>,&nbsp;to <i>cherish</i>")),
        QStringList {"to love , to cherish"});
    // The only list item is blank and gives no line, so the fallback strips the whole input.
    EXPECT_EQ(texts(flattenHtmlToLines("<ol><li> <b></b> </li></ol>plain words")),
        QStringList {"plain words"});
    EXPECT_TRUE(flattenHtmlToLines("").isEmpty());
}

TEST(LexiconFlattenHtml, UnclosedNestedListIsPlainText)
{
    // There is one closing list tag for two opening ones, so the inner list gets no markers and
    // its text follows as a plain line.
    EXPECT_EQ(texts(flattenHtmlToLines("<ol><li>head<ol><li>never closed</li></li></ol>")),
        (QStringList {"1. head", "never closed"}));
}

TEST(LexiconSplitTopLevelLis, OnlyOuterItemsAndNothingOutsideThem)
{
    // The nested item stays inside its parent as raw markup, and the link tag is not mistaken for
    // an item although its name begins with the same letters.
    EXPECT_EQ(splitTopLevelLis("x<li>a<li>b</li></li><li >c</li>y<link>"),
        (QStringList {"a<li>b</li>", "c"}));
    // A tag cut off before its closing bracket ends the scan; items found earlier are kept.
    EXPECT_EQ(splitTopLevelLis("<li"), QStringList {});
    EXPECT_EQ(splitTopLevelLis("<li>a</li><li x"), QStringList {"a"});
}

TEST(LexiconOlPrefix, CyclesThroughFourMarkerKinds)
{
    // The arguments are depth and zero-based index, with three spaces of indent per depth. Letters
    // wrap after 26, so index 27 gives "b", and depth 4 returns to the plain numbers of depth 0.
    EXPECT_EQ(olPrefix(0, 0), "1.");
    EXPECT_EQ(olPrefix(1, 27), "   b.");
    EXPECT_EQ(olPrefix(2, 2), "      3)");
    EXPECT_EQ(olPrefix(3, 0), "         a)");
    EXPECT_EQ(olPrefix(4, 9), "            10.");
}

// Builds one item per height, with the text "height#index" and the block heading "H" plus the
// index, so the results can be traced back to their input.
QList<LexiconStreamItem> itemsOfHeights(const QList<int>& heights)
{
    QList<LexiconStreamItem> items;
    for (int h : heights)
        items.append({LexiconLine::phrase(QString::number(h) + "#" + QString::number(items.size())),
            "H" + QString::number(items.size())});
    return items;
}

// The measuring function handed to the packer; it reads the number before the "#".
int heightOf(const LexiconStreamItem& item)
{
    return item.line.text.section('#', 0, 0).toInt();
}

// Recovers the input positions from the part after the "#", so a column can be compared as a list
// of indices.
QList<int> indices(const QList<LexiconStreamItem>& items)
{
    QList<int> out;
    for (const auto& item : items)
        out << item.line.text.section('#', 1).toInt();
    return out;
}

struct PackCase {
    const char* name;
    QList<int> heights;
    // per page: left indices, right indices
    QList<std::pair<QList<int>, QList<int>>> pages;
};

class LexiconPack : public testing::TestWithParam<PackCase> { };

TEST_P(LexiconPack, FillsTwoColumnsOfTenLines)
{
    const QList<LexiconPage> pages = packVisually(itemsOfHeights(GetParam().heights), heightOf);
    // Stops here on a wrong page count, because the loop indexes the expected pages by the same
    // number.
    ASSERT_EQ(pages.size(), GetParam().pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(indices(pages[i].left), GetParam().pages[i].first) << "page " << i;
        EXPECT_EQ(indices(pages[i].right), GetParam().pages[i].second) << "page " << i;
    }
}

// A column holds ten lines, the tenth included. With heights 9, 2, 1 the 2 would bring the left to
// 11 and goes right, then the 1 fills the left to exactly 10. An item of 14 is taller than a
// column and sits alone on the left; 3 and 4 go right, and 5 would make 12 there, so it opens a
// new page. Empty input still gives one empty page.
INSTANTIATE_TEST_SUITE_P(Cases, LexiconPack,
    testing::Values(PackCase {"empty", {}, {{{}, {}}}},
        PackCase {"shortItemGoesLeftAboveLongerRight", {9, 2, 1}, {{{0, 2}, {1}}}},
        PackCase {"tallItemAloneOnTheLeft", {14, 3, 4, 5}, {{{0}, {1, 2}}, {{3}, {}}}},
        PackCase {"fullPageStartsANewOne", {5, 5, 5, 5, 1}, {{{0, 1}, {2, 3}}, {{4}, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LexiconPack, PageHeadingIsTheFirstItemsBlock)
{
    // Two sixes do not fit one column, so the items go left, right and then onto a second page,
    // whose heading comes from item 2.
    const QList<LexiconPage> pages = packVisually(itemsOfHeights({6, 6, 6}), heightOf);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].heading, "H0");
    EXPECT_EQ(pages[1].heading, "H2");
    EXPECT_EQ(packVisually({}, heightOf).first().heading, "");
}

TEST(LexiconStream, FirstHeadingOnlyWhenAsked)
{
    const QList<LexiconBlock> blocks {
        {"One", {LexiconLine::phrase("a")}}, {"Two", {LexiconLine::phrase("b")}}};
    const QList<LexiconStreamItem> withFirst = streamOf(blocks, true);
    ASSERT_EQ(withFirst.size(), 4);
    EXPECT_EQ(withFirst[0].line, LexiconLine::heading("One"));
    // Leaving out the first heading line does not lose its name: the phrase item still carries
    // "One" as its block. Later blocks keep their heading lines.
    const QList<LexiconStreamItem> withoutFirst = streamOf(blocks, false);
    ASSERT_EQ(withoutFirst.size(), 3);
    EXPECT_EQ(withoutFirst[0], (LexiconStreamItem {LexiconLine::phrase("a"), "One"}));
    EXPECT_EQ(withoutFirst[1], (LexiconStreamItem {LexiconLine::heading("Two"), "Two"}));
}

} // namespace
