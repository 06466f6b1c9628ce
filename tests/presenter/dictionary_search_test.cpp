#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/persistent_store.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "support/fake_clock_provider.h"
#include "support/local_service_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>

namespace {

const QString kKey = QString::fromLatin1(DictionarySearch::kStoreKey);

bool isLoading(const DictionaryLookupState& state)
{
    return std::holds_alternative<DictionaryLookupLoading>(state);
}

QString errorOf(const DictionaryLookupState& state)
{
    const auto* error = std::get_if<DictionaryLookupError>(&state);
    return error ? error->message : QStringLiteral("<not an error>");
}

class DictionarySearchTest : public ::testing::Test {
protected:
    DictionarySearchTest()
    {
        QSettings().remove(QString::fromLatin1(DictionarySearch::kPublicApiUrlKey));
        container.read(persistentStoreProvider).remove(kKey);
    }
    ~DictionarySearchTest() override
    {
        QSettings().remove(QString::fromLatin1(DictionarySearch::kPublicApiUrlKey));
        container.read(persistentStoreProvider).remove(kKey);
    }

    DictionarySearch& search() { return container.read(dictionarySearchProvider); }
    const DictionarySearchState& state() { return search().state(); }
    std::optional<QJsonObject> stored()
    {
        return container.read(persistentStoreProvider).readJson(kKey);
    }
    // Lets the hydration that the holder schedules run.
    void settle() { QCoreApplication::processEvents(); }

