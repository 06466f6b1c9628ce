/*
 * Checks the functions that turn studio records into the texts and widths of a page. They work on
 * plain values: the helpers below build transcripts, items and generations in memory, and no
 * service or window is involved. Generations are read through a lookup function where several
 * panels matter, and as one object where a single text is made. Much of the checking is about
 * order (item order against group number) and about what an empty or absent part leaves behind in
 * the text. The last test covers the page widths and the dragging of the divider.
 */
#include "features/studio/models/studio_page_layout.h"
#include "features/studio/models/studio_text.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <limits>

using namespace StudioText;

namespace {

// A time in a far offset: the page shows its calendar fields as written, not the local time.
QDateTime at(int year, int month, int day, int hour, int minute)
{
    // The offset is given in seconds east of UTC, so this is a fixed UTC-10:00 without daylight
    // saving time.
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone(-10 * 3600));
}

// Leaves start and end absent unless given, since the titles and subtitles below depend on which
// of them are known.
StudioTranscript transcript(const QString& id, const QString& title, int seconds,
    std::optional<QDateTime> start = std::nullopt, std::optional<QDateTime> end = std::nullopt)
{
    return {
        .id = id, .title = title, .durationSeconds = seconds, .startedAt = start, .endedAt = end};
}

// An empty groupKind leaves the member unset instead of storing an empty text. The index is set on
// its own, so an item can have a group kind and no number.
StudioContentItem item(const QString& kind, const QString& text, const QString& groupKind = {},
    std::optional<int> groupIndex = std::nullopt, std::optional<QString> ref = std::nullopt)
{
    StudioContentItem result;
    result.kind = kind;
    result.text = text;
    if (!groupKind.isEmpty())
        result.groupKind = groupKind;
    result.groupIndex = groupIndex;
    result.ref = ref;
    return result;
}

// The status comes last here, unlike in the record, so that most calls can leave it out and get a
// complete generation.
StudioGeneration generation(
    const QString& panel, QList<StudioContentItem> items, const QString& status = "complete")
{
    return {.panel = panel, .status = status, .items = std::move(items)};
}

} // namespace

TEST(StudioTextTime, ClockDurationAndNames)
{
    struct Case {
        QTime time;
        const char* text;
    };
    // Midnight and noon are both written as 12, the hour has no leading zero and the minutes have
    // two digits: 0:07 is "12:07am" and 9:05 is "9:05am".
    for (const Case& c : {Case {{0, 7}, "12:07am"}, {{9, 5}, "9:05am"}, {{11, 59}, "11:59am"},
             {{12, 30}, "12:30pm"}, {{13, 45}, "1:45pm"}, {{23, 0}, "11:00pm"}})
        EXPECT_EQ(hm(c.time), c.text) << c.text;

    struct Minutes {
        qint64 seconds;
        qint64 minutes;
    };
    // Halves round away from zero: 90 seconds are 1.5 minutes and give 2, -90 give -2, while 89
    // give 1. The largest int is 35791394.1 minutes; adding half a minute to it would overflow an
    // int, which is why the seconds are 64 bits wide.
    for (const Minutes& c : {Minutes {60, 1}, {89, 1}, {90, 2}, {149, 2}, {150, 3}, {-90, -2},
             {-89, -1}, {qint64(std::numeric_limits<int>::max()), 35791394}})
        EXPECT_EQ(roundedMinutes(c.seconds), c.minutes) << c.seconds;
    // Zero and negative lengths give no text. Below a minute the seconds are shown, and from there
    // on rounded minutes, with no step up to hours.
    EXPECT_EQ(duration(0), "");
    EXPECT_EQ(duration(-5), "");
    EXPECT_EQ(duration(1), "1 sec");
    EXPECT_EQ(duration(59), "59 sec");
    EXPECT_EQ(duration(90), "2 min");
    EXPECT_EQ(duration(std::numeric_limits<int>::max()), "35791394 min");

    // English whatever the locale; out of range gives nothing rather than a crash.
    EXPECT_EQ(weekday(1), "Mon");
    EXPECT_EQ(weekday(7), "Sun");
    EXPECT_EQ(weekday(0), "");
    EXPECT_EQ(month(12), "Dec");
    EXPECT_EQ(month(13), "");
    // The day of the month has no leading zero.
    EXPECT_EQ(dayMonth(QDate(2025, 1, 5)), "Sun 5 Jan");
}

