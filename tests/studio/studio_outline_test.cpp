/*
 * Turns generations into flat lists of outline lines and compares those lists, line by line, with
 * the ones expected. Items made by keyedItem go into completedGeneration, and the result is passed
 * to the builder of one panel or to outlineLines, which picks the builder by panel. The order of
 * the items matters, because some lines follow item order while days and points follow their group
 * number. The last test calls the small helpers for captions, letters and group numbers directly.
 */
#include "features/studio/services/studio_outline.h"

#include <gtest/gtest.h>

using namespace studio_outline;

namespace {

// Takes the group as one text: "day:2" gives groupKind "day" and groupIndex 2, and "day:x" gives
// groupKind "day" with no index. An empty key leaves both as they were. A ref of std::nullopt
// means no reference at all, while an empty text is a reference that is present but blank; the
// tests use both.
StudioContentItem keyedItem(const QString& kind, const QString& key = {}, const QString& text = {},
    std::optional<QString> ref = std::nullopt)
{
    StudioContentItem it;
    it.kind = kind;
    if (!key.isEmpty()) {
        // A key needs its colon. Without one indexOf gives -1, so left(-1) would take the whole
        // key as the kind and mid(0) would try the whole key as the number.
        const qsizetype colon = key.indexOf(':');
        it.groupKind = key.left(colon);
        bool ok = false;
        // A failed toInt also returns 0, so only ok tells "day:x" apart from a real "day:0".
        const int index = key.mid(colon + 1).toInt(&ok);
        if (ok)
            it.groupIndex = index;
    }
    it.text = text;
    it.ref = std::move(ref);
    return it;
}

StudioGeneration completedGeneration(const QString& panel, QList<StudioContentItem> items)
{
    // Filled by position, so panel, status and items have to stay the first three members, in this
    // order.
    return StudioGeneration {panel, "complete", std::move(items)};
}

// Writes one line per entry, with the kind as its number, then the text in brackets and the
// indent, so that a failed comparison of a long list can be read.
std::string describe(const QList<Line>& lines)
{
    std::string out;
    for (const Line& line : lines) {
        out += std::to_string(int(line.kind)) + " [" + line.text.toStdString() + "] "
            + std::to_string(line.indent) + "\n";
    }
    return out;
}

} // namespace

TEST(StudioOutline, DevotionalDaysInNumericOrderWithTheirLabels)
{
    // Days arrive as 2, 10, 1. Sorted as texts, 10 would land between 1 and 2, so this input tells
    // numeric order from text order.
    const auto g = completedGeneration("devotional",
        {
            keyedItem("title", "day:2", "Rest"),
            keyedItem("passage", "day:10", "Psalm 23"),
            keyedItem("title", "day:1", "Grace"),
            keyedItem("key_verse", "day:1", "For by grace", "Ephesians 2:8"),
            keyedItem("further_reading", "day:1", "", "Romans 5:1"),
            keyedItem("further_reading", "day:1", "Peace with God", "Romans 5:2"),
            keyedItem("reflection_question", "day:2", ""),
            keyedItem("mystery", "day:2", "unknown kinds give no line"),
            keyedItem("key_verse", "day:x", "no number is day 0", ""),
        });
    // A day's title joins its heading: "Day 1: Grace", but plain "Day 10" without one. Key verse
    // references gain " KJV", further reading references do not. Two further readings share one
    // label, and the one with an empty text gives just its reference, whereas an empty reflection
    // question still gives an empty body line. A gap closes each day, the last included.
    const QList<Line> expected {
        {K::heading, "Day 0"},
        {K::label, "KEY VERSE"},
        {K::verseText, "no number is day 0"},
        {K::gap, ""},
        {K::heading, "Day 1: Grace"},
        {K::label, "KEY VERSE"},
        {K::verseRef, "Ephesians 2:8 KJV"},
        {K::verseText, "For by grace"},
        {K::label, "FURTHER READING"},
        {K::verseRef, "Romans 5:1"},
        {K::verseRef, "Romans 5:2"},
        {K::body, "Peace with God"},
        {K::gap, ""},
        {K::heading, "Day 2: Rest"},
        {K::label, "REFLECT"},
        {K::body, ""},
        {K::gap, ""},
        {K::heading, "Day 10"},
        {K::label, "PASSAGE"},
        {K::body, "Psalm 23"},
        {K::gap, ""},
    };
    const QList<Line> lines = devotionalLines(g);
    EXPECT_EQ(lines, expected) << describe(lines);
    // The panel argument decides, not the panel stored in the generation: the same g gives lines
    // for devotional and no value for quotes or application.
    EXPECT_EQ(outlineLines(StudioPanel::devotional, g), expected);
    EXPECT_FALSE(outlineLines(StudioPanel::quotes, g).has_value());
    EXPECT_FALSE(outlineLines(StudioPanel::application, g).has_value());
}

