/*
 * Tests the WordNet dictionary at two levels: directly, through lookUp on one shared instance, and
 * over HTTP, against the service that LocalServiceTest provides. The direct tests pin down what an
 * entry holds: base forms, senses, examples, synonyms and antonyms, and no entry at all for text
 * that is not a word. The route tests then check how such entries become JSON, which differs
 * between the signed-in define routes and the open entries route. They need the WordNet data
 * installed, because the expected words are looked up in it.
 */
#include "service/dictionary/wordnet_dictionary.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

using service::WordNetDictionary;
using service::WordNetEntry;

namespace {

// Built on first use and then shared by the direct tests, so the default dictionary is constructed
// once per process.
const WordNetDictionary& wordNet()
{
    static const WordNetDictionary dictionary;
    return dictionary;
}

// Returns the first meaning with this part of speech, or null if there is none. The pointer points
// into `entry`, so the entry must outlive it.
const service::WordNetMeaning* meaningOf(const WordNetEntry& entry, const QString& pos)
{
    for (const auto& meaning : entry.meanings) {
        if (meaning.partOfSpeech == pos)
            return &meaning;
    }
    return nullptr;
}

TEST(WordNetDictionary, FindsTheBaseFormOfInflectedWords)
{
    ASSERT_TRUE(wordNet().isInstalled()) << "wordnet-base is missing (scripts/setup)";
    const struct {
        const char* word;
        const char* pos;
        const char* lemma;
    } cases[] {
        {"running", "verb", "run"}, // suffix rule
        {"geese", "noun", "goose"}, // exception list
        {"Churches", "noun", "church"},
        {"happiest", "adjective", "happy"},
        {"ran", "verb", "run"},
    };
    // The lemma is read from the meaning of the expected part of speech, as one spelling can have
    // several. "Churches" must give "church", so capitals are ignored as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto entry = wordNet().lookUp(QString::fromLatin1(c.word));
        ASSERT_TRUE(entry);
        const auto* meaning = meaningOf(*entry, QString::fromLatin1(c.pos));
        ASSERT_TRUE(meaning);
        EXPECT_EQ(meaning->lemma, QString::fromLatin1(c.lemma));
    }
}

