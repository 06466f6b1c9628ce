/*
 * Checks the pure functions that turn detection records and times into the words shown on the
 * panels and put on the clipboard. Records arrive as JSON: DetectionDisplay::fromRecord reads one
 * into a struct for labels, glow and preview matching, while the list filter, the copy texts and
 * the trigger text take the raw objects. The current time and the session start are passed in as
 * arguments, so results don't depend on when the tests run. No test shares state with another, and
 * their order doesn't matter.
 */
#include "features/transcription/models/detection_trigger_text.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "support/json_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace TranscriptionText;

namespace {

// Local time on one fixed day, so two results differ only by their clock times. Cases that need
// milliseconds or the next day build their own QDateTime.
QDateTime at(int h, int m, int s)
{
    return QDateTime(QDate(2026, 3, 1), QTime(h, m, s));
}

} // namespace

TEST(DetectionDisplay, MissingOrMistypedMembersTakeTheirDefaults)
{
    // Nearly every member has the wrong JSON type, and fromRecord must neither throw nor convert:
    // the string "3" doesn't become chapter 3, nor "true" a verified flag. The fraction 16.9 is
    // the exception, being a number, and is cut to 16.
    const DetectionDisplay odd = DetectionDisplay::fromRecord(
        jsonObject(R"({"book": 7, "chapter": "3", "verse_start": 16.9, "confidence": "high",
                   "verified": "true", "text": null, "version": "",
                   "first_detected_at": "yesterday", "auto_fired_at": 5})"));
    EXPECT_EQ(odd.book, "");
    EXPECT_EQ(odd.chapter, 0);
    EXPECT_EQ(odd.verseStart, 16); // truncated
    EXPECT_EQ(odd.verseEnd, 16); // follows the first verse
    EXPECT_EQ(odd.confidence, 0);
    EXPECT_FALSE(odd.verified);
    EXPECT_EQ(odd.text, "");
    // An empty version counts as none, so it reads the same as an absent one.
    EXPECT_FALSE(odd.version);
    EXPECT_FALSE(odd.firstDetectedAt);
    EXPECT_FALSE(odd.isGlowing(at(10, 0, 0)));
    // Out-of-range numbers do not wrap around.
    EXPECT_EQ(DetectionDisplay::fromRecord(jsonObject(R"({"chapter": 1e300})")).chapter, 0);

    const DetectionDisplay range = DetectionDisplay::fromRecord(
        jsonObject(R"({"book": "John", "chapter": 3, "verse_start": 16, "verse_end": 18,
                   "confidence": 0.875, "verified": true, "text": "For God [so] loved",
                   "version": "KJV", "auto_fired_at": "2026-03-01T10:00:00.000"})"));
    EXPECT_EQ(range.label(), "John 3:16-18 (KJV)");
    // 0.875 is 87.5 percent and rounds up to 88.
    EXPECT_EQ(range.percent(), 88);
    EXPECT_EQ(range.verseRef().verseEnd, 18);
    // The deck takes single verses: deckRef() names only verse 16 and drops the end of the range,
    // but keeps the text of the whole range.
    EXPECT_EQ(range.deckRef().verse, 16);
    EXPECT_FALSE(range.deckRef().verseEnd);
    EXPECT_EQ(range.deckRef().text, "For God [so] loved");
    // The glow lasts 1100 ms from auto_fired_at, with the end excluded: 1099 ms later the card
    // still glows, at 1100 ms it doesn't.
    EXPECT_TRUE(range.isGlowing(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 1, 99))));
    EXPECT_FALSE(range.isGlowing(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 1, 100))));
    // Only the first verse of the range is compared. A preview of verse 16 without an end matches
    // 16-18, while verse 17 doesn't, though it lies inside the range.
    EXPECT_TRUE(range.matchesPreview(VerseRef {.book = "John", .chapter = 3, .verse = 16}));
    EXPECT_FALSE(range.matchesPreview(VerseRef {.book = "John", .chapter = 3, .verse = 17}));
    // Without a version the label has no brackets after the reference, unlike the copied text,
    // which then names KJV.
    EXPECT_EQ(DetectionDisplay::fromRecord(jsonObject(R"({"book": "Ps", "chapter": 23,
                  "verse_start": 1})"))
                  .label(),
        "Ps 23:1");
    // A chapter named alone: its verse 1 is a guess, and the card says the verse was not named.
    const DetectionDisplay chapter = DetectionDisplay::fromRecord(
        jsonObject(R"({"book": "John", "chapter": 3, "verse_start": 1, "verse_end": 1,
                   "confidence": 0.94, "verified": true, "version": "KJV",
                   "verse_named": false})"));
    EXPECT_EQ(chapter.label(), "John 3 (KJV) \u00b7 verse not named");
    EXPECT_EQ(chapter.percent(), 94);
    EXPECT_EQ(chapter.verseRef().verse, 1);
}

