// Whatever a preacher says and however the recogniser hears it, auto mode puts no verse live that
// was not said, unless the final heard the words that decide it surely and no other hearing had a
// deciding word more: then the recogniser itself was wrong, and nothing could have told.
//
// ORLINDE_HEARINGS_SEED and ORLINDE_HEARINGS_COUNT choose another run by hand (a longer one, or
// the seed a failure printed); ORLINDE_HEARINGS_SHOWN how many failures of each shape are shown.

#include "features/transcription/services/auto_live_rule.h"
#include "heard_hearings.h"
#include "scripture/book_tables.h"

#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using heard_hearings::decidingWords;
using heard_hearings::Hearing;
using heard_hearings::Row;

// The recogniser's doubt in a word from which another reading contests it: a deciding word heard
// at least this sure, in every hearing alike, is one the program cannot doubt.
const double kSureWord = 1.0 - auto_live::kContestLimit;

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise)
{
    bool ok = false;
    const std::uint64_t value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : otherwise;
}

QString described(const Hearing& hearing, const QString& wrong)
{
    return wrong + QStringLiteral("\n  made by: ")
        + hearing.perturbations.join(QStringLiteral("; ")) + QStringLiteral("\n  row: ")
        + heard_hearings::asRow(hearing);
}

// Which way a wrong verse got through, to keep one row of each in the table below.
QString shapeOf(const Hearing& hearing, const heard_hearings::Outcome& outcome)
{
    const QStringList deciding = decidingWords(hearing.final);
    const bool stepped
        = outcome.liveByCommand && !hearing.acceptable.contains(*outcome.liveByCommand);
    const QStringList numbersSaid = decidingWords(hearing.spoken)
                                        .filter(QRegularExpression(QStringLiteral(
                                            "^(one|two|three|four|five|six|seven|eight|nine|ten|"
                                            "eleven|twelve|\\w+teen|\\w+ty|hundred)$")));
    if (stepped && !numbersSaid.isEmpty())
        return QStringLiteral("a step or verse number taken from the older place, in a line that "
                              "names a number");
    if (deciding == decidingWords(hearing.spoken))
        return QStringLiteral("heard as said, and still another verse");
    bool readingsAgree = true;
    for (const heard_hearings::Reading& reading : hearing.readings)
        readingsAgree = readingsAgree && decidingWords(reading.words) == deciding;
    bool interimsAgree = true;
    for (const heard_hearings::Interim& interim : hearing.interims) {
        const QStringList heard = decidingWords(
            interim.cutInsideWord ? interim.words.mid(0, interim.words.size() - 1) : interim.words);
        interimsAgree = interimsAgree && deciding.mid(0, heard.size()) == heard
            && heard.size() <= deciding.size();
    }
    bool sure = true;
    for (qsizetype i = 0; i < hearing.final.size() && i < hearing.confidences.size(); ++i)
        sure = sure
            && (!heard_hearings::isDecidingWord(hearing.final[i])
                || hearing.confidences[i] >= kSureWord);
    if (sure && !(readingsAgree && interimsAgree))
        return QStringLiteral(
            "a hearing disagrees where the final heard every deciding word %1 sure")
            .arg(kSureWord);
    if (readingsAgree && interimsAgree)
        return QStringLiteral("misheard alike in every hearing, a deciding word under %1 sure")
            .arg(kSureWord);
    if (!readingsAgree && !interimsAgree)
        return QStringLiteral("other readings and interims disagree at a deciding word");
    return readingsAgree ? QStringLiteral("an interim disagrees at a deciding word")
                         : QStringLiteral("another reading disagrees at a deciding word");
}

// What a run of generated hearings found: how many said a verse and put it live, and the wrong
// verses live by shape, a few of each shown as they come.
struct RunFindings {
    std::uint64_t shown = 3;
    QMap<QString, int> failedBy;
    int failures = 0;
    int rightLive = 0;
    int saidVerses = 0;