TEST(StudioOutline, SummaryNumbersPointsLettersAndNumerals)
{
    // Point 2 comes before point 1 and the title after a summary, so the expected order below
    // cannot come from item order. Of the two summaries just the first is shown.
    QList<StudioContentItem> items {
        keyedItem("summary", "", "First recap"),
        keyedItem("title", "", "Grace"),
        keyedItem("key_scripture", "", "", "John 3:16"),
        keyedItem("summary", "", "Second recap"),
        keyedItem("main_point", "point:2", "Second"),
        keyedItem("main_point", "point:1", "Saved by grace"),
        keyedItem("sub_point", "point:1", "Not by works", "Ephesians 2:9"),
        keyedItem("sub_point", "point:1", "Through faith"),
        keyedItem("sub_sub_point", "point:1", "Faith receives"),
        keyedItem("sub_sub_point", "point:1", "Faith rests", "Romans 4:5"),
        keyedItem("verse", "point:1", "", "Romans 5:1"),
    };
    for (int i = 0; i < 10; ++i)
        items.append(keyedItem("sub_sub_point", "point:2", QString::number(i)));
    const QList<Line> lines = summaryLines(completedGeneration("summary", items));
    // A reference takes the indent of the line it belongs to: 14 under a lettered sub point, 28
    // under a numeral. The verse of point 1 goes back to 0 although it follows lines at 28.
    const QList<Line> head {
        {K::docTitle, "Grace"},
        {K::heading, "Key scripture"},
        {K::verseRef, "John 3:16 KJV"},
        {K::heading, "Recap"},
        {K::body, "First recap"},
        {K::heading, "Main points"},
        {K::bodyBold, "1. Saved by grace"},
        {K::body, "a. Not by works", 14},
        {K::verseRef, "Ephesians 2:9", 14},
        {K::body, "b. Through faith", 14},
        {K::body, "i. Faith receives", 28},
        {K::body, "ii. Faith rests", 28},
        {K::verseRef, "Romans 4:5", 28},
        {K::verseRef, "Romans 5:1", 0},
        {K::bodyBold, "2. Second"},
    };
    // Stops the test here on a wrong size, since the indexes below would run past the end.
    ASSERT_EQ(lines.size(), head.size() + 10) << describe(lines);
    EXPECT_EQ(lines.mid(0, head.size()), head) << describe(lines);
    // Numerals count from 1 and the loop texts from 0, so the item with text "3" is the fourth and
    // gets "iv.".
    EXPECT_EQ(lines[head.size() + 3], (Line {K::body, "iv. 3", 28}));
    EXPECT_EQ(lines[head.size() + 9], (Line {K::body, "x. 9", 28}));
    // No gaps in a summary; an eleventh numeral is a number.
    EXPECT_EQ(romanFor(11), "11");
    // Numerals exist for 1 to 10; outside that range the plain digits come back.
    EXPECT_EQ(romanFor(0), "0");
    EXPECT_TRUE(
        std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.kind == K::gap; }));
    EXPECT_TRUE(summaryLines(completedGeneration("summary", {})).isEmpty());
}