TEST(StudioTextTranscripts, RowTitleAndSubtitle)
{
    struct Case {
        const char* name;
        StudioTranscript transcript;
        const char* title;
        const char* subtitle;
    };
    // A subtitle joins what is known with " · " and leaves out the rest, without stray separators.
    // An end time shows just when there is a start. A transcript without a title is named after
    // its start day, or "Untitled sermon" when that is unknown too. The times are those written at
    // UTC-10:00.
    const QList<Case> cases {
        {"titled", transcript("a", "Easter", 90, at(2025, 1, 5, 0, 7), at(2025, 1, 5, 13, 45)),
            "Easter", "Sun 5 Jan · 2 min · 12:07am-1:45pm"},
        {"no title, a start", transcript("b", "", 45, at(2025, 1, 5, 9, 5)), "Sermon · Sun 5 Jan",
            "Sun 5 Jan · 45 sec · 9:05am"},
        {"nothing known", transcript("c", "", 0), "Untitled sermon", ""},
        {"an end without a start", transcript("d", "", 0, std::nullopt, at(2025, 1, 5, 10, 0)),
            "Untitled sermon", ""},
        {"right to left and emoji", transcript("e", "עֵדֶן 🙏", 3600), "עֵדֶן 🙏", "60 min"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transcriptTitle(c.transcript), c.title) << c.name;
        EXPECT_EQ(transcriptSubtitle(c.transcript), c.subtitle) << c.name;
    }
}

TEST(StudioTextTranscripts, CopyLinesFollowTheListAndSkipUnknownIds)
{
    const QList<StudioTranscript> list {transcript("0123456789", "", 45),
        transcript("zz", "Not selected", 10), transcript("a1", "Easter", 90)};
    // The ids ask for "a1" first, but the lines follow the list, where "0123456789" comes first.
    // "missing" is not in the list and gives no line. An untitled sermon is named by the first
    // eight characters of its id, and the full id still follows the dash.
    EXPECT_EQ(copyLines(list, {"a1", "missing", "0123456789"}),
        (QStringList {"Sermon 01234567 (45 sec) — 0123456789", "Easter (2 min) — a1"}));
    // An unknown length drops the brackets altogether, and an id shorter than eight characters is
    // used whole.
    EXPECT_EQ(copyLine(transcript("x", "", 0)), "Sermon x — x");
    EXPECT_TRUE(copyLines({}, {"a1"}).isEmpty());
}

