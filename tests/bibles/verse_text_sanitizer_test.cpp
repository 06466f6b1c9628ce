/*
 * Checks the cleaning of verse texts, where the version's abbreviation picks the rules and, for
 * NCV, the reference can pick a whole replacement text. A table sends short inputs through
 * sanitize, one test for each row, and a separate test covers the replaced verses. Rows that
 * expect their input back matter as much as the others: they show that a rule bound to one version
 * does not reach a version with a similar name.
 */
#include "features/bibles/services/verse_text_sanitizer.h"
#include "support/qt_printers.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

struct SanitizeCase {
    const char* name;
    // Upper and lower case make no difference, as the "ylt" row shows, but the whole abbreviation
    // counts: NIV1984 turns a backtick into an apostrophe, while NIVA keeps it and loses soft
    // hyphens instead.
    const char* abbreviation;
    // UTF-16, so that signs which can't be seen in an editor, such as the soft hyphen and the
    // zero-width space, can be written as escapes.
    const char16_t* input;
    // Compared in full, blanks included. For VUL, "  a %  b\tc  " loses the percent sign, its run
    // of blanks shrinks to one, the ends are trimmed and the tab stays, which gives "a b\tc".
    const char16_t* expected;
    // Rows without a reference use John 3:16. It has no replacement text in NCV, so the NCV rows
    // here reach the ordinary rules; a row for a replaced verse would get the fixed text whatever
    // its input.
    const char* book = "John";
    int chapter = 3;
    int verse = 16;
};