TEST(DetectionText, TheShownListKeepsVerifiedDetectionsAtOrAboveTheThreshold)
{
    // Around a threshold of 0.5: A is exactly on it, B is 0.01 under, C is high enough but not
    // verified, and D is verified without a confidence.
    const QList<QJsonObject> detections {
        jsonObject(R"({"book": "A", "verified": true, "confidence": 0.5})"),
        jsonObject(R"({"book": "B", "verified": true, "confidence": 0.49})"),
        jsonObject(R"({"book": "C", "verified": false, "confidence": 0.9})"),
        jsonObject(R"({"book": "D", "verified": true})"),
    };
    const QList<QJsonObject> shown = shownDetections(detections, 0.5);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]["book"], "A");
    // Raising the threshold past A's 0.5 leaves an empty list, since C, the only higher one, isn't
    // verified.
    EXPECT_TRUE(shownDetections(detections, 0.6).isEmpty());
    EXPECT_EQ(shownDetections(detections, 0.0).size(), 3); // a missing confidence counts as 0
}

TEST(DetectionText, CopyTimestampsAndTexts)
{
    const QDateTime start = at(10, 0, 0);
    // With a session start the stamp is the elapsed time with unpadded hours; without one it is
    // the time of day with two-digit hours.
    EXPECT_EQ(formatCopyTimestamp(at(11, 2, 3), start), "1:02:03");
    EXPECT_EQ(formatCopyTimestamp(at(11, 2, 3), std::nullopt), "11:02:03");
    // One second before the start there is no sensible elapsed time, so the time of day is used
    // instead of a negative value.
    EXPECT_EQ(formatCopyTimestamp(at(9, 59, 59), start), "09:59:59");
    // Hours run on past a day: 10:00 to 11:00 the next day is 25 hours, not 1.
    EXPECT_EQ(
        formatCopyTimestamp(QDateTime(QDate(2026, 3, 2), QTime(11, 0, 0)), start), "25:00:00");

    // Newest first in, oldest first out; a record without a version is named KJV.
    const QList<QJsonObject> detections {
        jsonObject(R"({"book": "Romans", "chapter": 8, "verse_start": 28, "confidence": 0.61,
                   "first_detected_at": "not a time", "source": "fts",
                   "matched_phrase": "all things work together"})"),
        jsonObject(R"({"book": "John", "chapter": 3, "verse_start": 16, "verse_end": 18,
                   "confidence": 0.875, "version": "KJV", "text": " For God so loved ",
                   "first_detected_at": "2026-03-01T10:04:17", "source": "local",
                   "source_text": "john <latest>three sixteen</latest>"})"),
    };
    // John comes last in the input and first in the output, 4 min 17 s after the start. The time
    // of Romans can't be parsed, so its line has no bracket at all. The trigger line drops the
    // latest tags from source_text, and falls back on matched_phrase for Romans, which has no
    // source_text.
    EXPECT_EQ(formatDetectionsForCopy(detections, start),
        "[0:04:17] John 3:16-18 (KJV) · 88%\n"
        "\"For God so loved\"\n"
        "Triggered by: \"john three sixteen\"\n"
        "\n---\n\n"
        "Romans 8:28 (KJV) · 61%\n"
        "Triggered by: \"all things work together\"\n");
    EXPECT_EQ(formatDetectionsForCopy({}, start), "");

    const QStringList lines {"first line", "second line", "third line"};
    // Lines and times are paired by index. With three lines and two times the third line is still
    // copied, just without a stamp.
    EXPECT_EQ(formatTranscriptForCopy(lines, {at(10, 0, 5), at(10, 1, 5)}, start),
        "[0:00:05] first line\n[0:01:05] second line\nthird line\n");
    EXPECT_EQ(formatTranscriptForCopy(lines.mid(0, 1), {at(10, 0, 5)}, std::nullopt),
        "[10:00:05] first line\n");
}

