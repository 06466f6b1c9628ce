/*
 * Pins down how a verse with square-bracketed words becomes styled runs, highlight ranges, insert
 * operations and finally painted text. Two tables drive the run and range checks, one named test
 * per row, while the remaining tests call the functions directly and paint into an image. Run
 * offsets count characters of the source text with its brackets still in it, so a dropped bracket
 * shows as a gap between the end of one run and the offset of the next.
 */
#include "features/stage/render/kjv_formatted_text.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// One row of the run table; the name becomes the suffix of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct RunsCase {
    const char* name;
    QString text;
    bool italics;
    QStringList highlight;
    QList<KjvRun> runs;
};

// text, offset, italic, smallCaps, highlighted
KjvRun run(const char* text, int offset, bool italic = false, bool smallCaps = false,
    bool highlighted = false)
{
    // The offset is passed through as given. In "it [was] good" the brackets sit at 3 and 7, so
    // "was" starts at 4 and " good" at 8, not at 7 where it would fall in the drawn text.
    return {QString::fromUtf8(text), offset, italic, smallCaps, highlighted};
}

class KjvRuns : public testing::TestWithParam<RunsCase> { };

TEST_P(KjvRuns, BuildsTheDrawnRuns)
{
    const RunsCase& c = GetParam();
    EXPECT_EQ(KjvText::buildRuns(c.text, c.italics, c.highlight), c.runs);
}

