/*
 * Runs two reference parsers over tables of typed text. parsePassage reads a finished reference
 * and refuses whatever does not fit as a whole, while parsePartialReference follows text still
 * being typed, fills gaps with 1 and offers the rest of the book name. Each table row becomes a
 * test of its own, named after its first field, and the whole result is compared, so a refusal is
 * an empty optional.
 */
#include "scripture/passage_parser.h"

#include <gtest/gtest.h>
#include <ostream>

static void PrintTo(const PassageRef& ref, std::ostream* os)
{
    *os << ref.book.toStdString() << ' ' << ref.chapter << ':' << ref.verseStart << '-'
        << ref.verseEnd;
}

// The completion is quoted so that a leading blank, as in " Solomon", can be seen in a failure
// message.
static void PrintTo(const PartialRef& ref, std::ostream* os)
{
    *os << ref.book.toStdString() << ' ' << ref.chapter << ':' << ref.verse
        << (ref.hasNumbers ? " numbers" : "") << " completion="
        << (ref.completion ? '"' + ref.completion->toStdString() + '"' : std::string("none"));
}

// An empty expected value means that the text must be refused.
struct PassageCase {
    const char* name;
    const char* text;
    std::optional<PassageRef> expected;
};

static void PrintTo(const PassageCase& c, std::ostream* os)
{
    *os << '\'' << c.text << '\'';
}

class ParsePassageTest : public ::testing::TestWithParam<PassageCase> { };