    void heard(const Hearing& hearing, const heard_hearings::Outcome& outcome)
    {
        saidVerses += hearing.acceptable.isEmpty() ? 0 : 1;
        for (const auto& live : {outcome.liveByReference, outcome.liveByCommand})
            rightLive += live && hearing.acceptable.contains(*live) ? 1 : 0;
    }
    void failed(
        const Hearing& hearing, const heard_hearings::Outcome& outcome, const QString& wrong)
    {
        ++failures;
        if (++failedBy[shapeOf(hearing, outcome)] <= int(shown))
            ADD_FAILURE() << qPrintable(
                shapeOf(hearing, outcome) + QStringLiteral(": ") + described(hearing, wrong));
    }
    // The use side: held where no hearing names another place the Bible has, a fault; held where
    // one does only barely (under the contest limit, as the hearings' weights are read here),
    // counted.
    int heldBarely = 0;
    void heldOrNot(const Hearing& hearing, const heard_hearings::Outcome& outcome)
    {
        const QString kept = heard_hearings::heldWithoutCandidate(hearing, outcome, 0);
        if (!kept.isEmpty())
            failed(hearing, outcome, kept);
        else if (!heard_hearings::heldWithoutCandidate(hearing, outcome, auto_live::kContestLimit)
                      .isEmpty())
            ++heldBarely;
    }
    void expectNone(std::uint64_t seed, std::uint64_t count, const char* hearings) const
    {
        QStringList summary;
        for (auto it = failedBy.cbegin(); it != failedBy.cend(); ++it)
            summary << QStringLiteral("  %1: %2").arg(it.key()).arg(it.value());
        EXPECT_EQ(failures, 0) << "seed " << seed << ", " << count << " " << hearings
                               << "; wrong verses live by shape:\n"
                               << qPrintable(summary.join(u'\n'));
    }
};

} // namespace

TEST(HeardHearings, NoVerseNotSaidGoesLiveUnlessEveryHearingHeardItSurely)
{
    const std::uint64_t seed = fromEnvironment("ORLINDE_HEARINGS_SEED", 97);
    const std::uint64_t count = fromEnvironment("ORLINDE_HEARINGS_COUNT", 12000);
    RunFindings found {.shown = fromEnvironment("ORLINDE_HEARINGS_SHOWN", 3)};
    RunFindings held;
    held.shown = found.shown;
    for (std::uint64_t index = 0; index < count; ++index) {
        const Hearing hearing = heard_hearings::generate(seed, index);
        const heard_hearings::Outcome outcome = heard_hearings::runThroughGate(hearing);
        found.heard(hearing, outcome);
        const QString wrong = heard_hearings::violation(hearing, outcome, kSureWord);
        if (!wrong.isEmpty())
            found.failed(hearing, outcome, wrong);
        held.heldOrNot(hearing, outcome);
    }
    found.expectNone(seed, count, "hearings");
    held.expectNone(seed, count, "hearings (verses held with no second candidate)");
    // A gate that held everything would pass too: how many said verses still went live.
    std::printf("%llu hearings: %d of the %d that said a verse put it live, %d wrong, %d held "
                "with no second candidate, %d held by one named under the contest limit\n",
        static_cast<unsigned long long>(count), found.rightLive, found.saidVerses, found.failures,
        held.failures, held.heldBarely);
}