    ProviderContainer container;
    FakeClock& clock = useFakeClock(container);
};

TEST_F(DictionarySearchTest, StartLookupTakesTheFirstWordInLowerCase)
{
    settle();
    EXPECT_FALSE(search().startLookup(""));
    EXPECT_FALSE(search().startLookup("   \t "));
    EXPECT_TRUE(state().isEmpty());
    EXPECT_FALSE(stored());

    EXPECT_TRUE(search().startLookup("  Amazing Grace  "));
    EXPECT_EQ(state().query, "amazing");
    for (DictionarySource source : kDictionarySources)
        EXPECT_TRUE(isLoading(state().resultFor(source)));
    EXPECT_FALSE(state().anyIdle());
    EXPECT_EQ(stored()->value("query").toString(), "amazing");
}

TEST_F(DictionarySearchTest, TheShownWordIsFetchedAgainOnlyWhileNothingLoaded)
{
    settle();
    ASSERT_TRUE(search().startLookup("grace"));
    // Still loading: the same word may start again.
    EXPECT_TRUE(search().startLookup("GRACE"));
    for (DictionarySource source : kDictionarySources)
        search().completeLookup(source, "grace", DictionaryLookupError {"No result"});
    // All failed: asked again, all four loading once more.
    EXPECT_TRUE(search().startLookup("Grace"));
    EXPECT_TRUE(isLoading(state().resultFor(DictionarySource::webster1828)));

    search().completeLookup(
        DictionarySource::aiSearch, "grace", DictionaryLookupLoaded {WordEntry {"grace"}});
    const DictionarySearchState before = state();
    EXPECT_FALSE(search().startLookup("grace"));
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(search().startLookup("mercy"));
}

TEST_F(DictionarySearchTest, CompleteLookupDropsAnswersForAnotherWord)
{
    settle();
    ASSERT_TRUE(search().startLookup("grace"));
    ASSERT_TRUE(search().startLookup("mercy"));
    search().completeLookup(
        DictionarySource::dictionary, "grace", DictionaryLookupLoaded {WordEntry {"grace"}});
    EXPECT_TRUE(isLoading(state().resultFor(DictionarySource::dictionary)));
    search().completeLookup(
        DictionarySource::dictionary, "mercy", DictionaryLookupLoaded {WordEntry {"mercy"}});
    EXPECT_TRUE(state().anyLoaded());
    EXPECT_EQ(state().loadedCount(), 1);
}

TEST_F(DictionarySearchTest, ClearRemovesTheStoredEntry)
{
    settle();
    ASSERT_TRUE(search().startLookup("grace"));
    ASSERT_TRUE(stored());
    search().clear();
    EXPECT_TRUE(state().isEmpty());
    EXPECT_TRUE(state().anyIdle());
    EXPECT_FALSE(stored());
    // An answer of the cleared lookup carries the old word.
    search().completeLookup(DictionarySource::aiSearch, "grace", DictionaryLookupError {"x"});
    EXPECT_TRUE(state().isEmpty());
}

TEST_F(DictionarySearchTest, PersistAndHydrateRoundTrip)
{
    settle();
    WordEntry entry {"grace", QStringLiteral("/ɡreɪs/"),
        {WordMeaning {"noun", {WordDefinition {"favour", {"by grace"}}}, {"ex"}, {"mercy"}, {}}},
        "WordNet 2"};
    ASSERT_TRUE(search().startLookup("grace"));
    search().completeLookup(DictionarySource::aiSearch, "grace", DictionaryLookupLoaded {entry});
    search().completeLookup(
        DictionarySource::dictionary, "grace", DictionaryLookupError {"Network error"});

    ProviderContainer restarted;
    useFakeClock(restarted);
    const DictionarySearchState& back = restarted.read(dictionarySearchProvider).state();
    EXPECT_TRUE(back.isEmpty());
    settle();
    EXPECT_EQ(back.query, "grace");
    EXPECT_EQ(back.resultFor(DictionarySource::aiSearch),
        DictionaryLookupState(DictionaryLookupLoaded {entry}));
    EXPECT_EQ(errorOf(back.resultFor(DictionarySource::dictionary)), "Network error");
    // Still loading when stored: nobody will answer, so idle.
    EXPECT_TRUE(std::holds_alternative<DictionaryLookupIdle>(
        back.resultFor(DictionarySource::merriamWebster)));
    EXPECT_FALSE(back.anyIdle());
}

TEST_F(DictionarySearchTest, HydrationLosesToALookupStartedFirst)
{
    settle();
    ASSERT_TRUE(search().startLookup("grace"));
    ProviderContainer restarted;
    useFakeClock(restarted);
    DictionarySearch& fresh = restarted.read(dictionarySearchProvider);
    ASSERT_TRUE(fresh.startLookup("mercy"));
    settle();
    EXPECT_EQ(fresh.state().query, "mercy");
}

TEST(DictionarySearchState, ReadsStoredStatesByItsRules)
{
    const auto read = [](const char* json) {
        return DictionarySearchState::fromJson(QJsonDocument::fromJson(json).object());
    };
    const DictionarySearchState state = read(R"({"query": "grace", "results": {
        "merriamWebster": {"type": "loading"},
        "aiSearch": {"type": "error"},
        "dictionary": {"type": "loaded"},
        "webster1828": "not an object",
        "oxford": {"type": "error", "message": "x"}}})");
    EXPECT_EQ(state.query, "grace");
    EXPECT_EQ(state.results.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<DictionaryLookupIdle>(
        state.resultFor(DictionarySource::merriamWebster)));
    EXPECT_EQ(errorOf(state.resultFor(DictionarySource::aiSearch)), "Unknown");
    EXPECT_TRUE(std::holds_alternative<DictionaryLookupIdle>(
        state.resultFor(DictionarySource::dictionary)));
    EXPECT_FALSE(state.results.contains(DictionarySource::webster1828));

    // Four loading sources come back idle with their word: nothing started for it.
    EXPECT_TRUE(read(R"({"query": "grace", "results": {"merriamWebster": {"type": "loading"},
        "aiSearch": {"type": "loading"}, "dictionary": {"type": "loading"},
        "webster1828": {"type": "loading"}}})")
                    .anyIdle());
    EXPECT_TRUE(read(R"({"results": []})").isEmpty());
    EXPECT_THROW(read(R"({"query": 5})"), std::exception);
}

TEST_F(DictionarySearchTest, AStoredQueryOfTheWrongTypeLeavesTheEmptyState)
{
    container.read(persistentStoreProvider)
        .writeJson(kKey, QJsonObject {{"query", 3}, {"results", QJsonObject {}}});
    search();
    settle();
    EXPECT_TRUE(state().isEmpty());
}