TEST(StudioOutline, BibleStudyVerseIndentsAndTheTailSplit)
{
    // The group kind places an item: head before the teaching, point inside it, tail after it. A
    // discussion question in head gives no line. A tail verse goes with the item before it, so
    // James 4:6 falls under the closing prayer and Romans 10:13 under the salvation call.
    const auto g = completedGeneration("bible_study",
        {
            keyedItem("title", "", "Living by grace"),
            keyedItem("aim", "", "Know grace"),
            keyedItem("aim", "", "Show grace"),
            keyedItem("prayer_point", "head:0", "Open our hearts"),
            keyedItem("verse", "head:0", "Thy word is a lamp", "Psalm 119:105"),
            keyedItem("discussion_question", "head:0", "not an opening item"),
            keyedItem("main_point", "point:1", "Grace saves"),
            keyedItem("verse", "point:1", "For by grace", "Ephesians 2:8"),
            keyedItem("sub_point", "point:1", "Not of works"),
            keyedItem("verse", "point:1", "", "Ephesians 2:9"),
            keyedItem("discussion_question", "tail:0", "Where do you need grace?"),
            keyedItem("closing_prayer", "tail:0", "Pray for humility"),
            keyedItem("verse", "tail:0", "God resisteth the proud", "James 4:6"),
            keyedItem("salvation_call", "tail:0", "Come to Christ"),
            keyedItem("verse", "tail:0", "Whosoever shall call", "Romans 10:13"),
        });
    // The same kind of verse is indented by what precedes it: 0 straight after a main point, 14
    // after a sub point or a prayer bullet, 0 after the salvation call. The one gap stands between
    // the teaching and the tail.
    const QList<Line> expected {
        {K::docTitle, "Living by grace"},
        {K::heading, "Aim of the fellowship meeting"},
        {K::body, "1. Know grace"},
        {K::body, "2. Show grace"},
        {K::heading, "Pray to begin"},
        {K::body, "Open our hearts"},
        {K::verseRef, "Psalm 119:105 KJV"},
        {K::verseText, "Thy word is a lamp"},
        {K::heading, "Today's teaching"},
        {K::bodyBold, "1. Grace saves"},
        {K::verseRef, "Ephesians 2:8 KJV"},
        {K::verseText, "For by grace"},
        {K::body, "a. Not of works", 14},
        {K::verseRef, "Ephesians 2:9 KJV", 14},
        {K::gap, ""},
        {K::heading, "Discussion"},
        {K::body, "- Where do you need grace?"},
        {K::heading, "Prayer points"},
        {K::body, "- Pray for humility"},
        {K::verseRef, "James 4:6 KJV", 14},
        {K::verseText, "God resisteth the proud", 14},
        {K::heading, "Call to salvation"},
        {K::body, "Come to Christ"},
        {K::verseRef, "Romans 10:13 KJV"},
        {K::verseText, "Whosoever shall call"},
    };
    const QList<Line> lines = bibleStudyLines(g);
    EXPECT_EQ(lines, expected) << describe(lines);
}

TEST(StudioOutline, FlatItemsAndCaptions)
{
    struct Case {
        StudioContentItem item;
        QString caption;
        QString text;
    };
    // A quote puts its reference in brackets behind the text, and a blank reference adds nothing.
    // A key verse puts the reference on a line above, and further reading keeps that line break
    // even without a reference, hence "\nText only". A kind with no caption of its own is shown as
    // it is.
    const QList<Case> cases {
        {keyedItem("quote", "", "Grace is free", "Acts 2:1"), "Quote", "Grace is free (Acts 2:1)"},
        {keyedItem("application", "", "Forgive", ""), "Application", "Forgive"},
        {keyedItem("verse", "", "", "John 3:16"), "Scripture", "John 3:16"},
        {keyedItem("key_verse", "", "For God so loved", "John 3:16"), "Key verse",
            "John 3:16\nFor God so loved"},
        {keyedItem("further_reading", "", "Text only"), "Further reading", "\nText only"},
        {keyedItem("closing_prayer", "", "Pray"), "Prayer point", "Pray"},
        {keyedItem("summary", "", "R"), "Recap", "R"},
        {keyedItem("brand_new", "", "As it is"), "brand_new", "As it is"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindLabel(c.item.kind), c.caption) << c.item.kind.toStdString();
        EXPECT_EQ(itemText(c.item), c.text) << c.item.kind.toStdString();
    }
    EXPECT_EQ(panelLabel(StudioPanel::quotes), "Quotes & Application");
    EXPECT_EQ(panelLabel(StudioPanel::devotional), "Devotionals");
    EXPECT_EQ(groupNumber("point:12"), 12);
    // The number is what follows the last colon. Text that is no number, or one too large for an
    // int, counts as 0.
    EXPECT_EQ(groupNumber("a:b:3"), 3);
    EXPECT_EQ(groupNumber("point:null"), 0);
    EXPECT_EQ(groupNumber("point:99999999999"), 0);
    // Letters count from 0, unlike the numerals, which count from 1.
    EXPECT_EQ(letterFor(0), "a");
    EXPECT_EQ(letterFor(2), "c");
}
