#include "features/transcription/models/transcription_state.h"
#include "features/transcription/services/auto_live_rule.h"
#include "scripture/spoken_reference_detector.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using auto_live::Finding;
using auto_live::Staging;
using heard_reference::OtherReading;

struct AutoLiveCase {
    const char* what;
    Finding finding;
    Staging expected;
};

// A reference everything is sure of.
constexpr Finding kSure {.verified = true, .detected = 1.0};

Finding with(Finding finding, void (*change)(Finding&))
{
    change(finding);
    return finding;
}

QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(AutoLiveRule, OnlyACertainNamedVerseFromSureUncontestedWordsGoesLive)
{
    const AutoLiveCase cases[] = {
        {"all sure", kSure, Staging::live},
        {"words just sure enough",
            with(kSure, [](Finding& f) { f.wordsHeard = auto_live::kConfidentWords; }),
            Staging::live},
        {"one word doubted",
            with(kSure, [](Finding& f) { f.wordsHeard = auto_live::kConfidentWords - 0.01; }),
            Staging::preview},
        {"chapter alone", with(kSure, [](Finding& f) { f.verseNamed = false; }), Staging::preview},
        {"other readings naming another verse, likely enough",
            with(kSure, [](Finding& f) { f.contest = auto_live::kContestLimit; }),
            Staging::preview},
        {"other readings naming another verse, unlikely",
            with(kSure, [](Finding& f) { f.contest = auto_live::kContestLimit - 0.01; }),
            Staging::live},
        {"found by quoted words", with(kSure, [](Finding& f) { f.heardReference = false; }),
            Staging::preview},
        {"a verse after the numbers left unread",
            with(kSure, [](Finding& f) { f.readWhole = false; }), Staging::preview},
        {"verse not in the text", with(kSure, [](Finding& f) { f.verified = false; }),
            Staging::none},
        {"inferred by the detector", with(kSure, [](Finding& f) { f.detected = 0.3; }),
            Staging::none},
        {"detector nearly certain", with(kSure, [](Finding& f) { f.detected = 0.99; }),
            Staging::none},
    };
    for (const AutoLiveCase& c : cases) {
        EXPECT_EQ(auto_live::staging(AutoFireMode::autoLive, c.finding), c.expected) << c.what;
        EXPECT_EQ(auto_live::staging(AutoFireMode::manual, c.finding), Staging::none) << c.what;
    }
    // Another threshold moves only the words' line.
    const Finding finding = with(kSure, [](Finding& f) { f.wordsHeard = 0.9; });
    EXPECT_EQ(auto_live::autoStaging(finding, 0.85), Staging::live);
    EXPECT_EQ(auto_live::autoStaging(finding, 0.95), Staging::preview);
}

TEST(AutoLiveRule, HybridStagesEveryVerifiedDetectionFromItsThresholdToPreview)
{
    const struct {
        double detected;
        bool verified;
        Staging expected;
    } cases[] = {
        {auto_live::kHybridThreshold, true, Staging::preview},
        {1.0, true, Staging::preview},
        {auto_live::kHybridThreshold - 0.01, true, Staging::none},
        {1.0, false, Staging::none},
    };
    for (const auto& c : cases) {
        // Hybrid never weighs the words: the operator presses Enter.
        const Finding finding {.verified = c.verified,
            .detected = c.detected,
            .heardReference = false,
            .wordsHeard = 0,
            .contest = 1.0};
        EXPECT_EQ(auto_live::staging(AutoFireMode::hybrid, finding), c.expected) << c.detected;
    }
}

