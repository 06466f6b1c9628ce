// The service's readers of Strong's markup: tagged verses and dictionary entries. The markup
// below is written for these tests in the shape the SWORD modules use.

#include "service/sword/strongs_lexicon.h"
#include "service/sword/strongs_markup.h"

#include <gtest/gtest.h>
#include <ostream>

namespace service {
static bool operator==(const StrongsWord& a, const StrongsWord& b)
{
    return a.englishWord == b.englishWord && a.strongsId == b.strongsId;
}
static void PrintTo(const StrongsWord& word, std::ostream* os)
{
    *os << '[' << word.englishWord.toStdString() << '|' << word.strongsId.toStdString() << ']';
}
} // namespace service

using service::StrongsWord;

TEST(StrongsMarkup, NormalisesStrongsNumbers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"H0430", "H430"},
        {"h430", "H430"},
        {"G26", "G26"},
        {"G00026", "G26"},
        {"H8674", "H8674"},
        {"G0", nullptr},
        {"X12", nullptr},
        {"H", nullptr},
        {"H123456", nullptr},
        {"H12a", nullptr},
        {"", nullptr},
        {"G-5", nullptr},
    };
    for (const auto& [in, out] : cases) {
        const auto id = service::normaliseStrongsId(QString::fromLatin1(in));
        EXPECT_EQ(id, out ? std::optional<QString>(QString::fromLatin1(out)) : std::nullopt) << in;
    }
}

TEST(StrongsMarkup, ReadsTaggedWordsInReadingOrderWithoutTitlesAndNotes)
{
    const QString osis = QStringLiteral(
        R"(<title type="psalm"><w lemma="strong:H4210">A Song</w></title>)"
        R"(<div type="x-milestone" eID="pv1"/>The <divineName><w lemma="strong:H3068">LORD</w>)"
        R"(</divineName> <transChange type="added">is</transChange> my )"
        R"(<w lemma="strong:H7462 strong:H0001">keeper</w>; <note type="study">see )"
        R"(<w lemma="strong:H0001">also</w></note>I shall not <w lemma="strong:H02637">fall)"
        R"(</w>. &amp; <w lemma="x-other">odd</w>, <w lemma="strong:G0026">love &amp; peace</w>)");
    const QList<StrongsWord> expected {
        {"The", ""},
        {"LORD", "H3068"},
        {"is my", ""},
        {"keeper", "H7462"},
        {"I shall not", ""},
        {"fall", "H2637"},
        {"odd", ""},
        {"love & peace", "G26"},
    };
    EXPECT_EQ(service::strongsWords(osis), expected);
    EXPECT_TRUE(service::strongsWords(u"").isEmpty());
    EXPECT_EQ(service::strongsWords(u"plain words, no tags."),
        (QList<StrongsWord> {{"plain words, no tags", ""}}));
    // A cut-off tag ends the readable text instead of running past it.
    EXPECT_EQ(service::strongsWords(uR"(<w lemma="strong:G1">one</w> two <w lemma)"),
        (QList<StrongsWord> {{"one", "G1"}, {"two", ""}}));
}

TEST(StrongsLexicon, ReadsAGreekStyleEntry)
{
    const auto entry = service::parseLexiconEntry(QStringLiteral("G3056"),
        QStringLiteral(
            R"(<entryFree n="03056"> <orth>λόγος</orth> <orth type="writing">LO/GOS</orth> )"
            R"(<orth rend="bold" type="trans">lógos</orth> <pron rend="italic">log'-os</pron>)"
            R"(<lb/> <lb/> <def><orig>from <ref target="StrongsGreek:3004">G3004</ref>;</orig>)"
            R"(<lb/> something said; a word &amp; saying:--account, (a) word.</def> </entryFree>)"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lemma, QString::fromUtf8("λόγος"));
    EXPECT_EQ(entry->transliteration, QString::fromUtf8("lógos"));
    EXPECT_EQ(entry->pronunciation, "log'-os");
    EXPECT_EQ(entry->derivation, "from G3004");
    EXPECT_EQ(entry->definition, "something said; a word & saying");
    EXPECT_EQ(entry->kjvUsage, "account, (a) word");
    EXPECT_EQ(
        entry->fullDefinition, "from G3004; something said; a word & saying:--account, (a) word.");
    EXPECT_EQ(entry->crossRefs, QStringList {"G3004"});
    EXPECT_EQ(entry->definitionHtml,
        "from G3004;<br/> something said; a word &amp; saying:--account, (a) word.");
}

TEST(StrongsLexicon, ReadsHebrewStyleEntriesWithAndWithoutADerivation)
{
    const auto entry = service::parseLexiconEntry(QStringLiteral("H7965"),
        QStringLiteral(
            R"(<entryFree n="7965"> <orth>שלום</orth><lb/> <orth rend="bold" type="trans">)"
            R"(sh<hi rend="super">a</hi>lôm</orth> <pron rend="italic">shaw-lome'</pron><lb/> )"
            R"(<def>From <ref target="StrongsHebrew:7999">H7999</ref>; <hi rend="italic">safe)"
            R"(</hi>, i.e. well; <hi rend="bold">peace:</hi> - {peace}, {welfare}, X well.</def>)"
            R"(</entryFree>)"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->transliteration, QString::fromUtf8("shalôm"));
    EXPECT_EQ(entry->derivation, "From H7999");
    EXPECT_EQ(entry->definition, "safe, i.e. well; peace");
    EXPECT_EQ(entry->kjvUsage, "peace, welfare, X well");
    EXPECT_EQ(entry->definitionHtml,
        "From H7999; <i>safe</i>, i.e. well; <b>peace:</b> - peace, welfare, X well.");

    const auto plain = service::parseLexiconEntry(QStringLiteral("H7200"),
        QStringLiteral(R"(<entryFree n="7200"><orth>ראה</orth><def>to <hi rend="italic">see)"
                       R"(</hi>, literally or figuratively: - behold, look.</def></entryFree>)"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->derivation);
    EXPECT_FALSE(plain->transliteration);
    EXPECT_EQ(plain->definition, "to see, literally or figuratively");
    EXPECT_EQ(plain->kjvUsage, "behold, look");

    EXPECT_FALSE(service::parseLexiconEntry(QStringLiteral("H1"), u"not an entry"));
}