TEST(StudioTextTranscripts, SlugAndSubtitleOfTheSelection)
{
    // The titles test the slug: spaces at both ends, punctuation between words, a title of
    // punctuation alone and no title.
    const QList<StudioTranscript> list {
        transcript("b2", "  Sunday Service: Part 2!  ", 60, at(2025, 1, 5, 9, 0)),
        transcript("a9", "?!…", 60, at(2025, 3, 2, 9, 0)),
        transcript("c3", "", 60),
    };
    struct Case {
        const char* name;
        QStringList selected;
        std::optional<QList<StudioTranscript>> list;
        const char* slug;
    };
    // The first selected id decides: with "a9", "b2" the title of "a9" is used although "b2" is
    // first in the list. Lower case letters and digits stay and each run of other characters
    // becomes one hyphen, so ": " gives a single one. Without a list, or with an empty one, the
    // first eight characters of the id stand in.
    const QList<Case> cases {
        {"nothing selected", {}, list, "unknown"},
        {"list not loaded", {"b2c3d4e5f6"}, std::nullopt, "b2c3d4e5"},
        {"empty list", {"b2c3d4e5f6"}, QList<StudioTranscript>(), "b2c3d4e5"},
        {"title", {"b2"}, list, "sunday-service-part-2"},
        {"punctuation only", {"a9", "b2"}, list, "sermon"},
        {"untitled", {"c3"}, list, "sermon-c3"},
        {"id not in the list takes the first", {"0"}, list, "sunday-service-part-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcriptSlug(c.selected, c.list), c.slug) << c.name;

    // The date is that of "a9", 2 March, and not that of "b2", which is first both in the
    // selection and in the list. Without a known start or without a list there is no subtitle.
    EXPECT_EQ(exportSubtitle({"b2", "a9"}, list), "Sermon: Sun 2 Mar 2025");
    EXPECT_EQ(exportSubtitle({"c3"}, list), std::nullopt);
    EXPECT_EQ(exportSubtitle({"b2"}, std::nullopt), std::nullopt);
}

TEST(StudioTextGenerations, ReadySetActiveGenerationAndExportOrder)
{
    // Quotes and application share one tab, so they get different states here: quotes is pending
    // and application is complete.
    QMap<StudioPanel::Value, StudioGeneration> stored {
        {StudioPanel::quotes, generation("quotes", {}, "pending")},
        {StudioPanel::application, generation("application", {})},
        {StudioPanel::summary, generation("summary", {}, "failed")},
        {StudioPanel::bibleStudy, generation("bible_study", {})},
    };
    // Holds stored by reference, so the removal further down is seen by the calls that come after
    // it.
    const GenerationLookup lookup = [&](StudioPanel panel) -> std::optional<StudioGeneration> {
        if (!stored.contains(panel))
            return std::nullopt;
        return stored.value(panel);
    };
    // The finished application generation makes the shared tab ready under the name quotes,
    // although quotes itself is pending. The failed summary is not ready.
    EXPECT_EQ(readyPanels(lookup),
        (QSet<StudioPanel::Value> {StudioPanel::quotes, StudioPanel::bibleStudy}));
    // The pending quotes generation is still the one the quotes tab exports.
    EXPECT_EQ(activeGeneration(StudioPanel::quotes, lookup)->panel, "quotes");
    // Asking for application also gives the quotes generation, as long as there is one.
    EXPECT_EQ(activeGeneration(StudioPanel::application, lookup)->panel, "quotes");
    // An active generation need not be complete; a failed one is returned as well.
    EXPECT_EQ(activeGeneration(StudioPanel::summary, lookup)->status, "failed");
    EXPECT_FALSE(activeGeneration(StudioPanel::devotional, lookup).has_value());
    stored.remove(StudioPanel::quotes);
    // With quotes gone, the shared tab falls back to application.
    EXPECT_EQ(activeGeneration(StudioPanel::quotes, lookup)->panel, "application");
    QStringList order;
    for (const StudioGeneration& g : completeGenerations(lookup))
        order.append(g.panel);
    // Only complete generations are listed, so the failed summary is missing; application stands
    // in the place of the shared tab, in front of the Bible study.
    EXPECT_EQ(order, (QStringList {"application", "bible_study"}));
}

TEST(StudioTextDevotional, DaysSortNumericallyAndCopyInItemOrder)
{
    // Just the items grouped under "day" make days. The loose reflection and the prayer in group
    // "week" 0 must not appear, or a day 0 would come from the wrong group.
    const StudioGeneration plan = generation("devotional",
        {item("title", "Ten", "day", 10), item("title", "Two", "day", 2),
            item("reflection", "Loose", "", std::nullopt), item("title", "", "day", 1),
            item("prayer", "Amen", "week", 0)});
    StudioContentItem odd = item("title", "Odd", "day");
    odd.groupIndex = std::nullopt; // "day:null" counts as day 0 and sorts first
    StudioGeneration withOdd = plan;
    withOdd.items.append(odd);
    QList<int> numbers;
    for (const DevotionalDay& day : devotionalDays(withOdd))
        numbers.append(day.number);
    EXPECT_EQ(numbers, (QList<int> {0, 1, 2, 10}));

    // Covers the ways a section can look. The title is the second item and still goes into the
    // heading, and the other sections keep item order. The empty passage and the further reading
    // with a blank reference are left out, even though the latter has a text.
    const QList<StudioContentItem> day {item("further_reading", "Read slowly", "day", 3, "Ps 23"),
        item("title", "Rest", "day", 3), item("key_verse", "", "day", 3, "Mt 11:28"),
        item("passage", "", "day", 3), item("prayer", "Lord, give rest.", "day", 3),
        item("fun_fact", "Sabbath", "day", 3), item("reflection_question", "Where?", "day", 3),
        item("further_reading", "no ref", "day", 3, "")};
    // A reference stands on the label's line with its text below. A kind without a label of its
    // own is shown with its first letter raised: "Fun_fact".
    EXPECT_EQ(dayCopyText(3, day),
        "Day 3: Rest\n\nFurther reading: Ps 23\nRead slowly\n\nKey verse: Mt 11:28\n\n"
        "Prayer: Lord, give rest.\n\nFun_fact: Sabbath\n\nReflect: Where?");
    EXPECT_EQ(dayTitle(3, day), "Rest");
    // An empty title counts as none, so the day number takes its place.
    EXPECT_EQ(dayTitle(4, {item("title", "")}), "Day 4");
    // With no section to show, the heading keeps the blank line behind it.
    EXPECT_EQ(dayCopyText(4, {item("title", ""), item("passage", "")}), "Day 4\n\n");
    EXPECT_EQ(
        dayCopyText(5, {item("key_verse", "Come unto me")}), "Day 5\n\nKey verse: \nCome unto me");
    EXPECT_EQ(daySectionLabel("fun_fact"), "FUN_FACT");

    // The first number is what the sermon supports and the second what was asked for. The note
    // appears when fewer days are supported than asked for, so 3 of 3 gives none. Only 1 takes the
    // singular; 0 does not.
    EXPECT_EQ(supportsNote(5, 7), "This sermon supports 5 days.");
    EXPECT_EQ(supportsNote(1, 2), "This sermon supports 1 day.");
    EXPECT_EQ(supportsNote(0, 1), "This sermon supports 0 days.");
    EXPECT_EQ(supportsNote(3, 3), std::nullopt);
    EXPECT_EQ(dayCount(1), "1 day");
    EXPECT_EQ(dayCount(7), "7 days");
}

TEST(StudioTextSummary, NumberingAndCopy)
{
    // Points arrive as 2, 1, 10, 9, and the title comes near the end, so both order and numbering
    // have to come from the groups and kinds.
    QList<StudioContentItem> items {item("summary", "It is finished."),
        item("main_point", "Second", "point", 2, ""),
        item("key_scripture", "For God so loved", "", std::nullopt, "John 3:16"),
        item("main_point", "First", "point", 1, "Gen 1:1"), item("sub_point", "a", "point", 1),
        item("sub_point", "b", "point", 1)};
    // Eleven entries take the numerals one past "x.", where the label turns into "11.".
    for (int k = 1; k <= 11; ++k)
        items.append(item("sub_sub_point", QString::number(k), "point", 1));
    // The letters go on from "b." to "c.", while the numerals below it start again at "i.".
    items.append(item("sub_point", "c", "point", 1));
    items.append(item("sub_sub_point", "again", "point", 1));
    items.append(item("other", "ignored", "point", 1));
    items.append(item("title", "Grace"));
    items.append(item("main_point", "Tenth", "point", 10));
    items.append(item("main_point", "Ninth", "point", 9));
    const StudioGeneration summary = generation("summary", items);
    QStringList labels;
    for (const NumberedEntry& entry : summaryEntries(summary))
        labels.append(entry.label);
    // The number of a main point is its group index, not its place: after 2 comes "9.", not "3.".
    // As numbers 9 sorts before 10; as texts it would not. The item of kind "other" gets no label.
    EXPECT_EQ(labels,
        (QStringList {"1.", "a.", "b.", "i.", "ii.", "iii.", "iv.", "v.", "vi.", "vii.", "viii.",
            "ix.", "x.", "11.", "c.", "i.", "2.", "9.", "10."}));
    // The title leads the text although it was added late. Points follow each other with a single
    // line break, blocks with a blank line. "First" shows its reference in brackets, while the
    // blank reference of "Second" adds none.
    const QString copied = summaryCopyText(summary);
    EXPECT_TRUE(copied.startsWith(
        "Grace\n\nKey scripture: John 3:16\nFor God so loved\n\nRecap: It is finished.\n\n"
        "1. First (Gen 1:1)\n  a. a\n  b. b\n    i. 1\n"))
        << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("  c. c\n    i. again\n2. Second\n9. Ninth\n10. Tenth"));

    // Absent blocks leave no blank lines behind, so a single point is the whole text.
    EXPECT_EQ(summaryCopyText(generation("summary", {item("main_point", "Only", "point", 1)})),
        "1. Only");
    EXPECT_EQ(summaryCopyText(generation("summary", {item("verse", "x")})), "");
    // A key scripture without text or reference still writes its label.
    EXPECT_EQ(
        summaryCopyText(generation("summary", {item("key_scripture", "")})), "Key scripture: ");
}

TEST(StudioTextStudy, SortsTheTailAndCopiesEveryBlock)
{
    // Holds groups "head" 1 and "tail" 1 besides the 0 ones that are read; "Wrong group" and
    // "Elsewhere" must not appear in the result.
    const StudioGeneration study = generation("bible_study",
        {item("title", "Abide"), item("aim", "Know Him"), item("aim", "Rest"),
            item("prayer_point", "Open our eyes", "head", 0),
            item("verse", "I am the vine", "head", 0, "John 15:5"),
            item("prayer_point", "Wrong group", "head", 1), item("main_point", "Stay", "point", 2),
            item("verse", "Abide in me", "point", 2, "John 15:4"),
            item("sub_point", "In prayer", "point", 2), item("verse", "", "point", 2, "1 Th 5:17"),
            item("sub_sub_point", "not shown", "point", 2), item("main_point", "Bear", "point", 1),
            item("discussion_question", "How?", "tail", 0),
            item("discussion_question", "Elsewhere", "tail", 1),
            item("verse", "Ask", "tail", 0, "John 15:7"),
            item("closing_prayer", "Keep us", "tail", 0), item("salvation_call", "Come", "tail", 0),
            item("closing_prayer", "Late", "tail", 0),
            item("verse", "Believe", "tail", 0, "Acts 16:31")});
    const StudyOutline outline = studyOutline(study);
    EXPECT_EQ(outline.opening.size(), 2);
    EXPECT_EQ(outline.teaching.size(), 2);
    // "Bear" has index 1 and comes first although "Stay" stands before it in the items.
    EXPECT_EQ(outline.teaching[0].number, 1);
    EXPECT_EQ(outline.discussion.size(), 1);
    // The first tail verse, "Ask", comes before the salvation call and goes to the prayer points,
    // with "Keep us" and "Late". "Late" goes there by its kind even though it follows the call.
    // The verse after the call, "Believe", goes to salvation, although "Late" lies between them.
    EXPECT_EQ(outline.prayerPoints.size(), 3);
    EXPECT_EQ(outline.salvation.size(), 2);
    // Verses stand as a reference with the text on the next line, and an empty text leaves the
    // reference alone, as in "1 Th 5:17". Only the sub point is indented. The sub_sub_point is
    // left out here, unlike in the summary.
    EXPECT_EQ(studyCopyText(study),
        "Abide\n\n"
        "Aim of the fellowship meeting:\n1. Know Him\n2. Rest\n\n"
        "Pray to begin:\nOpen our eyes\n\nJohn 15:5\nI am the vine\n\n"
        "1. Bear\n\n2. Stay\nJohn 15:4\nAbide in me\n  a. In prayer\n1 Th 5:17\n\n"
        "Discussion:\n- How?\n\n"
        "Prayer points:\nJohn 15:7\nAsk\n- Keep us\n- Late\n\n"
        "Call to salvation:\nCome\nActs 16:31\nBelieve");
    // A missing block leaves out its heading too, and nothing trails behind the last block.
    EXPECT_EQ(studyCopyText(generation("bible_study", {item("title", "T"), item("aim", "A")})),
        "T\n\nAim of the fellowship meeting:\n1. A");
    EXPECT_EQ(studyCopyText(generation("bible_study", {})), "");
}

TEST(StudioPageLayoutTest, WidthsOnBothSidesOfTheBreakpoints)
{
    using namespace StudioPageLayout;
    // The values fit a ratio taken of the width less 8: (1000 - 8) / 3 is 330.67.
    EXPECT_NEAR(transcriptsWidth(1000, 1.0 / 3.0), 330.67, 0.01);
    EXPECT_DOUBLE_EQ(transcriptsWidth(880, 0.85), 392);
    EXPECT_DOUBLE_EQ(transcriptsWidth(900, 0.15), 260);
    // The breakpoint itself counts as wide enough, here and at 720 below.
    EXPECT_TRUE(sideBySide(880));
    EXPECT_FALSE(sideBySide(879));

    EXPECT_TRUE(qaColumns(720));
    EXPECT_FALSE(qaColumns(719));
    // The limits are the same on both sides: at least 220, and at most 712 - 220 = 492. Halfway,
    // 1008 - 8 splits into 500.
    EXPECT_DOUBLE_EQ(quotesWidth(720, 0.15), 220);
    EXPECT_DOUBLE_EQ(quotesWidth(720, 0.85), 492);
    EXPECT_DOUBLE_EQ(quotesWidth(1008, 0.5), 500);

    // From 440 on a card has a fixed width of 400; below that it takes the full width, so 439
    // gives a wider card than 440. A negative width gives 0.
    EXPECT_DOUBLE_EQ(dayCardWidth(440), 400);
    EXPECT_DOUBLE_EQ(dayCardWidth(439), 439);
    EXPECT_DOUBLE_EQ(dayCardWidth(-5), 0);

    // Drags stop at 0.15 and 0.85 however far they go; a crossed clamp does not misbehave.
    EXPECT_DOUBLE_EQ(dragRatio(300, 100, 1000), 0.4);
    // The ratio is the start width plus the drag, divided by the total: (300 - 5000) / 1000 is far
    // below 0.15 and stops there.
    EXPECT_DOUBLE_EQ(dragRatio(300, -5000, 1000), 0.15);
    EXPECT_DOUBLE_EQ(dragRatio(300, 5000, 1000), 0.85);
    // A total width of 0 gives the lower limit and no division by zero.
    EXPECT_DOUBLE_EQ(dragRatio(300, 10, 0), 0.15);
    // The lower limit of 10 is above the upper limit of 2, and the lower one wins. std::clamp has
    // no defined result for such limits.
    EXPECT_DOUBLE_EQ(clampLoose(5, 10, 2), 10);
}