TEST(WordNetDictionary, SplitsGlossesAndReadsSynonymsAndAntonyms)
{
    const auto entry = wordNet().lookUp(QStringLiteral("good"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->word, "good");
    EXPECT_EQ(entry->meanings.first().partOfSpeech, "noun");
    const auto* adjective = meaningOf(*entry, QStringLiteral("adjective"));
    ASSERT_TRUE(adjective);
    const auto& first = adjective->senses.first();
    EXPECT_EQ(first.definition,
        "having desirable or positive qualities especially those "
        "suitable for a thing specified");
    EXPECT_TRUE(first.examples.contains("good news from the hospital"));
    // Glosses put their examples in quotation marks, which must be gone once the examples are
    // split off.
    for (const auto& example : first.examples)
        EXPECT_FALSE(example.contains('"'));
    EXPECT_TRUE(first.antonyms.contains("bad"));
    const auto hot = wordNet().lookUp(QStringLiteral("hot"));
    ASSERT_TRUE(hot);
    EXPECT_TRUE(meaningOf(*hot, "adjective")->senses.first().antonyms.contains("cold"));
    const auto car = wordNet().lookUp(QStringLiteral("car"));
    ASSERT_TRUE(car);
    EXPECT_TRUE(car->meanings.first().senses.first().synonyms.contains("automobile"));
    // The word looked up is not listed among its own synonyms.
    EXPECT_FALSE(car->meanings.first().senses.first().synonyms.contains("car"));
}

TEST(WordNetDictionary, KnowsNothingOfNonsenseAndNonWords)
{
    // The escaped bytes are "été" in UTF-8, hence fromUtf8 here where the other tables use
    // fromLatin1.
    for (const char* text :
        {"", "   ", "qzxvbnk", "..", ".", "a/b", "?", "\xc3\xa9t\xc3\xa9", "a\nb"})
        EXPECT_FALSE(wordNet().lookUp(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(WordNetDictionary(QStringLiteral("/nonexistent")).isInstalled());
    // The installed dictionary does find "good", so an empty result here comes from the missing
    // directory.
    EXPECT_FALSE(WordNetDictionary(QStringLiteral("/nonexistent")).lookUp("good"));
}

class DictionaryRoutesTest : public LocalServiceTest {
protected:
    HttpResult post(const QString& path, const QByteArray& body, const QString& token)
    {
        return runTask(sendHttp(network, "POST", url(path), body, jsonHeaders(token)));
    }
    // Takes a path that is already percent-encoded, so that "%2F" is sent as written and not as a
    // slash. No token is passed.
    HttpResult get(const QByteArray& encodedPath)
    {
        return runTask(sendHttp(
            network, "GET", QUrl::fromEncoded(baseUrl().toUtf8() + encodedPath, QUrl::StrictMode)));
    }

    // GoogleTest builds a new fixture for each test, so no connection is carried from one to the
    // next.
    QNetworkAccessManager network;
};

TEST_F(DictionaryRoutesTest, DefineRoutesAnswerTheEntryOrNull)
{
    for (const char* path : {"/api/v1/define-mw", "/api/v1/define", "/api/v1/define-webster"}) {
        SCOPED_TRACE(path);
        const HttpResult found = post(path, R"({"word":"grace"})", token());
        ASSERT_EQ(found.status, 200);
        const QJsonObject entry = found.json().value("entry").toObject();
        EXPECT_EQ(entry.value("word").toString(), "grace");
        // A key that is absent reads as undefined, not null, so this also requires "phonetic" to
        // be present.
        EXPECT_TRUE(entry.value("phonetic").isNull());
        const QJsonObject meaning = entry.value("meanings").toArray().first().toObject();
        EXPECT_EQ(meaning.value("partOfSpeech").toString(), "noun");
        EXPECT_FALSE(meaning.value("definitions").toArray().isEmpty());
        EXPECT_TRUE(meaning.value("examples").isArray());
        EXPECT_TRUE(meaning.value("synonyms").isArray());

        const HttpResult missing = post(path, R"({"word":"qzxvbnk"})", token());
        // An unknown word is a successful answer here, with a null entry; the entries route
        // answers 404 instead.
        EXPECT_EQ(missing.status, 200);
        EXPECT_TRUE(missing.json().contains("entry"));
        EXPECT_TRUE(missing.json().value("entry").isNull());
    }
}

TEST_F(DictionaryRoutesTest, DefineRoutesRefuseBadBodiesAndStrangers)
{
    const struct {
        const char* body;
        const char* token;
        int status;
    } cases[] {
        {R"({})", "mine", 400},
        {R"({"word":null})", "mine", 400},
        {R"({"word":7})", "mine", 400},
        {R"({"word":["grace"]})", "mine", 400},
        {R"({"word":"grace"})", "", 401},
        {R"({"word":"grace"})", "not-a-token", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // "mine" stands for the fixture's token, which is known only at run time; the empty string
        // and "not-a-token" are sent unchanged.
        const QString bearer
            = QString::fromLatin1(c.token) == "mine" ? token() : QString::fromLatin1(c.token);
        const HttpResult result = post("/api/v1/define", c.body, bearer);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.json().value("message").isString());
    }
}

TEST_F(DictionaryRoutesTest, EntriesRouteAnswersThePublicFormWithoutSignIn)
{
    const HttpResult result = get("/api/v2/entries/en/Running");
    ASSERT_EQ(result.status, 200);
    const QJsonArray array = QJsonDocument::fromJson(result.body).array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject entry = array.first().toObject();
    // The word comes back in lower case but still inflected: "Running" gives "running", not "run".
    EXPECT_EQ(entry.value("word").toString(), "running");
    // The key is left out altogether, whereas the define routes send it as null.
    EXPECT_FALSE(entry.contains("phonetic"));
    bool sawVerbRun = false;
    // Looks for a verb anywhere in the list, so the order of the meanings does not matter.
    for (const QJsonValue& meaning : entry.value("meanings").toArray()) {
        const QJsonObject object = meaning.toObject();
        const QJsonObject definition = object.value("definitions").toArray().first().toObject();
        EXPECT_TRUE(definition.value("definition").isString());
        EXPECT_TRUE(definition.value("synonyms").isArray());
        if (object.value("partOfSpeech") == "verb")
            sawVerbRun = true;
    }
    EXPECT_TRUE(sawVerbRun);
}

TEST_F(DictionaryRoutesTest, EntriesRouteTreatsEveryWordAsOneSegment)
{
    const HttpResult unknown = get("/api/v2/entries/en/qzxvbnk");
    EXPECT_EQ(unknown.json().value("title").toString(), "No Definitions Found");
    // Encoded, a slash or question mark belongs to the word: "a%2Fb" must not become two segments,
    // nor "%3F" begin a query.
    for (const char* path : {"/api/v2/entries/en/qzxvbnk", "/api/v2/entries/en/a%2Fb",
             "/api/v2/entries/en/%2E%2E", "/api/v2/entries/en/%2E", "/api/v2/entries/en/%3F",
             "/api/v2/entries/en/%C3%A9t%C3%A9"}) {
        SCOPED_TRACE(path);
        // Qt's URL layer resolves encoded dots before the router sees them; whatever path
        // they become, no entry comes back.
        const HttpResult result = get(path);
        EXPECT_EQ(result.status, 404);
        EXPECT_TRUE(result.json().value("message").isString());
    }
}

} // namespace
