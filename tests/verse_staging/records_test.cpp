/*
 * Checks the plain records behind the verse screen, with no container or controller involved. The
 * tests build a value in place, pass it through a copy, text or JSON method and compare the
 * outcome with a literal or with the value they began from. Dictionary entries go both ways, out
 * through toJson and back through fromJson, while hand-written JSON covers null, absent and
 * wrongly typed members. Nothing is shared between tests, so their order does not matter.
 */
#include "core/services/api_exception.h"
#include "features/stage/models/stage_state.h"
#include "features/verses/models/verses_state.h"
#include "support/json_text.h"
#include "support/qt_printers.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Gives fromJson the QJsonObject it takes. QJsonObject sorts its keys, so the order of members is
// lost here and has to be checked on the written text instead.
QJsonObject toObject(const OrderedJson& json)
{
    return json.toJsonValue().toObject();
}

} // namespace

TEST(VersesState, StartsEmptyAndNothingIsOnScreen)
{
    const VersesState s;
    EXPECT_FALSE(s.loadedBook || s.loadedChapter || s.loadedVersion || s.selectedVerse);
    EXPECT_TRUE(s.verses.isEmpty());
    EXPECT_TRUE(s.deck.isEmpty());
    EXPECT_FALSE(s.loading);
    EXPECT_FALSE(s.error);

    const StageState stage;
    for (const StageSlots* side : {&stage.preview, &stage.live}) {
        EXPECT_EQ(*side, StageSlots {});
        // Comparing with a default StageSlots would pass whatever the defaults were, so the page
        // numbers are checked against 0 as well.
        EXPECT_EQ(side->wordPage + side->strongsPage, 0);
    }
    EXPECT_EQ(stage.liveBg, LiveBg::live);
}

TEST(VersesState, CopyWithKeepsOmittedFieldsAndClearFlagsWin)
{
    VersesState s = VersesState().copyWith({.loadedBook = QStringLiteral("John"),
        .loadedVersion = QStringLiteral("KJV"),
        .selectedVerse = 16,
        .error = QStringLiteral("failed")});

    // None for a value keeps the field: only a flag can empty it.
    const VersesState kept = s.copyWith({.loadedVersion = std::nullopt});
    EXPECT_EQ(kept, s);

    // The flag beats a value given in the same call: "again" is dropped and the old "failed" is
    // emptied too, while selectedVerse, given without its flag, becomes 3.
    const VersesState cleared
        = s.copyWith({.selectedVerse = 3, .error = QStringLiteral("again"), .clearError = true});
    EXPECT_FALSE(cleared.error);
    EXPECT_EQ(cleared.selectedVerse, 3);
    EXPECT_EQ(cleared.loadedBook, QStringLiteral("John"));

    const VersesState unselected = s.copyWith({.selectedVerse = 3, .clearSelected = true});
    EXPECT_FALSE(unselected.selectedVerse);
    EXPECT_EQ(unselected.error, QStringLiteral("failed"));
}

