/*
 * Feeds lines of speech to the command classifier and checks which command, if one, it reads in
 * them. A table row pairs a line and the installed versions with the expected command, and the
 * parameterised test classifies each row with a new classifier, so no row depends on another.
 * Small helpers build the expected values in the variant type the classifier returns, and the two
 * PrintTo overloads put readable commands and row names into failure messages. A separate test
 * checks the normalising step by itself, from raw text to lower-case letters and digits parted by
 * single blanks.
 */
#include "features/bibles/models/bible_version.h"
#include "scripture/sermon_command_classifier.h"

#include <QList>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, which searches the namespaces of the
// variant's alternatives. Moved into the anonymous namespace below, it would no longer be found.
void PrintTo(const SermonCommand& command, std::ostream* os)
{
    std::visit(
        [os](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The branches pick the alternative by type, and the last else takes whatever is left
            // and reads its abbreviation. A new alternative without such a member stops the build
            // here until it gets a branch of its own.
            if constexpr (std::is_same_v<T, NextVerseCommand>)
                *os << "next";
            else if constexpr (std::is_same_v<T, PreviousVerseCommand>)
                *os << "previous";
            else if constexpr (std::is_same_v<T, GotoVerseCommand>)
                *os << "verse " << c.verse;
            else if constexpr (std::is_same_v<T, DefineCommand>)
                *os << "define " << c.word.toStdString();
            else
                *os << "translation " << c.abbreviation.toStdString();
        },
        command);
}

