/*
 * Checks how a list of heard words is read as a Bible reference, and how a book named earlier
 * completes a later line that names none. Table rows each get a new detector, so they test the
 * reading of one list with nothing remembered. The tests after the table keep a detector over
 * several calls and move a fake clock between them, because the memory depends on the order of
 * calls and on the time since a book was named. Results are compared as a whole, with the source
 * text and the mark for an inferred book. The clock is declared before the detectors that receive
 * it, so it outlives them.
 */
#include "scripture/spoken_reference_detector.h"
#include "support/fake_clock.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

// Stands outside the anonymous namespace so that argument-dependent lookup finds it for the result
// type. A failure then reads like John 3:16-18 "john 3 16 - 18", with "inferred" added when the
// book came from memory.
void PrintTo(const SpokenRefResult& r, std::ostream* os)
{
    *os << r.book.toStdString() << ' ' << r.chapter;
    // The verse and the range end are printed only when set, so a chapter alone shows as John 3.
    if (r.verse)
        *os << ':' << *r.verse;
    if (r.verseEnd)
        *os << '-' << *r.verseEnd;
    *os << " \"" << r.sourceText.toStdString() << '"' << (r.inferred ? " inferred" : "");
}

namespace {

// Builds an expected result; {} for verse or verseEnd means that none was heard. The inferred flag
// defaults to false, which fits the whole table, since a new detector has no book to infer from.
SpokenRefResult ref(const char* book, int chapter, std::optional<int> verse,
    std::optional<int> verseEnd, const char* source, bool inferred = false)
{
    // Filled by position, with chapter, verse and verseEnd next to each other, so a swap would
    // still compile. The text is read as UTF-8 because some sources hold emoji, accents or a dash.
    return {QString::fromUtf8(book), chapter, verse, verseEnd, QString::fromUtf8(source), inferred};
}

// One list of words and what a detector without memory must make of it.
struct DetectCase {
    // Ends up in the test name, so it has to be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QStringList words;
    // The source text inside is the normalised line, not the words as given. Number words become
    // digits one by one, so "twenty eight" stands as "20 8" although the verse is 28. The text
    // ends at the last word the reading used: "john three sixteen to the end" gives "john 3 16
    // to".
    std::optional<SpokenRefResult> expected;
};

// Shows the row's name in place of its contents. It sits in the same namespace as its type so that
// GoogleTest can find it.
void PrintTo(const DetectCase& c, std::ostream* os)
{
    *os << c.name;
}

// Means that no reference is found. The table copies it while it is being initialised, so it is
// defined first.
const std::optional<SpokenRefResult> none;

// Number words join into the longest chapter the book has: "isaiah fifty three" is chapter 53, but
// John has 21 chapters, so "john twenty three" is 20:3. After the word "chapter" that limit is
// off, and "john chapter twenty three" stays 23. Digits do not join: "acts 20 7" is 20:7. A single
// run too large for a chapter is split after its first digit, "316" into 3:16 and "2310" into
// 2:310. "And" extends a range only to the very next verse, so 8 and 9 make a range, 8 and 12 do
// not.
const DetectCase kCases[] = {
    // Normalisation.
    {"CaseAndPunctuation", {"John", "Three,", "Sixteen!"}, ref("John", 3, 16, {}, "john 3 16")},
    {"PunctuationJoinsDigits", {"john", "3:16."}, ref("John", 3, 16, {}, "john 316")},
    {"OrdinalWord", {"first", "corinthians", "thirteen", "four"},
        ref("1 Corinthians", 13, 4, {}, "1 corinthians 13 4")},
    {"OrdinalDigits", {"2nd", "timothy", "three", "sixteen"},
        ref("2 Timothy", 3, 16, {}, "2 timothy 3 16")},
    {"OrdinalInsideAWordStays", {"firstly", "john", "3", "16"},
        ref("John", 3, 16, {}, "firstly john 3 16")},
    {"LeadInRemoved",
        {"turn", "to", "first", "corinthians", "thirteen", "four", "through", "seven"},
        ref("1 Corinthians", 13, 4, 7, "1 corinthians 13 4 through 7")},
    {"LongLeadInRemoved", {"in", "the", "book", "of", "romans", "eight", "twenty", "eight"},
        ref("Romans", 8, 28, {}, "romans 8 20 8")},
    {"LetsReadWithoutApostropheRemoved", {"lets", "read", "john", "3", "16"},
        ref("John", 3, 16, {}, "john 3 16")},
    {"ApostropheSurvivesSoLetsReadStays", {"let's", "read", "john", "3", "16"},
        ref("John", 3, 16, {}, "let's read john 3 16")},
    {"GoToRemovedInsideAgoTo", {"long", "ago", "to", "john", "three", "sixteen"}, none},
    {"UnicodeBlanksCollapse", {"john\u00a0three\u3000", "\tsixteen"},
        ref("John", 3, 16, {}, "john 3 16")},
    {"BlankAndEmptyWords", {"", " ", "john", "", "three", "  "}, ref("John", 3, {}, {}, "john 3")},
    {"PsalmInTheSingular", {"psalm", "twenty", "three"}, ref("Psalms", 23, {}, {}, "psalm 20 3")},
    {"SongOfSongsIsNoBook", {"song", "of", "songs", "two", "four"}, none},

    {"LoneSurrogateDoesNotBlindTheWindow", {QString(QChar(0xD800)), "john", "three", "sixteen"},
        ref("John", 3, 16, {}, "\ufffd john 3 16")},
    {"EmojiAndAccentsPassThrough", {"\U0001F64F", "\u00c9sa\u00efe", "john", "3", "16"},
        ref("John", 3, 16, {}, "\U0001F64F \u00e9sa\u00efe john 3 16")},

    // The last book, and the longest name where two start together.
    {"LastBookWins", {"john", "three", "sixteen", "and", "romans", "eight", "twenty", "eight"},
        ref("Romans", 8, 28, {}, "john 3 16 and romans 8 20 8")},
    {"NumberedBookBeatsPlainName", {"first", "john", "four", "eight"},
        ref("1 John", 4, 8, {}, "1 john 4 8")},
    {"SongsOfSolomon", {"songs", "of", "solomon", "two", "four"},
        ref("Song of Solomon", 2, 4, {}, "songs of solomon 2 4")},
    {"CanonicalNameWithBlanks", {"song", "of", "solomon", "two"},
        ref("Song of Solomon", 2, {}, {}, "song of solomon 2")},
    {"Revelations", {"revelations", "three", "twenty"},
        ref("Revelation", 3, 20, {}, "revelations 3 20")},
    {"ProverbInTheSingular", {"proverb", "three", "five"},
        ref("Proverbs", 3, 5, {}, "proverb 3 5")},
    {"TypedAbbreviationIsNoSpokenBook", {"jn", "three", "sixteen"}, none},
    {"BookInsideAWordIsNoBook", {"johnson", "three", "sixteen"}, none},

    // Chapter.
    {"ChapterOnly", {"john", "three"}, ref("John", 3, {}, {}, "john 3")},
    {"ChapterWordKeepsAChapterBeyondTheBook", {"john", "chapter", "twenty", "three"},
        ref("John", 23, {}, {}, "john chapter 20 3")},
    {"ChapterWordAlone", {"john", "chapter"}, none},
    {"ChapterWordWithoutNumber", {"john", "chapter", "grace"}, none},
    {"NoNumberAfterBook", {"john", "says", "three"}, none},
    {"ChapterZero", {"john", "0", "5"}, none},
    {"NegativeChapter", {"john", "-3", "16"}, none},
    {"NothingAfterBook", {"we", "read", "john"}, none},

    // Digit split.
    {"DigitSplit", {"john", "316"}, ref("John", 3, 16, {}, "john 316")},
    {"DigitSplitLongVerse", {"psalms", "2310"}, ref("Psalms", 2, 310, {}, "psalms 2310")},
    {"DigitSplitLeadingZeroVerse", {"genesis", "5010"}, ref("Genesis", 5, 10, {}, "genesis 5010")},
    {"DigitSplitWithoutFit", {"romans", "20"}, none},
    {"DigitSplitIntMax", {"john", "2147483647"}, ref("John", 2, 147483647, {}, "john 2147483647")},
    {"DigitRunTooLongForAnInt", {"john", "21474836470"}, none},
    {"FortyDigitChapter", {"john", "1234567890123456789012345678901234567890"}, none},
    {"WordAfterSplitDropsItsVerse", {"john", "316", "for", "god"},
        ref("John", 3, {}, {}, "john 316 for")},
    {"NumberAfterSplitReplacesItsVerse", {"john", "316", "5"}, ref("John", 3, 5, {}, "john 316 5")},
    {"TrailingVerseWordKeepsSplitVerse", {"john", "316", "verse"},
        ref("John", 3, 16, {}, "john 316 verse")},
    {"NoSplitAfterChapterWord", {"john", "chapter", "316"},
        ref("John", 316, {}, {}, "john chapter 316")},

    // Numbers as people say them: the chapter is the longest reading the book has as a chapter,
    // the verse the longest reading of what follows.
    {"CompoundChapter", {"matthew", "twenty", "eight", "nineteen"},
        ref("Matthew", 28, 19, {}, "matthew 20 8 19")},
    {"CompoundChapterBeforeVerseWord", {"isaiah", "fifty", "three", "verse", "five"},
        ref("Isaiah", 53, 5, {}, "isaiah 50 3 verse 5")},
    {"CompoundChapterBeyondTheBookSplits", {"john", "twenty", "three"},
        ref("John", 20, 3, {}, "john 20 3")},
    {"CompoundChapterBeyondTheBookKeepsTheVerse", {"genesis", "fifty", "three", "one"},
        ref("Genesis", 50, 3, {}, "genesis 50 3")},
    {"CompoundChapterWithItsUnit", {"john", "twenty", "one"}, ref("John", 21, {}, {}, "john 20 1")},
    {"HundredsChapter", {"psalms", "one", "hundred", "nineteen"},
        ref("Psalms", 119, {}, {}, "psalms 1 100 19")},
    {"HundredAndChapterAndVerse",
        {"psalm", "one", "hundred", "and", "nineteen", "verse", "one", "hundred", "and", "five"},
        ref("Psalms", 119, 105, {}, "psalm 1 100 and 19 verse 1 100 and 5")},
    {"HundredsChapterEndsBeforeTheVerse", {"psalm", "one", "hundred", "eighteen", "twenty", "four"},
        ref("Psalms", 118, 24, {}, "psalm 1 100 18 20 4")},
    {"HundredAndWithoutMoreIsNoNumber", {"psalm", "one", "hundred", "and", "then"},
        ref("Psalms", 100, {}, {}, "psalm 1 100 and")},
    // Digits stand as written: only number words join.
    {"DigitsStandAsWritten", {"acts", "20", "7"}, ref("Acts", 20, 7, {}, "acts 20 7")},
    {"DigitsAfterVerseWordStandAsWritten", {"romans", "8", "verse", "20", "8"},
        ref("Romans", 8, 20, {}, "romans 8 verse 20")},
    {"WordsAfterDigitsJoin", {"acts", "20", "twenty", "seven"},
        ref("Acts", 20, 27, {}, "acts 20 20 7")},
    {"CompoundChapterAfterChapterWord", {"psalms", "chapter", "one", "hundred", "and", "three"},
        ref("Psalms", 103, {}, {}, "psalms chapter 1 100 and 3")},

    // Verse.
    {"CompoundVerseRightAfterChapter", {"romans", "eight", "twenty", "eight"},
        ref("Romans", 8, 28, {}, "romans 8 20 8")},
    {"TensVerseLeavesAFollowingTens", {"genesis", "fifty", "twenty", "twenty"},
        ref("Genesis", 50, 20, {}, "genesis 50 20")},
    {"VerseWordFoldsTheNumber", {"romans", "eight", "verse", "twenty", "eight"},
        ref("Romans", 8, 28, {}, "romans 8 verse 20 8")},
    {"VerseWordWithoutNumber", {"romans", "eight", "verse", "grace"},
        ref("Romans", 8, {}, {}, "romans 8 verse")},
    {"VerseZero", {"romans", "eight", "0"}, ref("Romans", 8, {}, {}, "romans 8 0")},
    {"ChapterAndVerseWords", {"john", "chapter", "three", "verse", "sixteen"},
        ref("John", 3, 16, {}, "john chapter 3 verse 16")},

    // Range.
    {"RangeWithThrough", {"romans", "eight", "verses", "twenty", "eight", "through", "thirty"},
        ref("Romans", 8, 28, 30, "romans 8 verses 20 8 through 30")},
    {"RangeWithHyphen", {"john", "3", "16", "-", "18"}, ref("John", 3, 16, 18, "john 3 16 - 18")},
    {"RangeWithEnDash", {"john", "3", "16", "\u2013", "18"},
        ref("John", 3, 16, 18, "john 3 16 \u2013 18")},
    {"RangeEndFolds", {"john", "3", "16", "to", "twenty", "one"},
        ref("John", 3, 16, 21, "john 3 16 to 20 1")},
    {"RangeEndNotGreater", {"john", "three", "sixteen", "to", "sixteen"},
        ref("John", 3, 16, {}, "john 3 16 to 16")},
    {"RangeEndSmaller", {"john", "three", "sixteen", "to", "ten"},
        ref("John", 3, 16, {}, "john 3 16 to 10")},
    {"RangeEndMissing", {"john", "three", "sixteen", "to"}, ref("John", 3, 16, {}, "john 3 16 to")},
    {"RangeEndNoNumber", {"john", "three", "sixteen", "to", "the", "end"},
        ref("John", 3, 16, {}, "john 3 16 to")},
    {"NoRangeWithoutVerse", {"john", "three", "to", "five"}, ref("John", 3, {}, {}, "john 3 to")},
    {"RangeWithAnd", {"proverbs", "three", "five", "and", "six"},
        ref("Proverbs", 3, 5, 6, "proverbs 3 5 and 6")},
    {"RangeWithAndCompounds", {"lamentations", "three", "twenty", "two", "and", "twenty", "three"},
        ref("Lamentations", 3, 22, 23, "lamentations 3 20 2 and 20 3")},
    {"AndBeforeASmallerNumberIsNoRange", {"john", "three", "sixteen", "and", "five"},
        ref("John", 3, 16, {}, "john 3 16")},
    // "And" joins neighbours only: two verses apart are two verses, and the first is the one.
    {"AndBetweenVersesApartIsNoRange", {"ephesians", "two", "verses", "eight", "and", "twelve"},
        ref("Ephesians", 2, 8, {}, "ephesians 2 verses 8")},
    {"AndBeforeACompoundApartIsNoRange",
        {"romans", "eight", "verses", "one", "and", "twenty", "eight"},
        ref("Romans", 8, 1, {}, "romans 8 verses 1")},
    {"AndBetweenNeighboursIsARange", {"ephesians", "two", "verses", "eight", "and", "nine"},
        ref("Ephesians", 2, 8, 9, "ephesians 2 verses 8 and 9")},
    {"AndChainsNeighbours", {"psalm", "one", "five", "and", "six", "and", "seven"},
        ref("Psalms", 1, 5, 7, "psalm 1 5 and 6 and 7")},
    {"AndChainStopsAtAGap", {"psalm", "one", "five", "and", "six", "and", "nine"},
        ref("Psalms", 1, 5, 6, "psalm 1 5 and 6")},
    {"AndBeforeWordsIsNoRange", {"john", "three", "sixteen", "and", "that", "is", "the", "gospel"},
        ref("John", 3, 16, {}, "john 3 16")},
    {"AndWithoutVerseIsNoRange", {"psalm", "twenty", "three", "and", "twenty", "four"},
        ref("Psalms", 23, {}, {}, "psalm 20 3 and")},
    // "Two" as the recogniser writes it after a tens word or right after the book.
    {"ToAfterTensBeforeNoGreaterNumberIsTwo", {"revelations", "twenty", "to", "twenty"},
        ref("Revelation", 22, 20, {}, "revelations 20 2 20")},
    {"ToAfterTensBeforeAGreaterNumberIsARange", {"john", "three", "twenty", "to", "twenty", "five"},
        ref("John", 3, 20, 25, "john 3 20 to 20 5")},
    {"ToRightAfterTheBookIsChapterTwo", {"acts", "to", "thirty", "eight"},
        ref("Acts", 2, 38, {}, "acts to 30 8")},
    {"ToRightAfterTheBookBeforeWordsIsNothing", {"acts", "to", "the", "end"}, none},
    {"WantAfterVerseIsOne", {"genesis", "chapter", "one", "verse", "want"},
        ref("Genesis", 1, 1, {}, "genesis chapter 1 verse 1")},
    {"WantAfterANumberIsOne", {"psalm", "ninety", "one", "want"},
        ref("Psalms", 91, 1, {}, "psalm 90 1 1")},
    {"WantToAfterANumberIsTheVerb", {"john", "three", "want", "to"},
        ref("John", 3, {}, {}, "john 3 want")},
    {"PsalmsOfSolomonIsTheSong", {"psalms", "of", "solomon", "eight", "seven"},
        ref("Song of Solomon", 8, 7, {}, "psalms of solomon 8 7")},
    {"LookBeforeChapterIsLuke", {"look", "chapter", "two", "verses", "ten", "through", "eleven"},
        ref("Luke", 2, 10, 11, "look chapter 2 verses 10 through 11")},
    {"LookAloneIsNoBook", {"look", "two", "four"}, none},

    // Books of one chapter.
    {"SingleChapterVerse", {"jude", "five"}, ref("Jude", 1, 5, {}, "jude 5")},
    {"SingleChapterTwoWords", {"jude", "3"}, ref("Jude", 1, 3, {}, "jude 3")},
    {"SingleChapterSpokenChapter", {"jude", "chapter", "one", "verse", "three"},
        ref("Jude", 1, 3, {}, "jude chapter 1 verse 3")},
    {"SingleChapterOtherChapterSkipped", {"jude", "chapter", "five", "verse", "three"},
        ref("Jude", 1, 3, {}, "jude chapter 5 verse 3")},
    {"SingleChapterChapterWithoutVerse", {"jude", "chapter", "five"}, none},
    // "One" before a verse word or another number is the chapter; alone it is verse 1.
    {"SingleChapterOneThenVerse", {"jude", "one", "verse", "fourteen"},
        ref("Jude", 1, 14, {}, "jude 1 verse 14")},
    {"SingleChapterOneThenNumber", {"third", "john", "one", "ten"},
        ref("3 John", 1, 10, {}, "3 john 1 10")},
    {"SingleChapterOneAlone", {"jude", "one"}, ref("Jude", 1, 1, {}, "jude 1")},
    {"SingleChapterOneThenRange", {"jude", "one", "and", "two"},
        ref("Jude", 1, 1, 2, "jude 1 and 2")},
    {"SingleChapterRange", {"philemon", "verse", "six", "to", "eight"},
        ref("Philemon", 1, 6, 8, "philemon verse 6 to 8")},
    {"SingleChapterNoNumber", {"obadiah", "grace"}, none},
    {"SingleChapterVerseWordLast", {"third", "john", "verse"}, none},
    {"SingleChapterNumberedBook", {"second", "john", "twelve"},
        ref("2 John", 1, 12, {}, "2 john 12")},
    {"SingleChapterCompoundRange", {"jude", "twenty", "four", "and", "twenty", "five"},
        ref("Jude", 1, 24, 25, "jude 20 4 and 20 5")},

    // Too little.
    {"NoWords", {}, none},
    {"OneWord", {"john316"}, none},
    {"OnlyPunctuation", {"...", "!?"}, none},
};

// Needs no fixture state; the clock and the detector are made inside the test body.
class DetectTable : public ::testing::TestWithParam<DetectCase> { };

TEST_P(DetectTable, Reads)
{
    // The clock is never moved here, since one call has no earlier one to be timed against.
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    // Comparing optionals covers both directions: a reference where none is due fails just as a
    // missing or different one does.
    EXPECT_EQ(detector.detect(GetParam().words), GetParam().expected);
}

// The prefix matches the suite name of the plain tests below, so the filter
// SpokenReferenceDetector* runs the table and those tests together.
INSTANTIATE_TEST_SUITE_P(SpokenReferenceDetector, DetectTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

// Lets the memory tests write a line as it is spoken instead of as a list.
QStringList words(const char* text)
{
    // Splits at each single blank and keeps empty parts, so two blanks in a row would yield an
    // empty word.
    return QString::fromUtf8(text).split(QLatin1Char(' '));
}

// Tests both sides of the limit, one millisecond apart.
TEST(SpokenReferenceDetector, RemembersTheBookForLessThanFifteenSeconds)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    // An assert, because the later checks mean nothing unless John has been remembered.
    ASSERT_TRUE(detector.detect(words("john three")));

    // 14'999 ms after the book was named it still counts, and the result is marked as inferred.
    clock.advance(14'999);
    EXPECT_EQ(detector.detect(words("chapter four verse two")),
        ref("John", 4, 2, {}, "chapter 4 verse 2", true));
    // Now exactly 15'000 ms have passed, and the limit itself is already too late. The successful
    // reading one millisecond earlier did not start the time anew.
    clock.advance(1);
    EXPECT_EQ(detector.detect(words("chapter four verse two")), none);
}

// Only naming a book starts the time. A line that merely borrows the remembered book leaves its
// age alone, or a long talk without a book name would hold on to an old one.
TEST(SpokenReferenceDetector, UsingTheMemoryDoesNotRenewIt)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    ASSERT_TRUE(detector.detect(words("john three")));
    clock.advance(10'000);
    // At 10'000 ms the book is still known; with no verse heard, the result is the chapter alone.
    EXPECT_EQ(detector.detect(words("chapter four")), ref("John", 4, {}, {}, "chapter 4", true));
    clock.advance(5'000);
    // 10'000 and 5'000 ms make 15'000 since John was named. Had the reading in between renewed the
    // memory, it would be only 5'000 ms old and this would give John 5.
    EXPECT_EQ(detector.detect(words("chapter five")), none);
}

TEST(SpokenReferenceDetector, ABookWithoutAReferenceIsStillRemembered)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    // Romans has no number after it, so there is nothing to return, yet the call changes the
    // detector: the book is kept for the next lines.
    EXPECT_EQ(detector.detect(words("open your bibles to romans")), none);
    clock.advance(3'000);
    // The source text holds only this line's words. The book comes from the earlier one, which is
    // why the last argument is true.
    EXPECT_EQ(detector.detect(words("chapter eight verse twenty eight")),
        ref("Romans", 8, 28, {}, "chapter 8 verse 20 8", true));

    // A newer book replaces the older one.
    EXPECT_TRUE(detector.detect(words("and jude")) == none);
    // Jude has a single chapter, so a verse alone is enough and chapter 1 is filled in.
    EXPECT_EQ(detector.detect(words("verse three")), ref("Jude", 1, 3, {}, "verse 3", true));
}

// A remembered book makes ordinary speech with numbers risky, so the reading is stricter than with
// a book in the line. The clock stands still here, so each empty result comes from the words and
// not from a lapsed memory.
TEST(SpokenReferenceDetector, ARememberedBookNeedsAKeywordOrTwoNumbers)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    ASSERT_TRUE(detector.detect(words("john three")));

    // Two numbers and nothing else are read as chapter and verse.
    EXPECT_EQ(detector.detect(words("four five")), ref("John", 4, 5, {}, "4 5", true));
    // The same two numbers with other words in front give nothing.
    EXPECT_EQ(detector.detect(words("and then four five")), none);
    // One number without "chapter" or "verse" could mean anything, so it is not used.
    EXPECT_EQ(detector.detect(words("just four")), none);
    // A keyword is not enough either when no number follows it.
    EXPECT_EQ(detector.detect(words("the verses")), none);
    // A word where the verse would be is used up without giving one.
    EXPECT_EQ(detector.detect(words("chapter four then")),
        ref("John", 4, {}, {}, "chapter 4 then", true));
    // One word is too few even with a book in memory.
    EXPECT_EQ(detector.detect(words("4:5")), none);
}

// No time passes in this test, so the book can only be gone because of the reset.
TEST(SpokenReferenceDetector, ResetForgetsTheBook)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    ASSERT_TRUE(detector.detect(words("john three")));
    // Drops the remembered book at once, without waiting for the time limit.
    detector.reset();
    EXPECT_EQ(detector.detect(words("chapter four")), none);
    // Naming a book again after the reset remembers it anew.
    ASSERT_TRUE(detector.detect(words("romans eight")));
    // Checks only that something is found; the reset must not keep later books from being
    // remembered.
    EXPECT_TRUE(detector.detect(words("chapter four")));
}

// The live words are read over and over, and a run read before is read from what is kept of it:
// the memory is still the detector's own at each reading.
TEST(SpokenReferenceDetector, WordsReadAgainAreReadWithTheMemoryOfNow)
{
    // Both detectors share one clock, so each advance ages the two memories by the same amount.
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    SpokenReferenceDetector other(clock);
    ASSERT_TRUE(detector.detect(words("john three")));
    // The first reading of these words, completed with John. The checks below repeat the very same
    // words, so a kept result that included the book would show up as a wrong one.
    EXPECT_EQ(detector.detect(words("chapter six verse nine")),
        ref("John", 6, 9, {}, "chapter 6 verse 9", true));
    // Another book remembered, by this detector or another one.
    ASSERT_TRUE(other.detect(words("romans eight")));
    // The same words read by a detector that remembers Romans must give Romans, although they have
    // just been completed with John.
    EXPECT_EQ(other.detect(words("chapter six verse nine")),
        ref("Romans", 6, 9, {}, "chapter 6 verse 9", true));
    // Back to the first detector: the other one's reading must not have changed what this one
    // remembers.
    EXPECT_EQ(detector.detect(words("chapter six verse nine")),
        ref("John", 6, 9, {}, "chapter 6 verse 9", true));
    // Naming the book again renews the memory, however often those words were read.
    clock.advance(10'000);
    // These words were read before too. Reading them again still has to count as naming John now,
    // 10'000 ms after the first time.
    ASSERT_TRUE(detector.detect(words("john three")));
    clock.advance(10'000);
    // John was first named 20'000 ms ago but renewed 10'000 ms ago, so the book still holds.
    EXPECT_EQ(detector.detect(words("chapter six verse nine")),
        ref("John", 6, 9, {}, "chapter 6 verse 9", true));
    // Romans was named 20'000 ms ago and not since, so the same words find nothing here. The
    // renewal of John concerned the first detector alone.
    EXPECT_EQ(other.detect(words("chapter six verse nine")), none);
    // A detector that remembers nothing finds nothing in them.
    SpokenReferenceDetector fresh(clock);
    // The words have been completed for two other detectors by now, and still nothing of that may
    // reach a new one.
    EXPECT_EQ(fresh.detect(words("chapter six verse nine")), none);
}

} // namespace

// A version's name that holds a book's is no mention of that book: the book remembered before
// stays, and the words name no book for the place either. The book itself is still heard beside
// such a name.
TEST(SpokenReferenceDetector, AVersionsNameIsNoMentionOfTheBookInIt)
{
    // The phrases vary the words around the name and its length; the last one is an abbreviation
    // that holds no book name at all.
    for (const char* switched :
        {"switch to the king james version", "switch back to the king james",
            "lets read it in the king james bible", "now the new king james version", "the kjv"}) {
        SCOPED_TRACE(switched);
        // A new clock and detector for each phrase, so that one phrase cannot leave a book behind
        // for the next.
        FakeClock clock;
        SpokenReferenceDetector detector(clock);
        // Puts John into memory first, so that a wrongly heard James would replace it and be
        // noticed.
        ASSERT_TRUE(detector.detect(words("john chapter three")));
        EXPECT_EQ(detector.detect(words(switched)), none);
        // Static, so it judges the text alone, whatever a detector remembers.
        EXPECT_FALSE(SpokenReferenceDetector::namesBook(QString::fromUtf8(switched)));
        // The same question asked of a word list: with only a version's name in it, there is no
        // last book to report.
        EXPECT_EQ(SpokenReferenceDetector::lastBookNamed(words(switched)), std::nullopt);
        // If the phrase had counted as naming James, this would be James 4:2.
        EXPECT_EQ(detector.detect(words("chapter four verse two")),
            ref("John", 4, 2, {}, "chapter 4 verse 2", true));
    }
    // A detector without memory, for lines that hold both the book and the version's name.
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    // The last book in a line normally wins, so James inside the version's name would hide the
    // real reference if it counted. The source text also ends before that name.
    EXPECT_EQ(detector.detect(words("james one five in the king james version")),
        ref("James", 1, 5, {}, "james 1 5"));
    // Of the two mentions only the first is the book; the second belongs to the version.
    EXPECT_EQ(SpokenReferenceDetector::lastBookNamed(words("the book of james in the king james")),
        QString("James"));
    // The other order: the version's name comes first and the book after it is still found. The
    // source text keeps the words in front, as it does for other lines.
    EXPECT_EQ(detector.detect(words("the king james says james chapter two")),
        ref("James", 2, {}, {}, "the king james says james chapter 2"));
}