TEST(DetectionText, CounterElapsedTimeAndConflictMessage)
{
    const QDateTime now = at(12, 0, 0);
    EXPECT_EQ(callCounterText(12, std::nullopt, now), "Calls: 12");
    // The unit changes at full steps: 59 s stays in seconds, 60 s becomes 1m and 7200 s becomes
    // 2h. Without a last call the part after the dot is left out.
    EXPECT_EQ(callCounterText(12, now.addSecs(-59), now), "Calls: 12 · 59s ago");
    EXPECT_EQ(callCounterText(12, now.addSecs(-60), now), "Calls: 12 · 1m ago");
    EXPECT_EQ(callCounterText(3, now.addSecs(-7200), now), "Calls: 3 · 2h ago");

    // 3725 s is 1 h, 2 min and 5 s. The second argument hides the seconds without rounding the
    // minutes, and hours may grow to three digits.
    EXPECT_EQ(elapsedText(3725, false), "01:02:05");
    EXPECT_EQ(elapsedText(3725, true), "01:02");
    EXPECT_EQ(elapsedText(360000, false), "100:00:00");
    EXPECT_EQ(elapsedText(std::nullopt, false), "00:00:00");
    EXPECT_EQ(elapsedText(std::nullopt, true), "00:00");

    // A label of blanks counts as no label, and 30 s is under a minute, hence "just now". Below,
    // 125 s is cut to 2 min, the label is trimmed, and an unknown start leaves out the brackets.
    const QString blank = multiDeviceMessage(QStringLiteral("   "), now.addSecs(-30), now);
    EXPECT_TRUE(blank.startsWith(
        "You have a Orlinde session running on \u201Canother device\u201D (started just now).\n\n"))
        << blank.toStdString();
    EXPECT_TRUE(blank.endsWith("mirrors its live display here read-only."));
    EXPECT_TRUE(multiDeviceMessage(QStringLiteral(" Hall PC "), now.addSecs(-125), now)
                    .startsWith("You have a Orlinde session running on \u201CHall PC\u201D "
                                "(started 2 min ago)."));
    EXPECT_TRUE(
        multiDeviceMessage(std::nullopt, std::nullopt, now)
            .startsWith("You have a Orlinde session running on \u201Canother device\u201D."));
}

TEST(DetectionText, TriggerTextQuotesWhatWasSaid)
{
    // The source text is lowered, loses its latest tags, and has the matched phrase raised to
    // capitals, so the phrase stands out without rich text. With an empty phrase nothing is
    // raised. When only tags and blanks are in the source text, the phrase is shown as it was
    // written.
    const struct {
        const char* json;
        const char* text;
    } cases[] {
        {R"({"source": "both", "matched_phrase": " John three sixteen ",
            "source_text": "and in john three sixteen <latest>we read</latest> "})",
            "and in JOHN THREE SIXTEEN we read"},
        // Only the first occurrence is raised.
        {R"({"source": "both", "matched_phrase": "amen", "source_text": "Amen and amen"})",
            "AMEN and amen"},
        {R"({"source": "fts", "matched_phrase": "", "source_text": "For <latest>God</latest>"})",
            "for god"},
        {R"({"source": "local", "source_text": " <latest> </latest>", "matched_phrase": "Ps 23"})",
            "Ps 23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTriggerText(jsonObject(c.json)), c.text) << c.json;
}

TEST(UsageBannerLevel, ThresholdsAreInclusive)
{
    // The result is the smallest of 3600, 1800 and 300 that is not below the time left: 1801 still
    // gives 3600, 1800 gives 1800. Above 3600 there is no banner, and an overdrawn -5 stays on the
    // last level.
    const struct {
        qint64 left;
        std::optional<qint64> threshold;
    } cases[] = {{3601, std::nullopt}, {3600, 3600}, {1801, 3600}, {1800, 1800}, {301, 1800},
        {300, 300}, {0, 300}, {-5, 300}};
    for (const auto& c : cases) {
        const auto level = usageBannerLevel(c.left);
        EXPECT_EQ(level ? std::optional(level->thresholdSeconds) : std::nullopt, c.threshold)
            << c.left;
    }
    // One second apart across the 300 limit, the colour changes along with the level.
    EXPECT_EQ(usageBannerLevel(301)->color, 0xFFF59E0Bu);
    EXPECT_EQ(usageBannerLevel(300)->color, 0xFFEF4444u);
    EXPECT_EQ(
        usageBannerLevel(300)->text, "Under 5 minutes left \u2014 Orlinde will auto-stop at zero");
}