namespace {

// Keeps the order given and fills in nothing but the abbreviation. An empty string still adds a
// version: versions({""}) holds one entry, while {} in a row means no versions at all.
QList<BibleVersion> versions(std::initializer_list<const char*> abbreviations)
{
    QList<BibleVersion> list;
    for (const char* abbreviation : abbreviations) {
        BibleVersion version;
        version.abbreviation = QString::fromUtf8(abbreviation);
        list.append(version);
    }
    return list;
}

// Rows fill these fields by position, so a change of their order changes what the table says.
struct ClassifyCase {
    const char* name;
    const char* line;
    // Decides which spoken abbreviations count: "read it in e.s.v." gives ESV with ESV in the list
    // and nothing with an empty list. Full names do not need it, as "In the New King James Version
    // it says" gives NKJV with no versions installed.
    QList<BibleVersion> versions;
    std::optional<SermonCommand> expected;
};

// Lives in the anonymous namespace beside its type, where argument-dependent lookup searches for
// it.
void PrintTo(const ClassifyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows copy this during static initialisation, so it stays above the table: objects of one source
// file are initialised in the order of their definitions.
const std::optional<SermonCommand> noCommand;
// Takes the abbreviation in upper case, the form the classifier returns even when the installed
// version is stored as "esv".
SermonCommand translation(const char* abbreviation)
{
    return TranslationCommand {QString::fromLatin1(abbreviation)};
}
// Takes the bare word the classifier should pull out of the line, so the row for "define 'grace'"
// expects it without the quotes.
SermonCommand define(const char* word)
{
    return DefineCommand {QString::fromLatin1(word)};
}

// A version whose abbreviation is half of a surrogate pair, as a broken cloud record may hold.
QList<BibleVersion> loneSurrogateBeside(const char* abbreviation)
{
    QList<BibleVersion> list = versions({abbreviation});
    BibleVersion broken;
    broken.abbreviation = QString(QChar(0xD800));
    // The broken version goes first, so a classifier that gave up on it would not reach the good
    // one behind it and the row expecting ESV would fail.
    list.prepend(broken);
    return list;
}

// The rows that mix commands fix which rule wins: next, previous, verse number, define, version
// name, spoken abbreviation. A rule that finds nothing valid lets a later one try, so "verse 16
// define grace" is verse 16, but "verse 0 define grace" is define grace. Verse numbers run from 1
// to 999, and only the first "verse" is judged: in "verse 0 and verse 5" the 0 is refused and the
// 5 is not tried.
const ClassifyCase kCommandCases[] = {
    // Next and previous.
    {"NextVerse", "Next verse, please.", {}, NextVerseCommand {}},
    {"LineEndingInNext", "What comes next?", {}, NextVerseCommand {}},
    {"NextInsideTheLine", "next time we meet", {}, noCommand},
    {"NextGluedToVerse", "nextverse", {}, noCommand},
    {"PreviousVerse", "and the previous verse", {}, PreviousVerseCommand {}},
    {"GoBackToThePrevious", "Let's go back to the previous one", {}, PreviousVerseCommand {}},
    {"GoBackToPrevious", "go back to previous", {}, PreviousVerseCommand {}},
    {"LineEndingInPrevious", "show the previous", {}, PreviousVerseCommand {}},
    {"PreviouslyIsNoCommand", "previously we read", {}, noCommand},

    // Verse numbers, and the order of the rules.
    {"GotoVerse", "Look at verse 16", {}, GotoVerseCommand {16}},
    {"GotoVerseThreeDigits", "verse 999", {}, GotoVerseCommand {999}},
    {"GotoVerseLeadingZeros", "verse 007", {}, GotoVerseCommand {7}},
    {"GotoVerseZero", "verse 0", {}, noCommand},
    {"GotoVerseFourDigits", "verse 1000", {}, noCommand},
    // The recogniser writes numbers as words.
    {"GotoVerseSpelledOut", "go to verse sixteen", {}, GotoVerseCommand {16}},
    {"GotoVerseCompound", "look at verse twenty eight", {}, GotoVerseCommand {28}},
    {"GotoVerseHundredAnd", "verse one hundred and five", {}, GotoVerseCommand {105}},
    {"GotoVerseSpelledAtTheLimit", "verse nine hundred and ninety nine", {},
        GotoVerseCommand {999}},
    // Digits stand as written: "20 8" is not 28, and the 8 left over is no command's word.
    {"GotoVerseDigitsStandAsWritten", "verse 20 8", {}, noCommand},
    {"GotoVerseWithACommandsOwnWordsAround", "okay now let's go back to verse three please", {},
        GotoVerseCommand {3}},
    {"GotoVerseInAVersion", "verse five in the new king james", {}, GotoVerseCommand {5}},
    // Any other word with the verse makes the line a reference the recogniser lost a part of.
    {"MisheardBookAndChapterAreNoGoto", "for from the ships verse four", {}, noCommand},
    {"SermonWordsAfterTheVerseAreNoGoto", "verse three and then we pray", {}, noCommand},
    {"ChapterAfterTheVerseIsStillAGoto", "verse twelve of that chapter", {}, GotoVerseCommand {12}},
    // A reference read aloud is for the reference detector, not a move in the shown chapter.
    {"BookBeforeTheVerseIsNoGoto", "john chapter three verse sixteen", {}, noCommand},
    {"SpokenBookBeforeTheVerseIsNoGoto", "first corinthians thirteen verse four", {}, noCommand},
    {"DigitsBookBeforeTheVerseIsNoGoto", "romans 8 verse 28", {}, noCommand},
    {"ChapterBeforeTheVerseIsNoGoto", "chapter four verse two", {}, noCommand},
    {"MisheardBookBeforeTheVerseIsNoGoto", "from drama me six verse four", {}, noCommand},
    {"NumberBeforeTheVerseIsNoGoto", "and in 12 verse 3 we read", {}, noCommand},
    {"ReferenceFallsToTheVersionName", "john three verse sixteen in the new king james", {},
        translation("NKJV")},
    {"NextBeatsGoto", "next verse 5", {}, NextVerseCommand {}},
    {"NextBeatsPrevious", "previous verse no next verse", {}, NextVerseCommand {}},
    {"PreviousBeatsGoto", "previous verse 5", {}, PreviousVerseCommand {}},
    {"GotoBeatsDefine", "verse 16 define grace", {}, GotoVerseCommand {16}},
    {"VerseZeroFallsToDefine", "verse 0 define grace", {}, define("grace")},
    {"OnlyTheFirstVerseNumberCounts", "verse 0 and verse 5", {}, noCommand},

    // Define.
    {"DefineByVerb", "Define grace", {}, define("grace")},
    {"DefineByMeaningOf", "the meaning of redemption is", {}, define("redemption")},
    {"DefineByQuestion", "What does grace mean", {}, define("grace")},
    {"DefineQuotedWord", "define 'grace'", {}, define("grace")},
    {"DefineStoppedWord", "define the word", {}, noCommand},
    // Words the recogniser doubles or puts in are no word to define.
    {"DefineADoubledWord", "what does does mean", {}, noCommand},
    {"DefineAWordPutIn", "define about", {}, noCommand},
    {"QuestionStoppedWord", "what does this mean", {}, noCommand},
    {"StoppedVerbDoesNotTryTheQuestion", "define it what does grace mean", {}, noCommand},
    {"StoppedWordFallsToVersionName", "define it in the king james", {}, translation("KJV")},
    {"StoppedWordFallsToAbbreviation", "what does it mean in the e s v", versions({"ESV"}),
        translation("ESV")},
    {"DefineBeatsVersion", "define grace in the king james version", {}, define("grace")},

    // Version names.
    {"LongestVersionNameWins", "In the New King James Version it says", {}, translation("NKJV")},
    {"AmericanBible", "American Bible", {}, translation("NASB")},
    {"NewAmericanBible", "the new american bible says", {}, translation("NABRE")},
    {"LongerNameLaterInTheLine", "in the amplified classic edition", {}, translation("AMPC")},
    {"VersionNameAnywhereIsACommand", "he was a king james man all his life", {},
        translation("KJV")},
    {"ApostropheBreaksTheName", "Young's Literal Translation", versions({"YLT"}), noCommand},
    {"NameGluedToAWord", "kingjames", {}, noCommand},
    {"NameBeatsAbbreviation", "the e s v or the king james", versions({"ESV"}), translation("KJV")},

    // Spoken abbreviations of installed versions.
    {"AbbreviationWithDots", "read it in e.s.v.", versions({"ESV"}), translation("ESV")},
    {"AbbreviationWithBlanks", "read it in the n k j v", versions({"KJV", "NKJV"}),
        translation("NKJV")},
    {"AbbreviationAsAWord", "the esv says", versions({"KJV", "ESV"}), translation("ESV")},
    {"FirstMatchInTheLine", "kjv or esv", versions({"ESV", "KJV"}), translation("KJV")},
    {"LowerCaseAbbreviationUpperCased", "the esv", versions({"esv"}), translation("ESV")},
    {"AbbreviationGluedToADigit", "kjv2", versions({"KJV"}), noCommand},
    {"NoInstalledVersions", "read it in e.s.v.", {}, noCommand},
    {"EmptyAbbreviationIgnored", "so we read that today", versions({""}), noCommand},
    {"EmptyAbbreviationBesideOthers", "in the e s v", versions({"", "ESV"}), translation("ESV")},
    {"BlankAbbreviationIgnored", "so we read that today", versions({" ", ". ."}), noCommand},
    {"LoneSurrogateAbbreviationLeavesOthers", "in the esv", loneSurrogateBeside("ESV"),
        translation("ESV")},

    // Nothing to read.
    {"EmptyLine", "", {}, noCommand},
    {"PunctuationOnly", "?!... -- ''", {}, noCommand},
    {"OrdinarySpeech", "for god so loved the world", versions({"KJV", "ESV", "NIV"}), noCommand},
};

class ClassifyTable : public ::testing::TestWithParam<ClassifyCase> { };

TEST_P(ClassifyTable, Classifies)
{
    const ClassifyCase& c = GetParam();
    // Compares the whole optional, so a wrong kind of command, a wrong number or word, and a
    // command where none is due all fail.
    EXPECT_EQ(
        SermonCommandClassifier().classify(QString::fromUtf8(c.line), c.versions), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SermonCommandClassifier, ClassifyTable, ::testing::ValuesIn(kCommandCases),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) {
        // GoogleTest demands unique names made of ASCII letters, digits and underscores, so each
        // row's name has to keep to that.
        return std::string(info.param.name);
    });

TEST(SermonCommandClassifier, Normalize)
{
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"Hello, World!", "hello world"},
        {u"Young's", "young s"},
        {u"  \t\u00a0Next \n verse  ", "next verse"},
        {u"\u00dcber gr\u00e2ce 3:16", "ber gr ce 3 16"},
        {u"\U0001F600 amen \U0001F600", "amen"},
        {u"", ""},
        {u"?!", ""},
    };
    // fromUtf16 without a length reads up to the terminating null, so an input cannot hold a null
    // character itself. The outputs are plain ASCII, which Latin-1 covers.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SermonCommandClassifier::normalize(QString::fromUtf16(in)), QLatin1String(out));
}

} // namespace