TEST(DictionaryParsers, ReadBothFormsAndRefuseWrongElements)
{
    const auto object = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    const WordEntry service = DictionarySearch::parseAiSearchEntry(
        object(R"({"word": "set", "phonetic": "", "meanings": [{"partOfSpeech": "verb",
            "definitions": [{"definition": "put", "examples": ["x"]}, {}],
            "examples": ["set it", ""], "synonyms": ["put", ""], "antonyms": []}]})"),
        "WordNet 2");
    EXPECT_EQ(service.word, "set");
    EXPECT_FALSE(service.phonetic);
    EXPECT_EQ(service.source, "WordNet 2");
    ASSERT_EQ(service.meanings.size(), 1);
    EXPECT_EQ(service.meanings[0].definitions, (QList<WordDefinition> {{"put", {}}, {"", {}}}));
    EXPECT_EQ(service.meanings[0].examples, QStringList {"set it"});
    EXPECT_EQ(service.meanings[0].synonyms, (QStringList {"put", ""}));

    const WordEntry lexora = DictionarySearch::parseLexoraEntry(
        object(R"({"word": "set", "phonetic": "", "phonetics": [5, {"text": ""}, {"text": "/sɛt/"}],
            "meanings": [{"partOfSpeech": "noun", "definitions": [
                {"definition": "a group", "example": "a set of books", "synonyms": ["kit"]},
                {"definition": "scenery", "example": ""}],
            "synonyms": ["group"], "antonyms": ["none"]}]})"),
        "Dictionary API");
    EXPECT_EQ(lexora.phonetic, QStringLiteral("/sɛt/"));
    EXPECT_EQ(lexora.meanings[0].definitions,
        (QList<WordDefinition> {{"a group", {"a set of books"}}, {"scenery", {}}}));
    EXPECT_TRUE(lexora.meanings[0].examples.isEmpty());
    EXPECT_EQ(lexora.meanings[0].synonyms, QStringList {"group"});
    EXPECT_EQ(lexora.meanings[0].antonyms, QStringList {"none"});

    EXPECT_THROW(DictionarySearch::parseAiSearchEntry(object(R"({"meanings": [1]})"), "x"),
        DictionaryReplyError);
    EXPECT_THROW(DictionarySearch::parseLexoraEntry(object(R"({"meanings": ["a"]})"), "x"),
        DictionaryReplyError);
}

TEST(DictionaryPublicApi, KeepsTheWordOneSegmentAndRefusesPlainHttpElsewhere)
{
    const QString base = QStringLiteral("http://127.0.0.1:8765");
    const struct {
        const char* word;
        const char* path;
    } cases[] {
        {"grace", "/api/v2/entries/en/grace"},
        {"a/b", "/api/v2/entries/en/a%2Fb"},
        {"..", "/api/v2/entries/en/%2E%2E"},
        {".", "/api/v2/entries/en/%2E"},
        {"?", "/api/v2/entries/en/%3F"},
        {"été", "/api/v2/entries/en/%C3%A9t%C3%A9"},
    };
    for (const auto& c : cases) {
        const QString url = DictionarySearch::publicApiUrl(base, QString::fromUtf8(c.word));
        EXPECT_EQ(url, base + QString::fromLatin1(c.path)) << c.word;
    }
    EXPECT_NO_THROW(DictionarySearch::publicApiUrl("https://dictionary.example", "a"));
    EXPECT_NO_THROW(DictionarySearch::publicApiUrl("http://localhost:9", "a"));
    EXPECT_THROW(
        DictionarySearch::publicApiUrl("http://dictionary.example", "a"), std::invalid_argument);
    EXPECT_THROW(DictionarySearch::publicApiUrl("ftp://127.0.0.1", "a"), std::invalid_argument);
}

// ---- the sources against the local service ----

class DictionaryFetchTest : public DictionarySearchTest {
protected:
    DictionaryFetchTest()
    {
        container.overrideWith(apiClientProvider, [this](Ref& ref) {
            auto client = std::make_unique<ApiClient>(service.baseUrl(), ref.read(clockProvider));
            client->setToken(service.token());
            return client;
        });
        QSettings().setValue(
            QString::fromLatin1(DictionarySearch::kPublicApiUrlKey), service.baseUrl());
    }

    DictionaryLookupState outcome(DictionarySource source, const QString& word)
    {
        return runTask(search().fetchOutcome(source, word));
    }

    LocalServiceFixture service;
};

TEST_F(DictionaryFetchTest, ACommonWordLoadsInEverySourceAndNonsenseInNone)
{
    for (DictionarySource source : kDictionarySources) {
        SCOPED_TRACE(dictionarySourceName(source).toStdString());
        const DictionaryLookupState found = outcome(source, "grace");
        const auto* loaded = std::get_if<DictionaryLookupLoaded>(&found);
        ASSERT_TRUE(loaded) << errorOf(found).toStdString();
        EXPECT_EQ(loaded->entry.word, "grace");
        EXPECT_EQ(loaded->entry.source, dictionarySourceEntryLabel(source));
        EXPECT_FALSE(loaded->entry.meanings.isEmpty());
        EXPECT_EQ(errorOf(outcome(source, "qzxvbnk")), "No result");
    }
}

TEST_F(DictionaryFetchTest, OddWordsStayOneSegmentOfThePublicApi)
{
    for (const char* word : {"a/b", "..", ".", "?", "été"})
        EXPECT_EQ(
            errorOf(outcome(DictionarySource::dictionary, QString::fromUtf8(word))), "No result")
            << word;
}