TEST(VerseRef, DisplayRef)
{
    struct Case {
        VerseRef ref;
        const char* expected;
    };
    // An end verse makes a range only when it lies after the first verse: 16 to 18 prints as
    // 16-18, but an end that is missing, equal to the start or below it (9 with end 7) prints the
    // start alone.
    const Case cases[] = {
        {{"John", 3, 16, 16, "", std::nullopt}, "John 3:16"},
        {{"John", 3, 16, 18, "", QStringLiteral("KJV")}, "John 3:16-18 (KJV)"},
        {{"John", 3, 16, std::nullopt, "", QStringLiteral("NIV")}, "John 3:16 (NIV)"},
        {{"1 John", 1, 9, 7, "", std::nullopt}, "1 John 1:9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ref.displayRef(), QString::fromUtf8(c.expected));
}

TEST(LiveBg, NamesRoundTrip)
{
    for (LiveBg value : {LiveBg::live, LiveBg::white, LiveBg::black, LiveBg::clear})
        EXPECT_EQ(liveBgFromName(liveBgName(value)), value);
    EXPECT_EQ(liveBgName(LiveBg::clear), QStringLiteral("clear"));
    // Names match by exact case, and an unknown one gives no value instead of a default.
    EXPECT_FALSE(liveBgFromName(u"Live"));
}

TEST(WordEntry, PlainTextLayout)
{
    WordEntry entry;
    entry.word = QStringLiteral("grace");
    entry.phonetic = QStringLiteral("/ɡreɪs/");
    WordMeaning noun;
    noun.partOfSpeech = QStringLiteral("noun");
    noun.definitions = {WordDefinition {"Elegance of movement.", {"She moved with grace."}},
        WordDefinition {"Unmerited favour.", {}}};
    noun.examples = {QStringLiteral("by the grace of God")};
    // More items than the text shows: of the 25 synonyms the first 20 are printed, and of the 15
    // antonyms the first 12.
    for (int i = 1; i <= 25; ++i)
        noun.synonyms.append(QStringLiteral("s%1").arg(i));
    for (int i = 1; i <= 15; ++i)
        noun.antonyms.append(QStringLiteral("a%1").arg(i));
    WordMeaning verb;
    verb.partOfSpeech = QStringLiteral("verb");
    verb.definitions = {WordDefinition {"To honour.", {}}};
    entry.meanings = {noun, verb};

    // A definition's own examples sit five spaces in, right under it; a meaning's examples sit two
    // spaces in, after all its definitions. The verb has no synonyms or antonyms and gets no such
    // lines.
    const QString expected = QStringLiteral(
        "grace  /ɡreɪs/\n"
        "\n"
        "(noun)\n"
        "  1. Elegance of movement.\n"
        "     \"She moved with grace.\"\n"
        "  2. Unmerited favour.\n"
        "  \"by the grace of God\"\n"
        "  Synonyms: s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, "
        "s18, s19, s20\n"
        "  Antonyms: a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12\n"
        "\n"
        "(verb)\n"
        "  1. To honour.");
    EXPECT_EQ(entry.asPlainText(), expected);
}

TEST(WordEntry, PlainTextOfABareWordIsTheWordAlone)
{
    // The source is not part of the text, and the absent phonetic and meanings leave no spaces or
    // blank lines behind.
    EXPECT_EQ(
        (WordEntry {"selah", std::nullopt, {}, "dict"}).asPlainText(), QStringLiteral("selah"));
}

TEST(WordEntry, JsonKeysInOrderAndRoundTrip)
{
    WordEntry entry {"grace", QStringLiteral("/g/"), {}, "Test Dictionary"};
    entry.meanings.append(
        WordMeaning {"noun", {WordDefinition {"favour", {"ex"}}}, {"e"}, {"s"}, {"a"}});
    EXPECT_EQ(entry.toJson().toJson(),
        QByteArray(
            R"({"word":"grace","phonetic":"/g/","source":"Test Dictionary","meanings":[)"
            R"({"partOfSpeech":"noun","definitions":[{"definition":"favour","examples":["ex"]}],)"
            R"("examples":["e"],"synonyms":["s"],"antonyms":["a"]}]})"));
    EXPECT_EQ(WordEntry::fromJson(toObject(entry.toJson())), entry);
}

TEST(WordEntry, EmptyObjectReadsAsEmptyEntryAndWritesNullPhonetic)
{
    const WordEntry entry = WordEntry::fromJson(QJsonObject());
    EXPECT_TRUE(entry.word.isEmpty());
    EXPECT_TRUE(entry.source.isEmpty());
    EXPECT_FALSE(entry.phonetic);
    EXPECT_TRUE(entry.meanings.isEmpty());
    const QJsonObject written = toObject(entry.toJson());
    ASSERT_TRUE(written.contains(QStringLiteral("phonetic")));
    EXPECT_TRUE(written.value(QStringLiteral("phonetic")).isNull());
}

TEST(WordEntry, LenientItemsStrictKinds)
{
    // Items of the wrong kind inside an array are skipped: 7 is no meaning, "x" no definition, 3
    // no example, null and 2 no synonyms. That leaves one meaning with one definition, whose text
    // is empty because the key is absent.
    const WordEntry entry = WordEntry::fromJson(jsonObject(R"({
        "word": null, "meanings": [7, {"definitions": ["x", {"examples": ["ok", 3]}],
                                       "synonyms": ["a", null, 2]}]})"));
    EXPECT_TRUE(entry.word.isEmpty());
    ASSERT_EQ(entry.meanings.size(), 1);
    const WordMeaning& meaning = entry.meanings.first();
    EXPECT_TRUE(meaning.partOfSpeech.isEmpty());
    ASSERT_EQ(meaning.definitions.size(), 1);
    EXPECT_TRUE(meaning.definitions.first().definition.isEmpty());
    EXPECT_EQ(meaning.definitions.first().examples, QStringList {"ok"});
    EXPECT_EQ(meaning.synonyms, QStringList {"a"});

    // Here the member itself has the wrong kind, and that throws at each level of nesting instead
    // of reading as empty the way the null word above does.
    const char* wrongKinds[] = {
        R"({"word": 5})",
        R"({"phonetic": true})",
        R"({"meanings": {}})",
        R"({"meanings": [{"partOfSpeech": 1}]})",
        R"({"meanings": [{"antonyms": "none"}]})",
        R"({"meanings": [{"definitions": [{"definition": []}]}]})",
    };
    for (const char* text : wrongKinds) {
        SCOPED_TRACE(text);
        EXPECT_THROW(WordEntry::fromJson(jsonObject(text)), JsonFormatException);
    }
}
