#include "features/studio/services/studio_outline.h"

#include <gtest/gtest.h>

using namespace studio_outline;

namespace {

StudioContentItem item(const QString& kind, const QString& key = {}, const QString& text = {},
    std::optional<QString> ref = std::nullopt)
{
    StudioContentItem it;
    it.kind = kind;
    if (!key.isEmpty()) {
        const qsizetype colon = key.indexOf(':');
        it.groupKind = key.left(colon);
        bool ok = false;
        const int index = key.mid(colon + 1).toInt(&ok);
        if (ok)
            it.groupIndex = index;
    }
    it.text = text;
    it.ref = std::move(ref);
    return it;
}

StudioGeneration generation(const QString& panel, QList<StudioContentItem> items)
{
    return StudioGeneration {panel, "complete", std::move(items)};
}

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
    const auto g = generation("devotional",
        {
            item("title", "day:2", "Rest"),
            item("passage", "day:10", "Psalm 23"),
            item("title", "day:1", "Grace"),
            item("key_verse", "day:1", "For by grace", "Ephesians 2:8"),
            item("further_reading", "day:1", "", "Romans 5:1"),
            item("further_reading", "day:1", "Peace with God", "Romans 5:2"),
            item("reflection_question", "day:2", ""),
            item("mystery", "day:2", "unknown kinds give no line"),
            item("key_verse", "day:x", "no number is day 0", ""),
        });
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
    EXPECT_EQ(outlineLines(StudioPanel::devotional, g), expected);
    EXPECT_FALSE(outlineLines(StudioPanel::quotes, g).has_value());
    EXPECT_FALSE(outlineLines(StudioPanel::application, g).has_value());
}

TEST(StudioOutline, SummaryNumbersPointsLettersAndNumerals)
{
    QList<StudioContentItem> items {
        item("summary", "", "First recap"),
        item("title", "", "Grace"),
        item("key_scripture", "", "", "John 3:16"),
        item("summary", "", "Second recap"),
        item("main_point", "point:2", "Second"),
        item("main_point", "point:1", "Saved by grace"),
        item("sub_point", "point:1", "Not by works", "Ephesians 2:9"),
        item("sub_point", "point:1", "Through faith"),
        item("sub_sub_point", "point:1", "Faith receives"),
        item("sub_sub_point", "point:1", "Faith rests", "Romans 4:5"),
        item("verse", "point:1", "", "Romans 5:1"),
    };
    for (int i = 0; i < 10; ++i)
        items.append(item("sub_sub_point", "point:2", QString::number(i)));
    const QList<Line> lines = summaryLines(generation("summary", items));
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
    ASSERT_EQ(lines.size(), head.size() + 10) << describe(lines);
    EXPECT_EQ(lines.mid(0, head.size()), head) << describe(lines);
    EXPECT_EQ(lines[head.size() + 3], (Line {K::body, "iv. 3", 28}));
    EXPECT_EQ(lines[head.size() + 9], (Line {K::body, "x. 9", 28}));
    // No gaps in a summary; an eleventh numeral is a number.
    EXPECT_EQ(romanFor(11), "11");
    EXPECT_EQ(romanFor(0), "0");
    EXPECT_TRUE(
        std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.kind == K::gap; }));
    EXPECT_TRUE(summaryLines(generation("summary", {})).isEmpty());
}

TEST(StudioOutline, BibleStudyVerseIndentsAndTheTailSplit)
{
    const auto g = generation("bible_study",
        {
            item("title", "", "Living by grace"),
            item("aim", "", "Know grace"),
            item("aim", "", "Show grace"),
            item("prayer_point", "head:0", "Open our hearts"),
            item("verse", "head:0", "Thy word is a lamp", "Psalm 119:105"),
            item("discussion_question", "head:0", "not an opening item"),
            item("main_point", "point:1", "Grace saves"),
            item("verse", "point:1", "For by grace", "Ephesians 2:8"),
            item("sub_point", "point:1", "Not of works"),
            item("verse", "point:1", "", "Ephesians 2:9"),
            item("discussion_question", "tail:0", "Where do you need grace?"),
            item("closing_prayer", "tail:0", "Pray for humility"),
            item("verse", "tail:0", "God resisteth the proud", "James 4:6"),
            item("salvation_call", "tail:0", "Come to Christ"),
            item("verse", "tail:0", "Whosoever shall call", "Romans 10:13"),
        });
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
    const QList<Case> cases {
        {item("quote", "", "Grace is free", "Acts 2:1"), "Quote", "Grace is free (Acts 2:1)"},
        {item("application", "", "Forgive", ""), "Application", "Forgive"},
        {item("verse", "", "", "John 3:16"), "Scripture", "John 3:16"},
        {item("key_verse", "", "For God so loved", "John 3:16"), "Key verse",
            "John 3:16\nFor God so loved"},
        {item("further_reading", "", "Text only"), "Further reading", "\nText only"},
        {item("closing_prayer", "", "Pray"), "Prayer point", "Pray"},
        {item("summary", "", "R"), "Recap", "R"},
        {item("brand_new", "", "As it is"), "brand_new", "As it is"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindLabel(c.item.kind), c.caption) << c.item.kind.toStdString();
        EXPECT_EQ(itemText(c.item), c.text) << c.item.kind.toStdString();
    }
    EXPECT_EQ(panelLabel(StudioPanel::quotes), "Quotes & Application");
    EXPECT_EQ(panelLabel(StudioPanel::devotional), "Devotionals");
    EXPECT_EQ(groupNumber("point:12"), 12);
    EXPECT_EQ(groupNumber("a:b:3"), 3);
    EXPECT_EQ(groupNumber("point:null"), 0);
    EXPECT_EQ(groupNumber("point:99999999999"), 0);
    EXPECT_EQ(letterFor(0), "a");
    EXPECT_EQ(letterFor(2), "c");
}