// An empty or unclosed bracket stays as literal text, and an opening bracket pairs with the first
// closing one, so an inner "[" is drawn. In "the LORD'S day" the L at 4 keeps full size, "ord's"
// from 5 is lower-cased for small caps, and " day" resumes at 10; GODS and LORDS without an
// apostrophe are left alone. Highlighting takes in the space between matched words but leaves out
// both runs of a small-caps name.
INSTANTIATE_TEST_SUITE_P(Cases, KjvRuns,
    testing::Values(RunsCase {"empty", "", true, {}, {}},
        RunsCase {"plain", "In the beginning", true, {}, {run("In the beginning", 0)}},
        RunsCase {"bracketItalic", "it [was] good", true, {},
            {run("it ", 0), run("was", 4, true), run(" good", 8)}},
        RunsCase {"bracketUpright", "it [was] good", false, {},
            {run("it ", 0), run("was", 4), run(" good", 8)}},
        RunsCase {"emptyAndUnclosedBrackets", "a [] b [c", true, {}, {run("a [] b [c", 0)}},
        RunsCase {"nestedOpening", "[a [b]", true, {}, {run("a [b", 1, true)}},
        RunsCase {"smallCaps", "the LORD'S day", true, {},
            {run("the ", 0), run("L", 4), run("ord's", 5, false, true), run(" day", 10)}},
        RunsCase {"notSmallCaps", "Lord God GODS LORDS", true, {}, {run("Lord God GODS LORDS", 0)}},
        RunsCase {"godInBrackets", "[GOD] made", true, {},
            {run("G", 1, true), run("od", 2, true, true), run(" made", 5)}},
        RunsCase {"highlightSkipsSmallCaps", "and the LORD said", true, {"the", "lord"},
            {run("and ", 0), run("the ", 4, false, false, true), run("L", 8),
                run("ord", 9, false, true), run(" said", 12)}},
        RunsCase {"highlightAcrossBracket", "[it] was good", true, {"it", "was"},
            {run("it", 1, true, false, true), run(" was", 4, false, false, true),
                run(" good", 8)}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the highlight table. Each expected pair is a start and an exclusive end, so "house"
// in "the house of God" is 4 to 9.
struct RangeCase {
    const char* name;
    QString text;
    QStringList words;
    QList<std::pair<int, int>> ranges;
};

class KjvHighlight : public testing::TestWithParam<RangeCase> { };

TEST_P(KjvHighlight, FindsTheRanges)
{
    EXPECT_EQ(KjvText::highlightRanges(GetParam().text, GetParam().words), GetParam().ranges);
}

// Words that follow each other in query order match as one run even when they are short, so "of",
// "the" gives 0 to 6. Outside a run a short word such as "of" is ignored and a longer one matches
// wherever it stands. Case is ignored, ranges come out in text order, and "lords" matches LORD'S
// with the apostrophe inside the range 4 to 10.
INSTANTIATE_TEST_SUITE_P(Cases, KjvHighlight,
    testing::Values(RangeCase {"noWords", "of the house", {}, {}},
        RangeCase {"shortSingleWordIgnored", "of the house", {"of"}, {}},
        RangeCase {"shortWordsInARun", "of the house", {"of", "the"}, {{0, 6}}},
        RangeCase {
            "singleLongWordAnywhere", "the house of God", {"god", "house"}, {{4, 9}, {13, 16}}},
        RangeCase {"runFollowsQueryOrder", "the house of", {"of", "house"}, {{4, 9}}},
        RangeCase {"apostropheNormalised", "the LORD'S day", {"lords"}, {{4, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KjvStripBrackets, KeepsTheWordsAndDropsTheBrackets)
{
    EXPECT_EQ(kjvStripBrackets("In the beginning [was] the Word"), "In the beginning was the Word");
    // The first "[" closes at the first "]", so the inner "[" survives; the empty pair at the end
    // is kept as text.
    EXPECT_EQ(kjvStripBrackets("[a [b] c []"), "a [b c []");
    EXPECT_EQ(kjvStripBrackets("plain"), "plain");
}

TEST(KjvVerseToOps, SplitsAtBracketsWithOptionalItalics)
{
    const QVariantMap italic {{"italic", true}};
    const QList<QVariantMap> on = kjvVerseToOps("In the beginning [was] the Word", true);
    ASSERT_EQ(on.size(), 3);
    EXPECT_EQ(on[0], (QVariantMap {{"insert", "In the beginning "}}));
    EXPECT_EQ(on[1], (QVariantMap {{"insert", "was"}, {"attributes", italic}}));
    EXPECT_EQ(on[2], (QVariantMap {{"insert", " the Word"}}));

    // Switching italics off still splits at the brackets and drops them; only the attributes entry
    // goes away.
    const QList<QVariantMap> off = kjvVerseToOps("In the beginning [was] the Word", false);
    ASSERT_EQ(off.size(), 3);
    EXPECT_EQ(off[1], (QVariantMap {{"insert", "was"}}));

    // A bracket at the very start must not leave an empty operation ahead of "And", hence two
    // operations and not three.
    const QList<QVariantMap> leading = kjvVerseToOps("[And] God said", true);
    ASSERT_EQ(leading.size(), 2);
    EXPECT_EQ(leading[0].value("insert"), "And");
    EXPECT_TRUE(kjvVerseToOps("", true).isEmpty());
}

TEST(KjvFormattedText, DrawsWithoutBracketsAndWrapsAtItsWidth)
{
    CanvasTextStyle style;
    style.fontSize = 40;
    const KjvFormattedText text("And God said, Let there be light: and there was light. [It] was "
                                "good in the sight of the LORD.",
        style, Qt::AlignLeft);
    EXPECT_FALSE(text.displayText().contains('['));
    // The same text is laid out at two widths, so the differences in line count and height come
    // from wrapping alone.
    const CanvasTextBlock narrow = text.layout(300);
    const CanvasTextBlock wide = text.layout(5000);
    EXPECT_GT(narrow.lineCount(), 2);
    EXPECT_EQ(wide.lineCount(), 1);
    EXPECT_GT(narrow.height(), wide.height());

    // The height is cut to a whole number, and the extra 10 rows keep the last line inside the
    // image.
    QImage image(400, int(narrow.height()) + 10, QImage::Format_ARGB32_Premultiplied);
    // On a black ground a red value above 128 can only come from the text, which is what the scan
    // below looks for; it stops at the first such pixel.
    image.fill(Qt::black);
    QPainter painter(&image);
    narrow.paint(painter, QPointF(0, 0));
    painter.end();
    bool anyLit = false;
    for (int y = 0; y < image.height() && !anyLit; ++y)
        for (int x = 0; x < image.width() && !anyLit; ++x)
            anyLit = qRed(image.pixel(x, y)) > 128;
    EXPECT_TRUE(anyLit);
}

// Plain means the drawn result is the given text with no styling at all. Dropping brackets, small
// caps or a highlight each rule it out, even when italics are off.
TEST(KjvFormattedText, IsPlainOnlyWhenItDrawsTheTextAsItStands)
{
    struct Case {
        QString text;
        bool showItalics;
        QStringList highlight;
        bool plain;
    };
    const std::vector<Case> cases {
        {"For God so loved the world.", true, {}, true},
        {"", true, {}, true},
        {"And [it] was so.", true, {}, false},
        {"And [it] was so.", false, {}, false}, // brackets dropped
        {"The LORD is my shepherd.", true, {}, false},
        {"For God so loved the world.", true, {"loved", "the"}, false},
    };
    for (const Case& c : cases) {
        const KjvFormattedText text(
            c.text, CanvasTextStyle(), Qt::AlignLeft, c.showItalics, c.highlight);
        // The text is added to the failure message because these cases share one test and have no
        // names.
        EXPECT_EQ(text.isPlain(c.text), c.plain) << c.text.toStdString();
    }
    // The argument is compared with the text held, so a missing full stop is enough to make it
    // differ.
    EXPECT_FALSE(KjvFormattedText("Jesus wept.", CanvasTextStyle()).isPlain("Jesus wept"));
}

} // namespace