void PrintTo(const SanitizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SanitizeTable : public testing::TestWithParam<SanitizeCase> { };

TEST_P(SanitizeTable, GivesTheCleanedText)
{
    const SanitizeCase& c = GetParam();
    const QString out = VerseTextSanitizer::sanitize(QString::fromUtf16(c.input),
        QString::fromLatin1(c.abbreviation), QString::fromLatin1(c.book), c.chapter, c.verse);
    EXPECT_EQ(out, QString::fromUtf16(c.expected));
}

// One row per rule and the cases around it, grouped by the version the rule is bound to.
const SanitizeCase kSanitizeCases[] = {
    // Versions without rules keep even the blanks that a cleaned verse would lose.
    {"kjvKeepsDoubleAndLeadingBlanks", "KJV", u" In the  beginning ", u" In the  beginning "},
    {"kjvKeepsEveryMarker", "KJV", u"12 a --> b { } \\ % <VN>3", u"12 a --> b { } \\ % <VN>3"},
    // AMP / AMPC are different versions.
    {"ampRemovesArrows", "AMP", u"Blessed --> are  the poor", u"Blessed are the poor"},
    {"ampcKeepsArrows", "AMPC", u"Blessed --> are", u"Blessed --> are"},
    {"ampcDropsTrailingBracketRef", "AMPC", u"Prepare the way. [Isa 40:3.]", u"Prepare the way."},
    {"ampcDropsFulfilledInRef", "AMPC", u"He shall be called. [Fulfilled in Matthew 2:23]  ",
        u"He shall be called."},
    {"ampKeepsTrailingBracketRef", "AMP", u"Prepare the way. [Isa 40:3.]",
        u"Prepare the way. [Isa 40:3.]"},
    // Backticks.
    {"niv1984Backtick", "NIV1984", u"the LORD`s house", u"the LORD's house"},
    {"yltBacktickLowerCaseAbbreviation", "ylt", u"it`s", u"it's"},
    {"nasbBacktick", "NASB", u"`Go`", u"'Go'"},
    {"tlvBacktickAndSoftHyphen", "TLV", u"Ado\u00ADnai`s", u"Adonai's"},
    {"nivaDoesNotTouchBacktick", "NIVA", u"it`s", u"it`s"},
    {"nivaSoftHyphen", "NIVA", u"every\u00ADthing", u"everything"},
    {"csbZeroWidthSpace", "CSB", u"the\u200B word", u"the word"},
    {"vulPercent", "VUL", u"In principio % erat", u"In principio erat"},
    {"tlbLeadingCent", "TLB", u"\u00A2  God so loved", u"God so loved"},
    // JavaScript's \s: a no-break space counts as white space.
    {"tlbLeadingCentNoBreakSpace", "TLB", u"\u00A2\u00A0God", u"God"},
    {"gntSplitWhat", "GNT", u"W_ hat shall we say? W_ hat then?", u"What shall we say? What then?"},
    // Backslashes and verse numbers: step 6 runs before step 10.
    {"drvLeadingVerseNumber", "DRV", u"12 And he said", u"And he said"},
    {"drvLeadingNumberBeforeQuote", "DRV", u"3 \u201CBehold", u"\u201CBehold"},
    {"drvNumberBeforeLowerCaseKept", "DRV", u"3 sheep were there", u"3 sheep were there"},
    {"drvBackslashKeepsFollowingNumber", "DRV", u"\\ 12 And he said", u"12 And he said"},
    {"wbLeadingBackslash", "WB", u"\\  In the beginning", u"In the beginning"},
    {"wbKeepsLeadingNumber", "WB", u"12 And", u"12 And"},
    {"niva1984LeadingNumberAndVnMarker", "NIVA1984", u"4 The earth <VN>4 ", u"The earth"},
    {"niva1984OnlyTheFirstLeadingNumber", "NIVA1984", u"4 The 5 Lord", u"The 5 Lord"},
    // The Message's broken encoding.
    {"msgCircledC", "MSG", u"caf\u00C3?\u00C2\u00A9 ok", u"caf\u00E9 ok"},
    {"msgQuestionAndControl", "MSG", u"don\u00C3?\u00C2?t \u00C3?\u00C2\u0090 now",
        u"don't \u2014 now"},
    {"msgLeadingPlus", "MSG", u"+  Then Jesus", u"Then Jesus"},
    {"msgLeadingCaret", "MSG", u"^Then", u"Then"},
    // NCV's residue.
    {"ncvBracesAndAngles", "NCV", u"{The Lord} is >my shepherd", u"The Lord is my shepherd"},
    {"ncvTrailingSemicolonRef", "NCV", u"He said, \u201CGo.\u201D; 12:",
        u"He said, \u201CGo.\u201D"},
    {"ncvTrailingCommaNumber", "NCV", u"He said, \u201CGo.\u201D, 12", u"He said, \u201CGo.\u201D"},
    {"ncvTrailingBookHeader", "NCV", u"and it was good. Book", u"and it was good."},
    {"ncvTrailingCitation", "NCV", u"make his paths straight; Isaiah 40:",
        u"make his paths straight"},
    {"ncvTrailingCitationSingularPsalm", "NCV", u"my help, Psalm 121:", u"my help"},
    {"ncvLeakedRefsEverywhere", "NCV",
        u"\u201CGo.\u201D  Isaiah 40:3 And then \u2019stay\u2019 1 John 2:1-12 more",
        u"\u201CGo.\u201D And then \u2019stay\u2019 more"},
    {"ncvLeakedRefNeedsAQuote", "NCV", u"as in Isaiah 40:3 we read", u"as in Isaiah 40:3 we read"},
    {"ncvNotInTableStillCleaned", "NCV", u"12 {Jesus} answered", u"Jesus answered", "John", 3, 5},
    // Tidying only where something was removed; tabs inside stay.
    {"cleanedTextCollapsesBlanksKeepsTabs", "VUL", u"  a %  b\tc  ", u"a b\tc"},
};

// The row's name becomes part of the test's name, so two rows can't share one.
INSTANTIATE_TEST_SUITE_P(Sanitizer, SanitizeTable, testing::ValuesIn(kSanitizeCases),
    [](const testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

TEST(VerseTextSanitizer, NcvWholeVerseTableReplacesExactlyItsVerses)
{
    // The ordinary NCV rules would only strip the braces and the angle bracket and leave a text
    // starting with "The Spirit", so the check on the start below passes only with the
    // replacement.
    const QString damaged = QStringLiteral("{The Spirit} of the Lord >is upon me Isaiah 61:");
    // The lower-case abbreviation finds the replacement too; the comparison further down asks for
    // the same verse as "NCV".
    const QString replaced
        = VerseTextSanitizer::sanitize(damaged, QStringLiteral("ncv"), "Luke", 4, 18);
    EXPECT_TRUE(replaced.startsWith(QString::fromUtf16(u"\u201CThe Lord has put his Spirit")));
    // The table's text is returned as it stands: no later step, not even the tidying.
    EXPECT_EQ(replaced, VerseTextSanitizer::sanitize({}, "NCV", "Luke", 4, 18));

    // With Luke 4:18 above, these make eight replaced verses. The rules find nothing to remove in
    // "x", so a different result can only come from a replacement.
    for (const auto& [book, chapter, verse] :
        {std::tuple {"Luke", 4, 19}, {"Luke", 20, 17}, {"Mark", 11, 9}, {"Matthew", 21, 9},
            {"Revelation", 15, 3}, {"Revelation", 15, 4}, {"2 Corinthians", 6, 17}}) {
        EXPECT_NE(VerseTextSanitizer::sanitize("x", "NCV", book, chapter, verse), "x") << book;
    }
    // Another version, another verse, or a book written differently: no replacement.
    EXPECT_EQ(VerseTextSanitizer::sanitize(damaged, "NIV", "Luke", 4, 18), damaged);
    // The verse just before a replaced one, which shows that the verse number has to match
    // exactly.
    EXPECT_EQ(VerseTextSanitizer::sanitize("x", "NCV", "Luke", 4, 17), "x");
    // Unlike the abbreviation, the book's name is matched with its case, so callers have to pass
    // it as "Luke".
    EXPECT_EQ(VerseTextSanitizer::sanitize("x", "NCV", "luke", 4, 18), "x");
}

} // namespace