// Another reading of the words contests a reference where it hears another number or book in
// or right beside them, whatever else it says, with the recogniser's doubt in the word it hears
// otherwise: "thirty" at 0.87 leaves 0.13, "five" at 0.83 leaves 0.17, "isaiah" and "three" at
// 1.0 nothing. Words that decide nothing ("lead", "a man") contest nothing.
TEST(AutoLiveRule, AnotherReadingOfTheReferenceWordsContestsIt)
{
    const QStringList heard = words("please read isaiah thirty three verse five amen");
    const QList<double> confidences {0.84, 0.39, 1.0, 0.87, 1.0, 1.0, 0.83, 0.9};
    const struct {
        const char* what;
        QList<OtherReading> others;
        double contest;
    } cases[] = {
        {"no other reading", {}, 0},
        {"another chapter", {{0, 7, words("please read isaiah fifty three verse five amen")}},
            0.13},
        {"another verse", {{0, 7, words("please read isaiah thirty three verse nine amen")}}, 0.17},
        {"another book heard surely",
            {{0, 7, words("please read jeremiah thirty three verse five amen")}}, 0},
        {"a chapter alone, the verse gone", {{0, 7, words("please read isaiah thirty verse amen")}},
            0.17},
        {"the same chapter without its verse",
            {{0, 7, words("please read isaiah thirty three versed amen")}}, 0.17},
        {"no reference at all, the book heard surely",
            {{0, 7, words("please read i say a thirty three verse five")}}, 0},
        // Isaiah 33 has 24 verses: no second candidate.
        {"a verse the chapter does not have",
            {{0, 7, words("please read isaiah thirty three verse fifty amen")}}, 0},
        {"a number after it that does not join its own",
            {{0, 7, words("please read isaiah thirty three verse five and six")}}, 0},
        {"a reading of the words after it only", {{7, 7, words("and then isaiah one one")}}, 0.1},
        {"a number added beside shared words",
            {{0, 7, words("please read isaiah thirty three verse one five amen"), 0.6}}, 1.0},
        {"the same deciding words in other words",
            {{0, 7, words("please lead isaiah thirty three verse five a man")}}, 0},
        {"one of several differs",
            {{0, 7, words("please reed isaiah thirty three verse five amen")},
                {2, 6, words("isaiah thirty three verse nine")}},
            0.17},
        {"readings found unlikely: the most doubted deciding word",
            {{0, 7, words("please read isaiah fifty three verse five amen"), 0.0625},
                {0, 7, words("please read isaiah thirty three verse nine amen"), 0.0625},
                {0, 7, words("please read isaiah thirty three versed amen"), 0.5}},
            0.17},
        {"two deciding words, the more doubted counts",
            {{0, 7, words("please read isaiah fifty three verse nine amen"), 0.1}}, 0.17},
        {"a filler beside the number",
            {{0, 7, words("please read isaiah and fifty three verse five amen")}}, 0.13},
    };
    for (const auto& c : cases) {
        SpokenReferenceDetector detector;
        const SpokenReferenceDetector before = detector;
        const std::optional<SpokenRefResult> found = detector.detect(heard);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->chapter, 33);
        const Finding finding
            = auto_live::heardFinding(heard, confidences, c.others, *found, before);
        EXPECT_NEAR(finding.contest, c.contest, 1e-9) << c.what;
        EXPECT_TRUE(finding.heardReference) << c.what;
        EXPECT_TRUE(finding.verseNamed) << c.what;
        // The least sure word of the reference, not of the whole line ("read" at 0.39).
        EXPECT_DOUBLE_EQ(finding.wordsHeard, 0.83) << c.what;
    }
}

// "Ruth chapter one" heard as "ruth chapter two one": the recogniser's other reading names
// another chapter, though no verse, and "two" heard at 0.67 leaves it room.
TEST(AutoLiveRule, AnotherChapterReadElsewhereContestsAVerse)
{
    const QStringList heard = words("ruth chapter two one");
    SpokenReferenceDetector detector;
    const SpokenReferenceDetector before = detector;
    const std::optional<SpokenRefResult> found = detector.detect(heard);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->chapter, 2);
    const Finding finding = auto_live::heardFinding(
        heard, {1.0, 0.9, 0.67, 0.9}, {{0, 3, words("ruth chapter one")}}, *found, before);
    EXPECT_NEAR(finding.contest, 0.33, 1e-9);
}