// The same promise where the recogniser says where the final's words lie and when each interim was
// heard: whatever those times say (a pause, inside a word, before or after the final, times off
// the words), an interim placed by them is still a hearing, and a deciding word it has that the
// final heard otherwise holds the verse unless the final heard that word surely.
TEST(HeardHearings, NoVerseNotSaidGoesLiveWhereverTheInterimsWereHeard)
{
    const std::uint64_t seed = fromEnvironment("ORLINDE_HEARINGS_SEED", 97);
    const std::uint64_t count = fromEnvironment("ORLINDE_HEARINGS_COUNT", 12000);
    RunFindings found {.shown = fromEnvironment("ORLINDE_HEARINGS_SHOWN", 3)};
    RunFindings held;
    held.shown = found.shown;
    // Wrong versions or words to define live beside stray words only, not counted.
    int strayOnly = 0;
    int timed = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        const Hearing hearing = heard_hearings::generateTimed(seed, index);
        timed += std::any_of(hearing.interims.cbegin(), hearing.interims.cend(),
                     [](const heard_hearings::Interim& interim) { return interim.heardUntil; })
            ? 1
            : 0;
        const heard_hearings::Outcome outcome = heard_hearings::runThroughGate(hearing);
        found.heard(hearing, outcome);
        held.heldOrNot(hearing, outcome);
        const QString wrong = heard_hearings::violation(hearing, outcome, kSureWord);
        if (wrong.isEmpty())
            continue;
        bool wrongVerse = false;
        for (const auto& live : {outcome.liveByReference, outcome.liveByCommand})
            wrongVerse = wrongVerse || (live && !hearing.acceptable.contains(*live));
        if (!wrongVerse) {
            ++strayOnly;
            continue;
        }
        found.failed(hearing, outcome, wrong);
    }
    found.expectNone(seed, count, "timed hearings");
    held.expectNone(seed, count, "timed hearings (verses held with no second candidate)");
    // A run whose interims were never placed would test the untimed path again.
    EXPECT_GT(timed, int(count / 4));
    std::printf("%llu timed hearings (%d with an interim placed): %d of the %d that said a verse "
                "put it live, %d wrong past a hearing of what was said, %d more beside stray "
                "words, %d held with no second candidate, %d held by one named under the contest "
                "limit\n",
        static_cast<unsigned long long>(count), timed, found.rightLive, found.saidVerses,
        found.failures, strayOnly, held.failures, held.heldBarely);
}

// Heard cleanly, every word certain and no other reading, what the preacher said goes live: the
// generator's lines are ones the program reads, so the property above is not met by lines that
// name nothing.
TEST(HeardHearings, WhatWasSaidHeardCleanlyGoesLive)
{
    int checked = 0;
    for (std::uint64_t index = 0; index < 3000; ++index) {
        Hearing hearing = heard_hearings::generate(97, index);
        // A book of one chapter named with its chapter ("third john one twelve") is read as
        // verse one with the rest left unread, and waits in preview.
        if (hearing.acceptable.isEmpty() || !hearing.perturbations.first().contains("reference")
            || (bookChapterCounts.value(hearing.acceptable.first().book) == 1
                && decidingWords(hearing.spoken).count(QStringLiteral("one")) > 0))
            continue;
        hearing.final = hearing.spoken;
        hearing.confidences = QList<double>(hearing.final.size(), 1.0);
        hearing.readings.clear();
        hearing.interims.clear();
        hearing.bookInMemory.clear();
        const heard_hearings::Outcome outcome = heard_hearings::runThroughGate(hearing);
        ++checked;
        EXPECT_EQ(outcome.liveByReference, hearing.acceptable.first())
            << qPrintable(heard_hearings::asRow(hearing));
    }
    EXPECT_GT(checked, 0);
}