TEST_P(ParsePassageTest, Reads)
{
    EXPECT_EQ(parsePassage(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// A single verse is written with the same number as first and last, which is how the parser
// reports it.
static PassageRef ref(const char* book, int chapter, int first, int last)
{
    return PassageRef {QString::fromUtf8(book), chapter, first, last};
}

// A range holds at most seven verses: 3:16-22 just fits, and 119:1-176 is cut to 1 to 7. A
// backward range keeps its first verse, and so does one whose end is too large for an int. The row
// starting at 2147483647 needs a cap that does not overflow when it adds to the first verse.
// Number words are converted singly, so "psalm twenty three" is chapter 20, verse 3. A chapter
// alone means verse 1, and the chapter is not checked against the book's length, but zero is
// refused.
INSTANTIATE_TEST_SUITE_P(Cases, ParsePassageTest,
    ::testing::Values(PassageCase {"colon", "John 3:16", ref("John", 3, 16, 16)},
        PassageCase {"fullStop", "jn 3.16", ref("John", 3, 16, 16)},
        PassageCase {"comma", "jn 3,16", ref("John", 3, 16, 16)},
        PassageCase {"blank", "jn 3 16", ref("John", 3, 16, 16)},
        PassageCase {"spacedSeparator", "  John  3 :  16  ", ref("John", 3, 16, 16)},
        PassageCase {"words", "john three sixteen", ref("John", 3, 16, 16)},
        PassageCase {"wordDigitBook", "one john four eight", ref("1 John", 4, 8, 8)},
        PassageCase {"compoundNotFolded", "psalm twenty three", ref("Psalms", 20, 3, 3)},
        PassageCase {"rangeWithTo", "rom 8:28 to 30", ref("Romans", 8, 28, 30)},
        PassageCase {"rangeWithEnDash", "rom 8:28 \u2013 30", ref("Romans", 8, 28, 30)},
        PassageCase {"rangeWithEmDash", "rom 8:28\u201430", ref("Romans", 8, 28, 30)},
        PassageCase {"rangeWithHyphen", "1 cor 13 4-7", ref("1 Corinthians", 13, 4, 7)},
        PassageCase {"spokenRange", "1 cor 13 4 to 7", ref("1 Corinthians", 13, 4, 7)},
        PassageCase {"sevenVerses", "john 3:16-22", ref("John", 3, 16, 22)},
        PassageCase {"rangeCapped", "psalms 119:1-176", ref("Psalms", 119, 1, 7)},
        PassageCase {"backwardRange", "john 3:18-16", ref("John", 3, 18, 18)},
        PassageCase {"chapterOnly", "1 cor 13", ref("1 Corinthians", 13, 1, 1)},
        PassageCase {"noChapterCheck", "rev 23", ref("Revelation", 23, 1, 1)},
        PassageCase {"ofBook", "song of solomon 2:4", ref("Song of Solomon", 2, 4, 4)},
        PassageCase {"gluedNumberedAlias", "2kgs 2 11", ref("2 Kings", 2, 11, 11)},
        PassageCase {"upperCase", "GEN 1:1", ref("Genesis", 1, 1, 1)},
        PassageCase {"hugeFirstVerse", "john 3:2147483647-2147483647",
            ref("John", 3, 2147483647, 2147483647)},
        PassageCase {"hugeLastVerse", "john 3:1-99999999999", ref("John", 3, 1, 1)},
        PassageCase {"empty", "", std::nullopt}, PassageCase {"blanks", "   ", std::nullopt},
        PassageCase {"bookOnly", "john", std::nullopt},
        PassageCase {"chapterZero", "john 0", std::nullopt},
        PassageCase {"verseZero", "john 3:0", std::nullopt},
        PassageCase {"crossChapter", "gen 1:1-2:3", std::nullopt},
        PassageCase {"gluedDigitBook", "1john 3:16", std::nullopt},
        PassageCase {"ambiguousBook", "jo 3:16", std::nullopt},
        PassageCase {"phrase", "for god so loved the world", std::nullopt},
        PassageCase {"hugeChapter", "john 99999999999", std::nullopt},
        PassageCase {"trailingWord", "john 3:16 kjv", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With strict set, an ambiguous beginning such as "jo" gives nothing; otherwise it becomes Joshua,
// the first match.
struct PartialCase {
    const char* name;
    const char* text;
    bool strict;
    std::optional<PartialRef> expected;
};

static void PrintTo(const PartialCase& c, std::ostream* os)
{
    *os << '\'' << c.text << '\'' << (c.strict ? " strict" : "");
}

class ParsePartialReferenceTest : public ::testing::TestWithParam<PartialCase> { };

TEST_P(ParsePartialReferenceTest, Reads)
{
    const PartialCase& c = GetParam();
    // Only strictBook is named here, so other options, if there are some, keep their defaults.
    EXPECT_EQ(
        parsePartialReference(QString::fromUtf8(c.text), {.strictBook = c.strict}), c.expected);
}

// Chapter and verse are 1 when they were not typed; the numbers flag tells that apart from a typed
// 1. Leaving out completion means there is nothing to offer.
static PartialRef partial(
    const char* book, int chapter, int verse, bool numbers, const char* completion = nullptr)
{
    return PartialRef {QString::fromUtf8(book), chapter, verse, numbers,
        completion ? std::optional<QString>(QString::fromUtf8(completion)) : std::nullopt};
}

// The completion is what remains of the name after the typed letters: "ge" leaves "nesis". It is
// absent for one letter, for an alias such as "jn" that does not begin the name, for a full name
// and once numbers follow. Numbers are clamped instead of refused: "gen 51" becomes chapter 50,
// and zero becomes 1. A lone number is a chapter even in a one-chapter book, so "jude 5" gives
// 1:1. A third number is ignored, but a word or a hyphen after the numbers refuses the text.
INSTANTIATE_TEST_SUITE_P(Cases, ParsePartialReferenceTest,
    ::testing::Values(PartialCase {"oneLetter", "g", false, partial("Genesis", 1, 1, false)},
        PartialCase {"twoLetters", "ge", false, partial("Genesis", 1, 1, false, "nesis")},
        PartialCase {"alias", "gen", false, partial("Genesis", 1, 1, false, "esis")},
        PartialCase {"aliasNotABeginning", "jn", false, partial("John", 1, 1, false)},
        PartialCase {
            "numberedBook", "1 co", false, partial("1 Corinthians", 1, 1, false, "rinthians")},
        PartialCase {"completionWithBlank", "song of", false,
            partial("Song of Solomon", 1, 1, false, " Solomon")},
        PartialCase {"chapter", "gen 1", false, partial("Genesis", 1, 1, true)},
        PartialCase {"chapterAndVerse", "gen 1:3", false, partial("Genesis", 1, 3, true)},
        PartialCase {"chapterClamped", "gen 51", false, partial("Genesis", 50, 1, true)},
        PartialCase {"oneChapterBook", "jude 5", false, partial("Jude", 1, 1, true)},
        PartialCase {"psalmsClamped", "ps 200", false, partial("Psalms", 150, 1, true)},
        PartialCase {"extraNumbersIgnored", "john 3 16 18", false, partial("John", 3, 16, true)},
        PartialCase {"verseZero", "john 3 0", false, partial("John", 3, 1, true)},
        PartialCase {"chapterZero", "john 0", false, partial("John", 1, 1, true)},
        PartialCase {"typedInFull", "John", false, partial("John", 1, 1, false)},
        PartialCase {"upperCase", "1 CO 13 4", false, partial("1 Corinthians", 13, 4, true)},
        PartialCase {"prefixJo", "jo", false, partial("Joshua", 1, 1, false, "shua")},
        PartialCase {"strictJo", "jo", true, std::nullopt},
        PartialCase {"strictGen", "gen", true, partial("Genesis", 1, 1, false, "esis")},
        PartialCase {"empty", "", false, std::nullopt},
        PartialCase {"blanks", "  ", false, std::nullopt},
        PartialCase {"loneDigit", "1", false, std::nullopt},
        PartialCase {"digits", "1 2", false, std::nullopt},
        PartialCase {"wordAfterNumbers", "john 3 16 love", false, std::nullopt},
        PartialCase {"hyphenatedRange", "john 3:16-18", false, std::nullopt},
        PartialCase {"noSuchBook", "xyz 3", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