// A reading is judged at the words of the reference alone (and right beside them): what it hears
// otherwise in a reference said before, in the same line, holds nothing. Every word is heard at
// 0.9.
TEST(AutoLiveRule, AReadingIsJudgedAtTheWordsOfTheReferenceAlone)
{
    const QStringList said = words("turn to john chapter three verse sixteen for god so loved the "
                                   "world now look at romans chapter eight verse twenty eight");
    const QList<double> confidences(said.size(), 0.9);
    const SpokenReferenceDetector fresh;
    SpokenReferenceDetector detector;
    const std::optional<SpokenRefResult> romans = detector.detect(said);
    ASSERT_TRUE(romans);
    ASSERT_EQ(romans->book, "Romans");
    const std::optional<heard_reference::WordSpan> span
        = heard_reference::spanOf(said, *romans, fresh);
    ASSERT_TRUE(span);
    const qsizetype last = said.size() - 1;
    const struct {
        const char* what;
        QStringList reading;
        double contest;
    } cases[] = {
        {"its book word dropped", said.mid(0, 16) + said.mid(17), 0.1},
        {"the reference before it misheard",
            words("turn to john chapter three verse sixty for god so loved the world now look at "
                  "romans chapter eight verse twenty eight"),
            0},
        {"its own verse misheard",
            words("turn to john chapter three verse sixteen for god so loved the world now look at "
                  "romans chapter eight verse twenty"),
            0.1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(heard_reference::contest(said, confidences, *span, {{0, last, c.reading}}),
            c.contest, 1e-9)
            << c.what;
    }
}

TEST(AutoLiveRule, AChapterNamedAloneIsHeardWithoutAVerse)
{
    const QStringList heard = words("ruth chapter one");
    SpokenReferenceDetector detector;
    const SpokenReferenceDetector before = detector;
    const std::optional<SpokenRefResult> found = detector.detect(heard);
    ASSERT_TRUE(found);
    Finding finding = auto_live::heardFinding(heard, {1.0, 1.0, 1.0}, {}, *found, before);
    EXPECT_FALSE(finding.verseNamed);
    finding.verified = true;
    finding.detected = 1.0;
    EXPECT_EQ(auto_live::staging(AutoFireMode::autoLive, finding), Staging::preview);
}

// Numbers that do not make one clean reference are misheard: the reading of what stands before
// a "verse N" it leaves unread is a guess, whatever it reads.
TEST(AutoLiveRule, AVerseNamedAfterTheNumbersReadLeavesTheReadingAGuess)
{
    const struct {
        const char* heard;
        const char* reads;
        bool whole;
    } cases[] = {
        {"isaiah chapter fifteen three verse five", "Isaiah 15:3", false},
        {"isaiah fifteen three verses 5 and", "Isaiah 15:3", false},
        {"isaiah chapter fifty three verse five", "Isaiah 53:5", true},
        {"isaiah fifty three five and verse", "Isaiah 53:5", true},
        {"john three sixteen for god so loved", "John 3:16", true},
    };
    for (const auto& c : cases) {
        const QStringList heard = words(c.heard);
        SpokenReferenceDetector detector;
        const SpokenReferenceDetector before = detector;
        const std::optional<SpokenRefResult> found = detector.detect(heard);
        ASSERT_TRUE(found) << c.heard;
        EXPECT_EQ(QStringLiteral("%1 %2:%3")
                      .arg(found->book)
                      .arg(found->chapter)
                      .arg(found->verse.value_or(0)),
            c.reads)
            << c.heard;
        const Finding finding
            = auto_live::heardFinding(heard, QList<double>(heard.size(), 0.95), {}, *found, before);
        EXPECT_EQ(finding.readWhole, c.whole) << c.heard;
    }
}

// A word another reading adds, which the best reading left out, is weighed by no confidence:
// where it names another place the doubt is whole, however sure the words around it were.
TEST(AutoLiveRule, AWordAnotherReadingAddsContestsWhole)
{
    const QStringList heard = words("please read isaiah three verse five");
    const QList<double> confidences(heard.size(), 0.95);
    const struct {
        const char* what;
        QList<OtherReading> others;
        double contest;
    } cases[] = {
        {"a chapter's tens added", {{0, 5, words("please read isaiah fifty three verse five")}},
            1.0},
        {"a word added that names nothing else",
            {{0, 5, words("please read the isaiah three verse five")}}, 0},
        {"a range added", {{0, 5, words("please read isaiah three verse five and six")}}, 0},
        // "Fifty" heard as "the new" by the other readings of a final that left it out.
        {"words heard beside a number inside it",
            {{0, 5, words("please read isaiah the new three verse five")}}, 1.0},
        {"a filler beside a number inside it",
            {{0, 5, words("please read isaiah the three verse five")}}, 0},
        {"a word of no kind between the verse and its number",
            {{0, 5, words("please read isaiah three verse i five")}}, 0},
        {"a number added past the chapter's end",
            {{0, 5, words("please read isaiah three verse five hundred")}}, 0},
    };
    for (const auto& c : cases) {
        SpokenReferenceDetector detector;
        const SpokenReferenceDetector before = detector;
        const std::optional<SpokenRefResult> found = detector.detect(heard);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->chapter, 3);
        EXPECT_NEAR(auto_live::heardFinding(heard, confidences, c.others, *found, before).contest,
            c.contest, 1e-9)
            << c.what;
    }
}