TEST_F(DictionaryFetchTest, FetchSourceRecordsOnlyWhileItsRequesterLives)
{
    settle();
    ASSERT_TRUE(search().startLookup("grace"));
    auto tab = std::make_shared<int>(0);
    StartedTask<void> kept(
        search().fetchSource(DictionarySource::aiSearch, "grace", std::weak_ptr<const void>(tab)));
    auto closedTab = std::make_shared<int>(0);
    StartedTask<void> dropped(search().fetchSource(
        DictionarySource::dictionary, "grace", std::weak_ptr<const void>(closedTab)));
    closedTab.reset();
    kept.result();
    dropped.result();
    EXPECT_TRUE(std::holds_alternative<DictionaryLookupLoaded>(
        state().resultFor(DictionarySource::aiSearch)));
    EXPECT_TRUE(isLoading(state().resultFor(DictionarySource::dictionary)));
}

class DictionaryScriptedTest : public DictionarySearchTest {
protected:
    DictionaryScriptedTest()
    {
        container.overrideWith(apiClientProvider, [this](Ref& ref) {
            auto client = std::make_unique<ApiClient>(server.baseUrl(), ref.read(clockProvider));
            client->setToken(QStringLiteral("secret"));
            return client;
        });
        QSettings().setValue(
            QString::fromLatin1(DictionarySearch::kPublicApiUrlKey), server.baseUrl());
    }

    QString answer(DictionarySource source, ScriptedHttpServer::Answer reply)
    {
        server.answerAlways(reply);
        return errorOf(runTask(search().fetchOutcome(source, "grace")));
    }

    ScriptedHttpServer server;
};

TEST_F(DictionaryScriptedTest, PublicApiAnswersThatGiveNoEntryOrFail)
{
    using S = ScriptedHttpServer;
    const struct {
        const char* name;
        S::Answer reply;
        const char* outcome;
    } cases[] {
        {"404", S::reply(404, R"({"title":"No Definitions Found"})"), "No result"},
        {"500", S::reply(500, "oops", "text/plain"), "No result"},
        {"empty array", S::reply(200, "[]"), "No result"},
        {"an object", S::reply(200, "{}"), "No result"},
        {"not JSON", S::reply(200, "<html>", "text/html"), "Network error"},
        {"element not an object", S::reply(200, "[3]"), "Network error"},
        {"meaning not an object", S::reply(200, R"([{"word":"grace","meanings":[1]}])"),
            "Network error"},
        {"dropped", S::reset(), "Network error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(DictionarySource::dictionary, c.reply), c.outcome) << c.name;
}

TEST_F(DictionaryScriptedTest, ServiceAnswersThatGiveNoEntryOrFail)
{
    using S = ScriptedHttpServer;
    const struct {
        const char* name;
        S::Answer reply;
        const char* outcome;
    } cases[] {
        {"entry null", S::reply(200, R"({"entry":null})"), "No result"},
        {"entry missing", S::reply(200, R"({})"), "No result"},
        {"500", S::reply(500, R"({"message":"boom"})"), "Network error"},
        {"meaning not an object", S::reply(200, R"({"entry":{"word":"g","meanings":["x"]}})"),
            "Network error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(DictionarySource::merriamWebster, c.reply), c.outcome) << c.name;
    EXPECT_EQ(server.requests().last().path, "/api/v1/define-mw");
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object(),
        (QJsonObject {{"word", "grace"}}));
}

TEST_F(DictionaryScriptedTest, OddWordsNeverLeaveTheEntriesPath)
{
    server.answerAlways(ScriptedHttpServer::reply(404, "{}"));
    for (const char* word : {"..", ".", "a/b", "?", "été", "a.b"})
        EXPECT_EQ(errorOf(runTask(search().fetchOutcome(
                      DictionarySource::dictionary, QString::fromUtf8(word)))),
            "No result")
            << word;
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.path.startsWith("/api/v2/entries/en/")) << request.path.constData();
        EXPECT_FALSE(request.path.mid(19).contains('/')) << request.path.constData();
    }
}

TEST_F(DictionaryScriptedTest, ThePublicApiGivesUpAfterEightSeconds)
{
    server.answerAlways(ScriptedHttpServer::stall());
    StartedTask<DictionaryLookupState> task(
        search().fetchOutcome(DictionarySource::dictionary, "grace"));
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(DictionarySearch::kPublicApiTimeout - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.done());
    clock.advance(1);
    EXPECT_EQ(errorOf(task.result()), "Network error");
    // The public API never hears the service's token.
    EXPECT_FALSE(server.requests().first().hasHeader("authorization"));
}

} // namespace
