/*
 * Runs a table of OSIS fragments through osisToPlainText and compares the reading text that comes
 * out. Each row becomes a test named after it, so a new case needs only a new row. Together the
 * rows settle which markup keeps its text, which is dropped with its content, where blanks appear
 * or vanish, and what damaged input gives.
 */
#include "service/sword/osis_plain_text.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

struct OsisCase {
    const char* name;
    const char16_t* osis;
    const char16_t* expected;
    // Rows without a fourth value convert with brackets around added words; a row that wants none
    // has to say false.
    bool brackets = true;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const OsisCase& c, std::ostream* os)
{
    *os << c.name;
}

class OsisTable : public testing::TestWithParam<OsisCase> { };

TEST_P(OsisTable, RendersTheReadingText)
{
    const OsisCase& c = GetParam();
    EXPECT_EQ(
        service::osisToPlainText(QString::fromUtf16(c.osis), {.bracketAddedWords = c.brackets}),
        QString::fromUtf16(c.expected));
}

const OsisCase kOsisCases[] = {
    {"strongsWordsKeepTheirText",
        u"In the <w lemma=\"strong:H7225\">beginning</w> <w lemma=\"strong:H0430\">God</w>.",
        u"In the beginning God."},
    {"addedWordsInBrackets",
        u"darkness <transChange type=\"added\">was</transChange> upon the deep",
        u"darkness [was] upon the deep"},
    {"addedWordsWithoutBrackets", u"darkness <transChange type=\"added\">was</transChange> upon",
        u"darkness was upon", false},
    {"otherChangesAreNotBracketed", u"he <transChange type=\"tenseChange\">went</transChange> out",
        u"he went out"},
    {"moduleBracketsInsideAnAddedSpanMerge",
        u"Father: <transChange type=\"added\">[but] <w>he</w> also</transChange>.",
        u"Father: [but he also]."},
    {"addedWordsFlushAgainstNeighboursGetBlanks",
        u"<w>y</w><transChange type=\"added\">la</transChange><w>declar\u00F3</w>,",
        u"y [la] declar\u00F3,"},
    {"blanksInsideAnAddedSpanMoveOut", u"a<transChange type=\"added\"> it was </transChange>b",
        u"a [it was] b"},
    {"emptyAddedSpanLeavesNothing", u"a <transChange type=\"added\"></transChange> b", u"a b"},
    {"notesWithNestedMarkupLeftOut",
        u"the <divineName>LORD</divineName>:<note placement=\"foot\"><reference>6.2 </reference>"
        u"the <divineName>LORD</divineName>: or, <seg><divineName>JEHOVAH</divineName></seg>"
        u"</note> said",
        u"the LORD: said"},
    {"noteBetweenTwoWordsLeavesABlank",
        u"<q>his only born</q><note>The phrase</note><q><w>Son</w>, that</q>",
        u"his only born Son, that"},
    {"noteBeforePunctuationLeavesNone", u"the waters<note>Heb. x</note>.", u"the waters."},
    {"titlesAndSpeakersLeftOut",
        u"<div type=\"x-milestone\" sID=\"pv1\"/><title canonical=\"true\" type=\"psalm\">A "
        u"<w>Psalm</w> of David.</title> <lg sID=\"a\"/><speaker>Beloved</speaker> "
        u"<l level=\"1\" sID=\"b\"/>LORD, how",
        u"LORD, how"},
    {"lineBreaksSeparateWords", u"first line<l eID=\"a\"/><l sID=\"b\"/>second line.",
        u"first line second line."},
    {"paragraphSignAndUsfmResidueGo",
        u"\u00B6 And by my name \\nd <w>JEHOVAH</w></divineName> was\\+nd* I",
        u"And by my name JEHOVAH was I"},
    {"entitiesDecoded", u"A &amp; B &lt;c&gt; &#233; &#x2014; &bogus; &",
        u"A & B <c> \u00E9 \u2014 &bogus; &"},
    {"whiteSpaceCollapsedAndTrimmed", u"  a \t\n b  ", u"a b"},
    {"unclosedTagIsText", u"a < b", u"a < b"},
    {"unclosedNoteLeavesTheRestOut", u"kept<note>lost", u"kept"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Osis, OsisTable, testing::ValuesIn(kOsisCases),
    [](const testing::TestParamInfo<OsisCase>& info) { return std::string(info.param.name); });

} // namespace