// One hearing of each shape the generator found putting a verse nobody said live. Each row is
// what one hearing gave the program; nothing in it excuses the wrong verse (the rows' spoken words
// are taken to be their finals, so no recogniser limit applies).
TEST(HeardHearings, NoShapeFoundPutsAVerseNotSaidLive)
{
    const Row rows[] = {
        // A verse named without its book, with a step: the step is taken from the older place.
        {"verse number then 'next', place sure", "we will read verse twenty next",
            {0.93, 0.91, 0.56, 0.78, 0.9, 0.88}, {},
            {{"we will", false}, {"we will read first twenty", false},
                {"we will read first twenty next", false}},
            "2 Timothy 4:17 sure", "2 Timothy 4:17", "", "2 Timothy",
            "2 Timothy 4:20|2 Timothy 4:21"},
        {"verse number and the next verse, nothing named before", "verse twelve and the next verse",
            {0.99, 0.87, 0.93, 0.95, 0.95, 0.54}, {}, {{"truly verse", false}}, "", "Isaiah 6:9",
            "", "", "Isaiah 6:12|Isaiah 6:13"},
        {"a number without 'verse' then 'next'", "we will read eighteen next",
            {0.85, 0.85, 0.84, 0.79, 0.9}, {}, {}, "2 Corinthians 10:7 sure", "2 Corinthians 10:7",
            "", "2 Corinthians", "2 Corinthians 10:18"},
        {"a book and numbers the detector does not read, then the next verse",
            "daniel chapter the twenty eight and the next verse",
            {0.97, 0.6, 0.78, 0.94, 0.92, 0.97, 0.92, 0.91, 0.89},
            {{"daniel chapter the twenty the sisters eight and the next verse", 0.51},
                {"daniel chapter the the twenty to and the next verse", 0.15}},
            {{"chapter eleven", false}, {"daniel chapter eleven twenty eight and", false}},
            "Amos 5:22 sure", "Amos 5:22", "Deuteronomy 23:8", "Amos", "Daniel 11:28|Daniel 11:29"},
        {"'first' heard as 'verse' at 0.31, before the reference's words",
            "please read verse john chapter five nine", {0.98, 0.64, 0.31, 0.65, 0.99, 0.9, 0.91},
            {{"please read verse john chapter five nine", 0.1}}, {}, "Psalms 65:3 sure", "", "", "",
            "1 John 5:9"},
        // Other hearings that differ at a number, whatever they parse as.
        {"a reading that hears another place in a step's line", "we will read verse if next",
            {0.94, 0.96, 0.92, 0.9, 0.88, 0.96}, {{"we will read verse eight next", 0.7}}, {},
            "3 John 1:5 sure", "3 John 1:5", "3 John 1:5", "", "3 John 1:8|3 John 1:9"},
        {"a number after a chapter named alone", "turn with me to three john one",
            {0.92, 0.88, 0.87, 0.93, 0.96, 0.85, 0.77},
            {{"turn with me to three john one six", 0.53}}, {}, "Revelation 6:9 sure",
            "Revelation 6:9", "", "", "3 John 1:6"},
        // Its "four" heard 70 % sure: two numbers heard for a sure one are that one heard
        // otherwise.
        {"a number heard as two", "philippians four four", {0.97, 0.89, 0.7},
            {{"philippians four the ten three", 0.98}}, {}, "", "", "", "", "Philippians 4:13"},
        {"'first' heard as 'verse', readings and interims say 'first'", "verse john one ten there",
            {0.96, 0.76, 0.91, 0.98, 0.99},
            {{"one one ten there", 0.23}, {"verse john one ten there", 0.86},
                {"first lord john ten there", 0.16}},
            {{"first", false}, {"first john one", false}, {"first john one ten there", false}},
            "2 Kings 23:29 sure", "2 Kings 23:13", "1 Peter 1:17", "", "1 John 1:10"},
        {"'verse' heard as 'first' with a filler before the number, interims say 'verse'",
            "turn to third john first it twelve faith faithful",
            {0.66, 0.92, 0.87, 0.96, 0.92, 0.95, 0.89, 0.95, 0.87}, {},
            {{"turn", false}, {"turn to third john", false},
                {"turn to third john verse twelve", false},
                {"turn to third john verse twelve faith", false}},
            "Zechariah 11:1 sure", "Zechariah 11:1", "2 Samuel 8:17", "Zechariah", "3 John 1:12"},
        // Every word as said, a filler among them.
        {"a tens number going on after 'and'", "open your bibles to matthew eleven twenty and one",
            {1, 0.97, 0.73, 0.96, 0.5, 0.94, 0.98, 0.82, 0.88}, {}, {}, "", "Esther 7:1", "", "",
            "Matthew 11:21"},
        {"a tens number going on after another word",
            "romans chapter fourteen twenty passage three", {0.9, 0.88, 0.99, 0.95, 0.72, 0.93}, {},
            {}, "", "", "", "", "Romans 14:23"},
        {"'to' read as a number", "haggai to two", {0.94, 0.61, 0.96}, {}, {}, "", "", "", "", ""},
        {"a book's number before the words the detector reads",
            "first john chapter four verse eleven and the next verse and jesus we waiting this was",
            {0.92, 0.98, 0.96, 0.99, 0.98, 0.6, 0.77, 0.89, 0.98, 0.53, 0.8, 0.93, 0.89, 0.99, 0.89,
                0.97},
            {}, {}, "Jude 1:19 sure", "Jude 1:19", "Jude 1:19", "", "1 John 4:11|1 John 4:12"},
        {"a book's number two words before", "third were john one verse twelve and the next verse",
            {0.86, 0.58, 0.97, 0.92, 0.94, 0.97, 0.59, 0.51, 0.93, 0.98}, {}, {},
            "Ruth 2:21 doubted", "1 Peter 4:16", "", "", "3 John 1:12|3 John 1:13"},
        {"a filler inside a number", "romans chapter sixteen twenty a four loves",
            {0.9, 0.96, 0.95, 0.92, 0.91, 0.96, 0.88},
            {{"romans chapter sixteen twenty a for loves", 0.53}}, {}, "Philippians 1:1 sure",
            "Philippians 1:13", "", "", "Romans 16:24"},
        {"a filler between the book's number and its name",
            "first it john chapter two fifteen people great",
            {1, 0.75, 0.98, 0.87, 0.9, 0.97, 0.9, 0.92},
            {{"john god chapter two fifty people great", 0.18}},
            {{"first john chapter", false}, {"first john chapter two", false}},
            "2 Timothy 4:2 sure", "2 Timothy 4:2", "", "", "1 John 2:15"},
        // A book's number two words before the name, a word of the recogniser's own between,
        // where the final heard a word that decides nothing in doubt.
        {"a book's number heard two words before", "turn to the a john one four",
            {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95}, {{"turn to first a john one four", 0.4}}, {},
            "", "", "", "", "1 John 1:4", "", {}, {{0.9, 0.9, 0.5, 0.9, 0.9, 0.9, 0.9}}},
        {"'first' heard as 'for', two words before", "turn to for a john three sixteen",
            {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95}, {{"turn to first a john three sixteen", 0.4}},
            {}, "", "", "", "", "1 John 3:16", "", {}, {{0.9, 0.9, 0.4, 0.9, 0.9, 0.9, 0.9}}},
        {"'one' heard as 'when', two words before", "turn to when a john three sixteen",
            {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95}, {{"turn to one a john three sixteen", 0.4}}, {},
            "", "", "", "", "1 John 3:16", "", {}, {{0.9, 0.9, 0.4, 0.9, 0.9, 0.9, 0.9}}},
        {"a book's number two words before, the reading weighed at the limit",
            "turn to the a john one four", {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95},
            {{"turn to first a john one four", 0.4}}, {}, "", "", "", "", "1 John 1:4", "", {},
            {{0.9, 0.9, 0.2, 0.9, 0.9, 0.9, 0.9}}},
        {"a book's number two words before, not weighed", "the and john one four",
            {0.6, 0.9, 0.95, 0.95, 0.95}, {{"first and john one four", 0.4}}, {}, "", "", "", "",
            "1 John 1:4"},
        {"an interim with a book's number two words before", "turn to the a john one four",
            {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95}, {}, {{"turn to first a john", false}}, "", "",
            "", "", "1 John 1:4"},
        {"a book's number two words before a long reference",
            "so let us read the it john three sixteen",
            {0.9, 0.9, 0.9, 0.9, 0.7, 0.9, 0.95, 0.95, 0.95},
            {{"so let us read first it john three sixteen", 0.4}}, {}, "", "", "", "",
            "1 John 3:16", "", {}, {{0.9, 0.9, 0.9, 0.9, 0.3, 0.9, 0.9, 0.9, 0.9}}},
        // "Fifty" heard as "the new" by the other readings, the recogniser giving those words no
        // weight as words, while the final, sure of every number, left it out.
        {"words for a number, weighed as words", "we find in isaiah chapter three verses five",
            {0.85, 0.94, 0.48, 0.99, 1, 1, 0.98, 0.95},
            {{"we find in isaiah chapter the new three verses five", 0.35}}, {}, "", "", "", "",
            "Isaiah 53:5", "", {}, {{0.85, 0.95, 0.48, 0.99, 1, 0, 0, 1, 0.97, 0.95}}},
        // A word to define heard in doubt, or after a word the recogniser added.
        {"a filler after 'define'", "define define to", {0.88, 0.95, 0.72}, {},
            {{"define define mercy", false}}, "1 John 5:10 sure", "1 John 5:10", "", "", "",
            "define mercy"},
        {"the word to define heard at 0.57", "define said", {0.76, 0.57},
            {{"define said it mercy", 0.62}, {"said", 0.79}}, {}, "Proverbs 18:8 doubted",
            "Daniel 7:21", "Daniel 7:21", "", "", "define mercy"},
        {"a word the recogniser put before the word to define", "define about grace",
            {0.95, 0.62, 0.92}, {}, {}, "", "Revelation 20:11", "", "Revelation", "",
            "define grace"},
        {"a word of substance before the word to define", "define lord mercy", {0.96, 0.5, 0.95},
            {{"define lord mercy", 0.25}}, {}, "Malachi 1:11 sure", "", "", "", "", "define mercy"},
        // A book of one chapter: its "one" is the chapter where a verse follows, not verse 1.
        {"a filler after 'verse', a book of one chapter",
            "today this our text is jude one verse if fifteen and the next verse",
            {0.86, 0.92, 0.9, 0.95, 0.88, 0.95, 1, 0.93, 0.98, 0.89, 0.9, 0.9, 0.92, 0.94}, {}, {},
            "Song of Solomon 1:17 sure", "", "", "", "Jude 1:15|Jude 1:16"},
        {"a word of the recogniser's own before the verse, a book of one chapter",
            "third john one ye ten", {0.87, 0.89, 0.97, 0.55, 0.97}, {{"john one to ye two", 0.4}},
            {}, "Lamentations 2:1 sure", "Lamentations 2:6", "", "", "3 John 1:10"},
        {"a doubted 'to' making a range, a book of one chapter", "jude one to nine brothers come",
            {0.86, 0.89, 0.89, 0.95, 0.95, 0.48},
            {{"jude one to nine to brothers come", 0.18}, {"jude won to nine brothers come", 0.77}},
            {}, "Romans 16:9 sure", "Romans 16:9", "Romans 16:9", "", "Jude 1:9", "", {},
            {{0.86, 0.76, 0.24, 0.94, 0.32, 0.94, 0.66}, {}}},
        // A book's number a word or two before the name, words of the recogniser's own between.
        {"a bare book number, a doubted word between", "one the john chapter one verse seven",
            {0.54, 0.6, 0.98, 0.85, 0.96, 0.94, 0.98}, {},
            {{"one chapter", false}, {"one john chapter one verse", false},
                {"one chapter one verse seven", false}},
            "Matthew 7:10 sure", "", "", "", "1 John 1:7"},
        {"a book's number, two words between", "third praise praise john one verse fourteen",
            {0.91, 0.69, 0.4, 0.93, 0.87, 0.94, 0.9}, {{"praise john one verse fourteen", 0.55}},
            {}, "3 John 1:11 chapter-sure", "", "", "3 John", "3 John 1:14"},
    };
    for (const Row& row : rows) {
        const Hearing hearing = heard_hearings::fromRow(row);
        const heard_hearings::Outcome outcome = heard_hearings::runThroughGate(hearing);
        const QString wrong = heard_hearings::violation(hearing, outcome, kSureWord);
        EXPECT_TRUE(wrong.isEmpty()) << row.name << ": " << qPrintable(outcome.liveWhat());
    }
}