// A spoken command is heard by the same rule as a reference: another reading of its line hearing
// another number, book or step, or asking for another installed version or word, contests it
// with the doubt in the word it hears otherwise. John 3 (36 verses) is shown; KJV and WEB are
// installed.
TEST(AutoLiveRule, AnotherReadingOfACommandLineContestsIt)
{
    const auto_live::CommandScene scene {"John", 3, {"KJV", "WEB"}};
    const struct {
        const char* what;
        const char* said;
        SermonCommand command;
        QList<double> confidences;
        QStringList otherwise;
        double contest;
    } cases[] = {
        {"another verse", "go to verse thirty", GotoVerseCommand {30}, {0.9, 0.9, 0.9, 0.6},
            {"go to verse thirteen"}, 0.4},
        {"a verse the chapter does not have", "go to verse sixteen", GotoVerseCommand {16},
            {0.9, 0.9, 0.9, 0.6}, {"go to verse sixty"}, 0},
        {"the same verse in other words", "go to verse thirty", GotoVerseCommand {30},
            {0.6, 0.9, 0.9, 0.9}, {"so to verse thirty"}, 0},
        // "First thirty": the same verse thirty, no book.
        {"no command and no reference", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.6, 0.9}, {"go to first thirty"}, 0},
        {"no command, another number", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.6, 0.9}, {"go to first thirteen"}, 0.4},
        // A book and number heard for "verse" are that word heard otherwise; beside words the
        // final shares, words it may have left out, which no confidence weighs.
        {"a verse named elsewhere", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.9, 0.9}, {"go to romans three thirty"}, 0.1},
        {"a verse named elsewhere, in doubt", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.6, 0.9}, {"go to romans three thirty"}, 0.4},
        {"a book and chapter added", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.9, 0.9}, {"go to romans three verse thirty"}, 1.0},
        {"the same verse named", "go to verse thirty", GotoVerseCommand {30}, {0.9, 0.9, 0.9, 0.9},
            {"go to john three verse thirty"}, 0},
        {"another step", "next verse", NextVerseCommand {}, {0.7, 1.0}, {"previous verse"}, 0.3},
        {"an installed version", "now in the world english bible", TranslationCommand {"WEB"},
            {0.9, 0.9, 0.9, 0.7, 0.7, 0.9}, {"now in the king james bible"}, 0.3},
        {"a version not installed", "now in the world english bible", TranslationCommand {"WEB"},
            {0.9, 0.9, 0.9, 0.7, 0.7, 0.9}, {"now in the english standard version"}, 0},
        {"another word", "let me define grace", DefineCommand {"grace"}, {0.9, 0.9, 0.9, 0.6},
            {"let me define grapes"}, 0.4},
        {"a verse number added", "go to verse twenty", GotoVerseCommand {20}, {1.0, 1.0, 1.0, 1.0},
            {"go to verse twenty one"}, 1.0},
        // What a reading says at the deciding word counts; a filler beside it decides nothing.
        {"another verse and a stray word after it", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.9, 0.6}, {"go to verse thirteen if"}, 0.4},
        {"another verse and a stray word before it", "go to verse thirty", GotoVerseCommand {30},
            {0.9, 0.9, 0.9, 0.6}, {"but go to verse thirteen"}, 0.4},
        {"another verse and another first word", "go to verse thirty", GotoVerseCommand {30},
            {0.6, 0.9, 0.9, 0.7}, {"them to verse thirteen"}, 0.3},
        {"a number heard surely beside stray words", "go to verse thirteen", GotoVerseCommand {13},
            {0.95, 0.95, 0.95, 0.95}, {"go to verse thirty it", "go to verse thirty you"}, 0.05},
        // One number heard for one is that number heard otherwise, and so are two for one.
        {"a number heard as two numbers", "go to verse fourteen", GotoVerseCommand {14},
            {0.9, 0.9, 0.9, 0.6}, {"go to verse ten four"}, 0.4},
        {"a sure number heard as two numbers", "go to verse fourteen", GotoVerseCommand {14},
            {0.9, 0.9, 0.9, 0.9}, {"go to verse ten four"}, 0.1},
        {"a number after another piece of the word", "go to verse eleven", GotoVerseCommand {11},
            {0.9, 0.9, 0.9, 0.6}, {"go to verse land one"}, 0.4},
        {"the rest of a word a number starts", "go to verse sixteen", GotoVerseCommand {16},
            {0.9, 0.9, 0.9, 0.6}, {"go to verse six do"}, 0.4},
    };
    for (const auto& c : cases) {
        const QStringList heard = words(c.said);
        QList<OtherReading> others;
        for (const QString& other : c.otherwise)
            others.append({0, heard.size() - 1, words(qPrintable(other))});
        const Finding finding
            = auto_live::commandFinding(heard, c.confidences, others, c.command, scene);
        EXPECT_NEAR(finding.contest, c.contest, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(
            finding.wordsHeard, *std::min_element(c.confidences.cbegin(), c.confidences.cend()))
            << c.what;
    }
}

