/*
 * Checks two text cleaners: stripRtf, which reduces RTF or plain text to tidy lines, and
 * decodeHtmlEntities, which replaces only character references. stripRtf decodes entities as well,
 * so an input such as "&amp;" gives the same character through either. Both run from tables of
 * Case values with one comparison per row, and separate tests cover the inputs that must raise
 * LyricTextError because they name no Unicode character.
 */
#include "features/songs/services/lyric_text_cleaning.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Shared by both tables, so a row means the same in each: input goes in, expected must come out
// exactly.
struct Case {
    const char* name;
    QString input;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failing row would be shown as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The table's tests are registered under "Steps/StripRtfTest", which leaves the plain name free
// for the TEST cases further down.
class StripRtfTest : public ::testing::TestWithParam<Case> { };

TEST_P(StripRtfTest, ConvertsToPlainLines)
{
    EXPECT_EQ(stripRtf(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, StripRtfTest,
    ::testing::Values(Case {"empty", QString(), QString()},
        Case {"plain text passes through with braces, blanks and empty lines reduced",
            QStringLiteral("  Amazing   grace {how}\n\n\t sweet &amp; sound  "),
            QStringLiteral("Amazing grace how\nsweet & sound")},
        Case {"nested destination groups vanish with every word in them",
            QStringLiteral("{\\rtf1{\\fonttbl{\\f0{\\*\\panose 020b}Arial;}{\\f1 Tahoma;}}"
                           "{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s1 Normal;}}"
                           "{\\info{\\title Secret}{\\author Someone}}{\\*\\expandedcolortbl;;}"
                           "\\pard Holy, holy, holy\\par}"),
            QStringLiteral("Holy, holy, holy")},
        Case {"a longer control word beginning with a destination word goes too",
            QStringLiteral("{\\rtf1{\\fonttblx gone}{\\headerl gone too}kept}"),
            QStringLiteral("kept")},
        Case {"a cut that joins text into a new opening removes that group as well",
            QStringLiteral("{\\fo{\\fonttbl x}nttbl y} z"), QStringLiteral("z")},
        Case {"an unbalanced destination group stays and is reduced like text",
            QStringLiteral("{\\rtf1 Line one\\par{\\fonttbl{\\f0 Arial;}"),
            QStringLiteral("Line one\nArial;")},
        Case {"hexadecimal byte escapes go through Windows-1252",
            QStringLiteral("caf\\'e9 \\'93quoted\\'94 \\'41\\'80"),
            QStringLiteral("caf\u00e9 \u201cquoted\u201d A\u20ac")},
        Case {"the five undefined Windows-1252 bytes keep their value",
            QStringLiteral("\\'81\\'8d\\'8F\\'90\\'9d"),
            QStringLiteral("\u0081\u008d\u008f\u0090\u009d")},
        Case {"Unicode escapes: fallback mark swallowed once, negatives wrap",
            QStringLiteral("it\\u8217?s \\u-3913?x \\u8217??"),
            QStringLiteral("it\u2019s \uf0b7x \u2019?")},
        Case {"a surrogate pair in two escapes makes one character",
            QStringLiteral("\\u-10179?\\u-8704?"), QString::fromUcs4(U"\U0001F600")},
        Case {"lone surrogates become the replacement character",
            QStringLiteral("a\\u55357?b\\u-8704?c"), QStringLiteral("a\ufffdb\ufffdc")},
        Case {"par and line end lines, pard does not",
            QStringLiteral("\\pard one\\par two\\line three \\pardx four"),
            QStringLiteral("one\ntwo\nthree four")},
        Case {"a control word swallows one following blank only", QStringLiteral("x\\i y\\i0  z"),
            QStringLiteral("xy z")},
        Case {"tab and the plain-text escapes", QStringLiteral("a\\tab b\\~c\\_d\\\\ e\\{f\\}"),
            QStringLiteral("a b c-d\\ ef")},
        Case {"lines of control words only disappear",
            QStringLiteral("{\\rtf1\\ansi\n\\deff0\\f0\\fs84\n\\cf1 Word\\par\n\\plain\n}"),
            QStringLiteral("Word")},
        Case {"a backslash before a line break goes", QStringLiteral("one\\\r\ntwo\\\n"),
            QStringLiteral("one\ntwo")},
        Case {
            "escaped braces do not survive either", QStringLiteral("\\{x\\}"), QStringLiteral("x")},
        Case {"Korean and accented lines from escapes",
            QStringLiteral("\\u-14528?\\u-21496? \\'fc"), QStringLiteral("\uc740\uac08 \u00fc")}));

TEST(StripRtfTest, RaisesForEscapesThatNameNoCharacter)
{
    // -70000 is still negative after adding 65536, 1114112 is 0x110000 and thus one past the last
    // code point, and the twenty-digit number fits no 64-bit integer. The last input reaches the
    // same error through entity decoding.
    for (const QString& input : {QStringLiteral("\\u-70000?"), QStringLiteral("\\u1114112"),
             QStringLiteral("\\u99999999999999999999"), QStringLiteral("&#x110000;")}) {
        EXPECT_THROW(stripRtf(input), LyricTextError) << input.toStdString();
    }
    // 1114111 is 0x10FFFF, the highest code point, so the bound itself is still accepted.
    EXPECT_EQ(stripRtf(QStringLiteral("\\u1114111?")), QString::fromUcs4(U"\U0010FFFF"));
}

// Thousands of groups are removed without rescanning from the start each time.
TEST(StripRtfTest, RemovesManyGroupsInOnePass)
{
    // With 20,000 groups, starting over after each removal would make the work grow with the
    // square of their number.
    QString input = QStringLiteral("{\\rtf1");
    for (int i = 0; i < 20'000; ++i)
        input += QStringLiteral("{\\*\\ignored %1}").arg(i);
    input += QStringLiteral(" Kept\\par}");
    EXPECT_EQ(stripRtf(input), QStringLiteral("Kept"));
}

class DecodeHtmlEntitiesTest : public ::testing::TestWithParam<Case> { };

TEST_P(DecodeHtmlEntitiesTest, ReplacesReferences)
{
    EXPECT_EQ(decodeHtmlEntities(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(References, DecodeHtmlEntitiesTest,
    ::testing::Values(
        Case {"no ampersand", QStringLiteral("plain {text}"), QStringLiteral("plain {text}")},
        Case {
            "ampersand three ways", QStringLiteral("&amp; &#38; &#x26;"), QStringLiteral("& & &")},
        Case {"names in capitals", QStringLiteral("&AMP; &Quot;"), QStringLiteral("& \"")},
        Case {"nbsp is a plain blank", QStringLiteral("a&nbsp;b"), QStringLiteral("a b")},
        Case {"the table's typography",
            QStringLiteral("&lsquo;&rsquo;&ldquo;&rdquo;&hellip;&mdash;&ndash;&copy;&reg;&trade;&"
                           "lt;&gt;&apos;"),
            QStringLiteral("\u2018\u2019\u201c\u201d\u2026\u2014\u2013\u00a9\u00ae\u2122<>'")},
        Case {"unknown names, zero and unreadable numbers stay",
            QStringLiteral("&eacute; &#0; &#abc; &#x99999999999999999999; &amp"),
            QStringLiteral("&eacute; &#0; &#abc; &#x99999999999999999999; &amp")},
        Case {"the hexadecimal marker is lower case only", QStringLiteral("&#X26;"),
            QStringLiteral("&#X26;")},
        Case {"Korean and astral references", QStringLiteral("&#51008;&#xAC08;&#x1F600;"),
            QStringLiteral("\uc740\uac08") + QString::fromUcs4(U"\U0001F600")},
        Case {"a lone surrogate reference", QStringLiteral("&#xD800;"), QStringLiteral("\ufffd")}));

TEST(DecodeHtmlEntitiesTest, RaisesAboveTheLastCodePoint)
{
    // 1114112 can be read as a number but lies one past U+10FFFF, so it raises instead of staying
    // in the text like an unreadable reference.
    EXPECT_THROW(decodeHtmlEntities(QStringLiteral("&#1114112;")), LyricTextError);
}

} // namespace