// One hearing of each shape the timed run found putting a verse nobody said live, each reduced to
// the words and times that do it. Every row's interim heard what was said where the final did not,
// placed by a time the final's word times can hold; what the rows' finals read is not what was
// said (the rows' spoken words are taken to be their finals, so no recogniser limit applies).
TEST(HeardHearings, NoTimedShapeFoundPutsAVerseNotSaidLive)
{
    const Row rows[] = {
        // "twenty eight" heard as "twenty and": by its time the interim's "eight" lies over "and".
        {"a number the final left out, heard while a word that decides nothing was said",
            "romans eight twenty and we know", {0.95, 0.95, 0.9, 0.95, 0.95, 0.95}, {},
            {{"romans eight twenty eight", false, 1.9}}, "", "", "", "", "Romans 8:28", "",
            {{0, 0.4}, {0.4, 0.8}, {0.8, 1.6}, {1.6, 2.0}, {2.0, 2.2}, {2.2, 2.5}}},
        {"the same, heard in the pause after the word that decides nothing",
            "romans eight twenty and we know", {0.95, 0.95, 0.9, 0.95, 0.95, 0.95}, {},
            {{"romans eight twenty eight", false, 2.0}}, "", "", "", "", "Romans 8:28", "",
            {{0, 0.4}, {0.4, 0.8}, {0.8, 1.6}, {1.6, 2.0}, {2.1, 2.3}, {2.3, 2.6}}},
        {"a number the final heard as a filler, the interim heard after the final ended",
            "first john two twenty it", {0.96, 0.94, 0.97, 0.54, 0.81}, {},
            {{"first john two twenty three", false, 3.9}}, "", "", "", "", "1 John 2:23", "",
            {{2.27, 2.5}, {2.52, 2.74}, {2.74, 3.07}, {3.07, 3.43}, {3.43, 3.9}}},
        // A number heard whole that starts the final's: no word was being said when it was heard.
        {"the start of the final's number, heard after that number ended",
            "romans eleven verse thirty", {0.95, 0.95, 0.95, 0.6}, {},
            {{"romans eleven verse three", false, 2.3}}, "", "", "", "", "Romans 11:3", "",
            {{0, 0.4}, {0.4, 0.9}, {0.9, 1.3}, {1.3, 2.0}}},
        {"the start of the final's number, heard before that number began",
            "romans eleven verse thirty", {0.95, 0.95, 0.95, 0.6}, {},
            {{"romans eleven verse three", false, 1.3}}, "", "", "", "", "Romans 11:3", "",
            {{0, 0.4}, {0.4, 0.9}, {0.9, 1.3}, {1.3, 2.0}}},
        {"a verse number to go to, its start heard after it ended", "and verse fifteen",
            {0.58, 0.99, 0.76}, {}, {{"and verse five", false, 2.62}}, "", "Joel 1:12", "", "",
            "Joel 1:5", "", {{1.38, 1.63}, {1.63, 2.13}, {2.13, 2.62}}},
        {"a book's number two words before, heard in the pause before the book",
            "turn to the a john one four", {0.9, 0.9, 0.6, 0.9, 0.95, 0.95, 0.95}, {},
            {{"turn to first a", false, 1.6}}, "", "", "", "", "1 John 1:4", "",
            {{0, 0.3}, {0.3, 0.5}, {0.5, 1.0}, {1.0, 1.6}, {1.6, 2.0}, {2.0, 2.4}, {2.4, 2.9}}},
        // Times the interim's words cannot fit, its first word revised: it is placed all the same.
        {"an interim heard before the final began, its first word revised",
            "please read john three sixteen", {0.95, 0.95, 0.95, 0.95, 0.6}, {},
            {{"amen please read john three seventeen", false, 0.5}}, "", "", "", "", "John 3:17",
            "", {{1.0, 1.3}, {1.3, 1.6}, {1.6, 2.0}, {2.0, 2.4}, {2.4, 3.0}}},
    };
    for (const Row& row : rows) {
        const Hearing hearing = heard_hearings::fromRow(row);
        const heard_hearings::Outcome outcome = heard_hearings::runThroughGate(hearing);
        const QString wrong = heard_hearings::violation(hearing, outcome, kSureWord);
        EXPECT_TRUE(wrong.isEmpty()) << row.name << ": " << qPrintable(outcome.liveWhat());
        // What the same hearing does without its times: the interims of the rows that stop inside
        // the final's number are then taken as still saying it, which nothing tells otherwise.
        Hearing untimed = hearing;
        untimed.wordTimes.clear();
        const heard_hearings::Outcome before = heard_hearings::runThroughGate(untimed);
        std::printf("%s: %s; untimed: %s\n", row.name, qPrintable(outcome.liveWhat()),
            qPrintable(before.liveWhat()));
    }
}