// A step is taken from the verse live; where another verse waits in preview, the preacher may
// be stepping from that one, and the step waits in preview however surely it was heard.
TEST(AutoLiveRule, AStepFromAVerseOtherThanTheLiveOneWaitsInPreview)
{
    auto_live::CommandScene scene {"John", 3, {}};
    const QStringList heard = words("next verse");
    scene.fromVerseLive = true;
    EXPECT_EQ(auto_live::staging(AutoFireMode::autoLive,
                  auto_live::commandFinding(heard, {0.95, 0.95}, {}, NextVerseCommand {}, scene)),
        Staging::live);
    scene.fromVerseLive = false;
    EXPECT_EQ(auto_live::staging(AutoFireMode::autoLive,
                  auto_live::commandFinding(heard, {0.95, 0.95}, {}, NextVerseCommand {}, scene)),
        Staging::preview);
}

// Two readings of the same words aligned by the words they share, what lies between read as one
// stretch; a word read as one of its own kind rather than one left out, and an interim aligned
// with the start of its final only.
TEST(HeardReference, WordsAreAlignedByTheWordsTheyShare)
{
    using heard_reference::AlignedStretch;
    const auto shown = [](const QList<AlignedStretch>& stretches, const QStringList& said,
                           const QStringList& other) {
        QStringList parts;
        for (const AlignedStretch& stretch : stretches) {
            if (stretch.same)
                continue;
            parts.append(said.mid(stretch.saidBegin, stretch.saidEnd - stretch.saidBegin).join(' ')
                + '>'
                + other.mid(stretch.otherBegin, stretch.otherEnd - stretch.otherBegin).join(' '));
        }
        return parts.join(", ");
    };
    const struct {
        const char* said;
        const char* other;
        bool saidGoesOn;
        const char* differences;
    } cases[] = {
        {"go to verse thirty", "go to verse thirteen if", false, "thirty>thirteen if"},
        {"go to verse thirty", "but go to verse thirteen", false, ">but, thirty>thirteen"},
        {"jump to verse seventeen", "them to verse seventy", false, "jump>them, seventeen>seventy"},
        {"isaiah thirty three verse five", "is a fifty", true, ">is a fifty"},
        {"john chapter three verse nine", "first", true, ">first"},
        {"john three sixteen", "john three sixty", true, "sixteen>sixty"},
        {"thirty three verse five", "fifty", true, "thirty>fifty"},
        {"please read isaiah three verse five", "please read isaiah fifty three", true, ">fifty"},
        {"lets read romans eight twenty", "lets read romans eight twenty eight", true, ">eight"},
        {"john three sixteen", "first john three", true, ">first"},
        {"verse four", "verse two for", false, "four>two for"},
        {"verse twenty eight and we know", "verse twenty and", true, "eight>"},
    };
    for (const auto& c : cases) {
        const QStringList said = words(c.said);
        const QStringList other = words(c.other);
        EXPECT_EQ(shown(heard_reference::alignWords(said, other, c.saidGoesOn), said, other),
            QString::fromLatin1(c.differences))
            << c.said << " / " << c.other;
    }
}

// An interim hears only the start of its final, and its last word may be one still being said:
// what it heard up to there holds the reference where its numbers or books differ, whichever of
// the places it may have stopped at says so.
namespace {

// The doubt an interim of the final `said` puts on the reference it names, every word of the final
// heard 0.9 sure; `ended` and `begun` place the interim by time (-1: not placed).
double interimContest(
    const char* said, const char* interim, qsizetype ended = -1, qsizetype begun = -1)
{
    const QStringList heard = words(said);
    SpokenReferenceDetector detector;
    const SpokenReferenceDetector before = detector;
    const std::optional<SpokenRefResult> found = detector.detect(heard);
    if (!found) {
        ADD_FAILURE() << said << " names no reference";
        return -1;
    }
    OtherReading reading {0, heard.size() - 1, words(interim), 1.0, true};
    reading.wordsEnded = ended;
    reading.wordsBegun = begun;
    return auto_live::heardFinding(
        heard, QList<double>(heard.size(), 0.9), {reading}, *found, before)
        .contest;
}

} // namespace

TEST(HeardReference, AnInterimIsJudgedAsFarAsItGot)
{
    const struct {
        const char* final;
        const char* interim;
        double contest;
    } cases[] = {
        {"john chapter three verse nine", "first", 1.0},
        {"first john one nine", "for", 0},
        {"john three sixteen", "john three six", 0},
        // John 3 has 36 verses: "sixty" could become none of them; "twenty" could.
        {"john three sixteen", "john three sixty", 0},
        {"john three sixteen", "john three twenty", 1.0},
        {"turn to first corinthians thirteen verse four", "turn to first corinthians third", 0},
        // "thirty" for "sixteen", or a "thirty" the final left out: the second doubts.
        {"john three sixteen", "john three thirty", 1.0},
        {"turn to ephesians chapter two verse eight", "turn to ephesians two", 0.1},
        {"turn to first corinthians thirteen verse four", "turn to verse", 0},
        {"john three sixteen", "john", 0},
        // "fifty" for "thirty", or "fifty" the final left out before it: the second doubts.
        {"please read isaiah thirty three verse five", "please read isaiah a fifty", 1.0},
        {"romans eight twenty eight", "romans eight twenty", 0},
        {"romans eight twenty", "romans eight twenty eight", 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(interimContest(c.final, c.interim), c.contest, 1e-9)
            << c.final << " / " << c.interim;
}

// Placed by time, an interim read the words that had ended when it was heard, and its words
// beyond them lie over the words then begun: the final's doubt in those is the doubt. Where
// nothing had begun, a number it has beyond them is one the final has nowhere.
TEST(HeardReference, AnInterimPlacedByTimeReadsTheWordsSaidWhenItWasHeard)
{
    const struct {
        const char* final;
        const char* interim;
        qsizetype ended;
        qsizetype begun;
        double contest;
    } cases[] = {
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter five", 4, 5, 0.1},
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter five", 4, 4, 1.0},
        // Ephesians has six chapters.
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter eight", 4, 5, 0},
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter eight", 4, 4, 0},
        {"romans chapter eight verse twenty eight", "romans chapter eight verse ten", 4, 5, 0.1},
        {"please read isaiah thirty three verse five", "please read isaiah a fifty", 3, 4, 0.1},
        {"please read isaiah thirty three verse five", "please read isaiah a fifty", 3, 3, 1.0},
        {"john three sixteen", "john three six", 2, 3, 0},
        // Its newest word over a word still being said is its guess at that word, of whatever
        // kind; but a number heard as a book's name began may be the book's own number.
        {"turn to ephesians chapter two verse eight", "turn to ephesians two", 3, 4, 0.1},
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter two for", 5, 6, 0},
        {"john chapter three verse nine", "first", 0, 1, 1.0},
        // Its newest guess over a word that had ended is its reading of that word: the number's
        // own sound, or any word for "verse", is that word. Another number's sound, or a
        // deciding word where the final heard a number, is that word heard otherwise.
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter two verse a", 7, 7,
            0},
        {"now look at romans chapter eight verse twenty eight", "now look at romans chapter a", 6,
            7, 0},
        {"turn to first corinthians thirteen verse four", "turn to first corinthians thirteen her",
            6, 6, 0},
        {"turn to john chapter three verse sixteen", "turn to john chapter three verses", 6, 7, 0},
        {"turn to ephesians chapter two verse eight", "turn to ephesians chapter two verse they", 7,
            7, 0},
        {"turn to ephesians chapter two verse nine", "turn to ephesians chapter two verse a", 7, 7,
            0.1},
        {"turn to ephesians chapter two verse four", "turn to ephesians chapter two verse for", 7,
            7, 0},
        {"philemon thirteen if", "philemon verse", 2, 3, 0.1},
        // Cut to words it had not reached: nothing heard.
        {"john three sixteen", "", 0, 1, 0},
        // Times the words cannot meet (it shares more words than had begun): not placed.
        {"john three sixteen", "john three thirty", 0, 1, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(interimContest(c.final, c.interim, c.ended, c.begun), c.contest, 1e-9)
            << c.final << " / " << c.interim << " " << c.ended << ".." << c.begun;
}

// Another hearing holds a verse only where it could be another place the Bible has: a place there
// is not ("two john" has one chapter, John 3 has 36 verses), no place at all, or the final's own
// place in other words is no second candidate, however unsure the final was of the word it hears
// otherwise. A hearing cut short (an interim) holds where it could still become another place.
// A reading the recogniser weighed word by word doubts no more than it heard its own words.
TEST(AutoLiveRule, AHearingHoldsAVerseOnlyWhereItCouldBeAnotherPlaceTheBibleHas)
{
    const struct {
        const char* what;
        const char* final;
        QList<double> confidences;
        const char* other;
        bool interim;
        QList<double> posteriors; // of the other hearing's words; empty: not weighed
        double contest;
    } cases[] = {
        // Places the Bible lacks.
        {"a book's number on a one-chapter book", "turn to john chapter three verse sixteen",
            {0.9, 0.73, 1, 1, 1, 1, 1}, "turn two john chapter three verse sixteen", false, {}, 0},
        {"a verse past the chapter's end", "john chapter three verse sixteen", {1, 1, 1, 1, 0.7},
            "john chapter three verse sixty eight", false, {}, 0},
        {"on its way to a verse past the end", "john chapter three verse sixteen",
            {1, 1, 1, 1, 0.7}, "john chapter three verse sixty", true, {}, 0},
        {"a verse number past the end", "philippians four nineteen", {1, 1, 0.7},
            "philippians four ninety", false, {}, 0},
        {"a chapter past the book's end, on its way", "ephesians chapter two verse eight",
            {1, 1, 0.7, 1, 1}, "ephesians chapter eight", true, {}, 0},
        {"a filler for the chapter", "romans eight twenty eight", {1, 0.6, 1, 1},
            "romans a twenty eight", false, {}, 0},
        {"a number after the chapter that is no verse of it", "john chapter three verse sixteen",
            {1, 1, 1, 0.55, 0.9}, "john chapter three where sixty", false, {}, 0},
        // The same place in other words.
        {"'verses' for 'verse'", "john three verse sixteen", {1, 1, 0.6, 1},
            "john three verses sixteen", false, {}, 0},
        {"'one' for 'first'", "first john one nine", {0.6, 1, 1, 1}, "one john one nine", false, {},
            0},
        // Another place the Bible has.
        {"another verse there is", "john chapter three verse sixteen", {1, 1, 1, 1, 0.7},
            "john chapter three verse six", false, {}, 0.3},
        {"on its way to verses there are", "romans eight twenty eight", {1, 0.7, 1, 1},
            "romans nine twenty", true, {}, 0.3},
        {"a number after the chapter that is a verse of it", "john chapter three verse sixteen",
            {1, 1, 1, 0.55, 0.9}, "john chapter three where eight", false, {}, 0.45},
        {"a number added, not weighed", "turn with me to john chapter three verse sixteen",
            {1, 1, 1, 1, 1, 1, 1, 1, 0.93}, "turn with me to john chapter three verse two sixteen",
            false, {}, 1.0},
        // Weighed by the recogniser.
        {"a number added, heard at 0.04", "turn with me to john chapter three verse sixteen",
            {1, 1, 1, 1, 1, 1, 1, 1, 0.93}, "turn with me to john chapter three verse two sixteen",
            false, {1, 1, 1, 1, 1, 1, 1, 1, 0.04, 0.9}, 0.04},
        {"a number added, heard at 0.3", "turn with me to john chapter three verse sixteen",
            {1, 1, 1, 1, 1, 1, 1, 1, 0.93}, "turn with me to john chapter three verse two sixteen",
            false, {1, 1, 1, 1, 1, 1, 1, 1, 0.3, 0.9}, 0.3},
        {"a sure number split, the pieces barely heard", "john three fourteen", {1, 1, 0.85},
            "john three four eighteen", false, {1, 1, 0.05, 0.02}, 0.05},
        {"a number heard otherwise, barely", "john three thirty", {1, 1, 0.6},
            "john three thirteen", false, {1, 1, 0.1}, 0.1},
        {"a number heard otherwise, by the final's doubt", "john three thirty", {1, 1, 0.6},
            "john three thirteen", false, {1, 1, 0.7}, 0.4},
        // The words it shares with the final do not weigh it: "verses" is "verse".
        {"a number heard otherwise beside 'verses'", "john chapter three verse sixteen",
            {1, 1, 1, 0.79, 0.79}, "john chapter three verses seventeen", false,
            {1, 1, 1, 0.21, 0.09}, 0.09},
        {"a number left out beside 'verses'", "john chapter three verse sixteen",
            {1, 1, 1, 0.79, 0.7}, "john chapter three verses", false, {1, 1, 1, 0.21}, 0.21},
    };
    for (const auto& c : cases) {
        const QStringList heard = words(c.final);
        SpokenReferenceDetector detector;
        const SpokenReferenceDetector before = detector;
        const std::optional<SpokenRefResult> found = detector.detect(heard);
        ASSERT_TRUE(found) << c.what;
        OtherReading other {0, heard.size() - 1, words(c.other), 1.0, c.interim};
        other.posteriors = c.posteriors;
        EXPECT_NEAR(auto_live::heardFinding(heard, c.confidences, {other}, *found, before).contest,
            c.contest, 1e-9)
            << c.what;
    }
}

// The same for a command: another hearing of its line holds it only where it sends the console to
// another place the Bible has. John 3:16 is shown (36 verses).
TEST(AutoLiveRule, AHearingHoldsACommandOnlyWhereItCouldSendItElsewhere)
{
    const auto_live::CommandScene scene {"John", 3, {"KJV", "WEB"}, true, 16};
    const struct {
        const char* what;
        const char* said;
        SermonCommand command;
        QList<double> confidences;
        const char* other;
        bool interim;
        double contest;
        qsizetype ended = -1;
        qsizetype begun = -1;
    } cases[] = {
        {"a book for a step", "next verse", NextVerseCommand {}, {0.7, 1}, "acts verse", false, 0},
        {"a filler does not hide a number", "go to verse thirty", GotoVerseCommand {30},
            {1, 1, 1, 0.79}, "go to verse and thirteen", false, 0.21},
        {"a verse past the chapter's end", "go to verse thirty", GotoVerseCommand {30},
            {1, 1, 1, 0.6}, "go to verse ninety", false, 0},
        {"the other step", "next verse", NextVerseCommand {}, {0.7, 1}, "previous verse", false,
            0.3},
        // Heard while "previous" (heard surely) was being said: the interim's guess at that word.
        {"a number heard over a sure step", "now the previous verse", PreviousVerseCommand {},
            {1, 1, 1, 1}, "now the three", true, 0, 2, 3},
        {"the same, not placed by time", "now the previous verse", PreviousVerseCommand {},
            {1, 1, 1, 1}, "now the three", true, 1.0},
    };
    for (const auto& c : cases) {
        const QStringList heard = words(c.said);
        OtherReading other {0, heard.size() - 1, words(c.other), 1.0, c.interim};
        other.wordsEnded = c.ended;
        other.wordsBegun = c.begun;
        EXPECT_NEAR(
            auto_live::commandFinding(heard, c.confidences, {other}, c.command, scene).contest,
            c.contest, 1e-9)
            << c.what;
    }
}
