#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/verses/providers/passage_search.h"
#include "platform/state/provider_container.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace {

const QByteArray kFts = "/api/v1/passage/lookup-fts";
const QByteArray kServer = "/api/v1/passage/lookup";

PassageMatch hit(const QString& book, int chapter, int verse, int score, const QString& text = {})
{
    return PassageMatch {book, chapter, verse, verse, text.isEmpty() ? book : text, score};
}

// n distinct hits in Psalms, scored from `score` downwards.
QList<PassageMatch> hits(int n, int score = 50)
{
    QList<PassageMatch> list;
    for (int i = 0; i < n; ++i)
        list.append(hit(QStringLiteral("Psalms"), 1, i + 1, score - i));
    return list;
}

QByteArray body(const QList<PassageMatch>& matches)
{
    QJsonArray array;
    for (const PassageMatch& match : matches)
        array.append(match.toJson());
    return QJsonDocument(QJsonObject {{QStringLiteral("matches"), array}}).toJson();
}

class PassageSearchTest : public ::testing::Test {
protected:
    PassageSearchTest()
    {
        // Every request waits until the test answers it, so the test decides in which order
        // overlapping replies arrive.
        server.answerAlways(ScriptedHttpServer::stall());
        container.overrideWith(apiClientProvider, [this](Ref&) {
            auto client = std::make_unique<ApiClient>(server.baseUrl());
            QObject::connect(client->network(), &QNetworkAccessManager::finished, client.get(),
                [this] { ++repliesRead; });
            return client;
        });
    }

    PassageSearch& search() { return container.read(passageSearchProvider); }
    const PassageSearchState& state() { return search().state(); }

    // Answers the oldest waiting request to that path (for that query, when given) and runs the
    // loop until the program has read the reply.
    void answer(
        const QByteArray& path, const QList<PassageMatch>& matches, const QString& query = {})
    {
        respond(path, 200, body(matches), query);
    }
    void fail(const QByteArray& path, const QString& query = {}, int status = 500)
    {
        respond(path, status, R"({"message":"down"})", query);
    }
    void respond(const QByteArray& path, int status, QByteArray reply, const QString& query = {})
    {
        const auto forQuery = [&](const ScriptedHttpServer::Request& request) {
            return query.isNull()
                || QJsonDocument::fromJson(request.body).object().value("q").toString() == query;
        };
        ASSERT_TRUE(server.respondTo(path, status, std::move(reply), forQuery));
        ASSERT_TRUE(waitUntil([this] { return repliesRead >= server.answeredCount(); }));
    }

    void fillCache(const QString& query, const QList<PassageMatch>& matches)
    {
        const qsizetype before = server.requests().size();
        search().liveSearch(query);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        answer(kFts, matches, query);
        ASSERT_EQ(state().matches, matches);
    }

    ScriptedHttpServer server;
    qsizetype repliesRead = 0;
    ProviderContainer container;
};

} // namespace

TEST(PassageMatchTest, ReadsNumbersOfEitherKindAndRejectsWrongKinds)
{
    const auto read = [](const char* json) {
        return PassageMatch::fromJson(QJsonDocument::fromJson(json).object());
    };
    const PassageMatch match
        = read(R"({"book":"John","chapter":3.0,"verse_start":16,"verse_end":18.9,"text":"For God",)"
               R"("score":0.87,"version":"KJV","verses":[]})");
    EXPECT_EQ(match, (PassageMatch {"John", 3, 16, 18, "For God", 0}));
    EXPECT_EQ(match.displayRef(), "John 3:16-18");

    const PassageMatch single
        = read(R"({"book":"Romans","chapter":8,"verse_start":5,"score":null})");
    EXPECT_EQ(single.verseEnd, 1);
    EXPECT_EQ(single.displayRef(), "Romans 8:5");
    EXPECT_EQ(read("{}"), (PassageMatch {"", 1, 1, 1, "", 0}));

    for (const char* broken :
        {R"({"book":5})", R"({"text":true})", R"({"chapter":"3"})", R"({"score":[]})",
            R"({"verse_start":1e300})", R"({"version":1})", R"({"verses":"John 3:16"})"}) {
        EXPECT_THROW(read(broken), JsonFormatException) << broken;
    }

    const QJsonObject reply
        = QJsonDocument::fromJson(R"({"matches":[{"book":"John"},7,"x",{"book":"Jude"}]})")
              .object();
    const QList<PassageMatch> matches = passageMatchesFromReply(reply);
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[1].book, "Jude");
    EXPECT_TRUE(passageMatchesFromReply(QJsonObject {{"matches", "none"}}).isEmpty());
    EXPECT_TRUE(passageMatchesFromReply(QJsonObject {}).isEmpty());
}

TEST(PassageSearchRules, CoverageNeedsFiveHitsForOneWordAndTenForMore)
{
    struct Case {
        const char* query;
        int hits;
        bool covers;
    };
    const Case cases[] = {
        {"love", 5, true},
        {"love", 4, false},
        {"  love  ", 5, true},
        {"", 5, true},
        {"god so", 10, true},
        {"god so", 9, false},
        {"god  so loved", 12, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ftsCoversQuery(c.query, hits(c.hits)), c.covers) << c.query << ' ' << c.hits;
}

TEST(PassageSearchRules, MergeDropsRepeatedPassagesAndSortsStablyByScore)
{
    const QList<PassageMatch> fts {hit("John", 3, 16, 5, "fts text"), hit("Acts", 1, 1, 9)};
    const QList<PassageMatch> server {hit("John", 3, 16, 80, "server text"),
        PassageMatch {"John", 3, 16, 17, "range", 5}, hit("Jude", 1, 1, 9)};
    const QList<PassageMatch> merged = mergePassageMatches(fts, server);
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].book, "Acts");
    EXPECT_EQ(merged[1].book, "Jude");
    EXPECT_EQ(merged[2], fts[0]); // the earlier hit wins, with its text and score
    EXPECT_EQ(merged[3].verseEnd, 17);
    EXPECT_EQ(mergePassageMatches(std::nullopt, server).size(), 3);
    EXPECT_TRUE(mergePassageMatches(std::nullopt, std::nullopt).isEmpty());
}

TEST_F(PassageSearchTest, LiveSearchAsksOncePerQueryAndAnswersRepeatsFromTheCache)
{
    search().liveSearch("  shepherd ");
    EXPECT_TRUE(state().loading);
    EXPECT_EQ(state().lastQuery, "shepherd");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[0].body).object(),
        (QJsonObject {{"q", "shepherd"}}));

    search().liveSearch("shepherd"); // in flight: nothing new, nothing changed
    const PassageSearchState before = state();
    answer(kFts, hits(2));
    EXPECT_EQ(server.countPath(kFts), 1);
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().matches, hits(2));
    EXPECT_TRUE(before.loading);

    // The old list stays visible while another query is fetched.
    search().liveSearch("still");
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().lastQuery, "still");
    EXPECT_EQ(state().matches, hits(2));
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, {});
    EXPECT_EQ(state().matches, QList<PassageMatch> {}); // an empty answer is shown too

    search().liveSearch("shepherd");
    EXPECT_EQ(state().matches, hits(2));
    EXPECT_EQ(state().lastQuery, "shepherd");
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.respondTo(kServer, 200, "{}")); // typing never asks the server
}

TEST_F(PassageSearchTest, LiveSearchFailureLetsTheNextKeystrokeAskAgain)
{
    search().liveSearch("grace");
    ASSERT_TRUE(server.waitForRequests(1));
    fail(kFts);
    EXPECT_TRUE(state().loading); // the spinner stays until the next answer
    EXPECT_FALSE(state().error);

    search().liveSearch("grace");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, hits(1));
    EXPECT_EQ(state().matches, hits(1));
}

TEST_F(PassageSearchTest, StaleLiveAnswerIsCachedButNotShown)
{
    search().liveSearch("faith");
    search().liveSearch("hope");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, hits(3), "faith"); // arrives after the operator moved on
    EXPECT_EQ(state().lastQuery, "hope");
    EXPECT_FALSE(state().matches);
    EXPECT_TRUE(state().loading);

    search().liveSearch("faith");
    EXPECT_EQ(state().matches, hits(3));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(PassageSearchTest, SubmitUsesCoveringCachedHitsWithoutAnyRequest)
{
    fillCache("elsewhere", {});
    struct Case {
        const char* query;
        int cached;
    };
    for (const Case c : {Case {"love", 5}, Case {"god so loved", 10}}) {
        SCOPED_TRACE(c.query);
        fillCache(c.query, hits(c.cached));
        search().liveSearch("elsewhere"); // from the cache: the submit has to restore the list
        EXPECT_EQ(state().matches, QList<PassageMatch> {});
        const qsizetype requests = server.requests().size();
        auto task = search().search(c.query);
        runTask(std::move(task));
        EXPECT_EQ(state().matches, hits(c.cached));
        EXPECT_EQ(state().lastQuery, c.query);
        EXPECT_FALSE(state().loading);
        EXPECT_FALSE(state().serverPending);
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests().size(), requests);
    }
}

TEST_F(PassageSearchTest, SubmitWithTooFewCachedHitsShowsThemWhileOnlyTheServerIsAsked)
{
    struct Case {
        const char* query;
        int cached;
    };
    for (const Case c : {Case {"love", 4}, Case {"god so", 9}}) {
        SCOPED_TRACE(c.query);
        fillCache(c.query, hits(c.cached));
        const qsizetype requests = server.requests().size();
        auto task = search().search(c.query);
        EXPECT_FALSE(state().loading);
        EXPECT_TRUE(state().serverPending);
        EXPECT_EQ(state().matches, hits(c.cached));
        ASSERT_TRUE(server.waitForRequests(requests + 1));
        EXPECT_EQ(server.requests().last().path, kServer);

        const PassageMatch extra = hit("Jude", 1, 24, 99);
        answer(kServer, {extra, hits(1)[0]});
        runTask(std::move(task));
        QList<PassageMatch> expected {extra};
        expected += hits(c.cached);
        EXPECT_EQ(state().matches, expected);
        EXPECT_FALSE(state().serverPending);
        EXPECT_EQ(server.requests().size(), requests + 1);
    }
}

TEST_F(PassageSearchTest, CacheDropsTheFirstStoredQueryEvenWhenUsedAMomentAgo)
{
    for (int i = 0; i < PassageSearch::kCacheSize; ++i)
        fillCache(QStringLiteral("q%1").arg(i), hits(1, i));
    search().liveSearch("q0"); // a read does not refresh it
    EXPECT_EQ(state().matches, hits(1, 0));

    fillCache("q30", hits(1, 30));
    const qsizetype requests = server.requests().size();
    search().liveSearch("q1");
    EXPECT_EQ(state().matches, hits(1, 1)); // still cached
    search().liveSearch("q0");
    EXPECT_EQ(state().lastQuery, "q0");
    EXPECT_EQ(state().matches, hits(1, 1)); // the old list stays while q0 is asked again
    ASSERT_TRUE(server.waitForRequests(requests + 1));
    EXPECT_EQ(server.requests().last().body, R"({"q":"q0"})");
}

TEST_F(PassageSearchTest, ServerAnswerFirstThenNonCoveringFullTextAnswerShowsTheMergedList)
{
    auto task = search().search("world");
    EXPECT_TRUE(state().loading);
    EXPECT_TRUE(state().serverPending);
    EXPECT_FALSE(state().matches);
    ASSERT_TRUE(server.waitForRequests(2));

    answer(kServer, {hit("John", 3, 16, 40, "server text"), hit("Acts", 17, 24, 10)});
    runTask(std::move(task));
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().serverPending);
    ASSERT_EQ(state().matches->size(), 2);

    answer(kFts, {hit("John", 3, 16, 7, "fts text"), hit("1 John", 2, 15, 30)});
    const QList<PassageMatch> expected {
        hit("1 John", 2, 15, 30), hit("Acts", 17, 24, 10), hit("John", 3, 16, 7, "fts text")};
    EXPECT_EQ(state().matches, expected); // each passage once, the full-text hit kept
    EXPECT_FALSE(state().serverPending);
    EXPECT_FALSE(state().loading);
}

TEST_F(PassageSearchTest, CoveringFullTextAnswerEndsTheWaitAndTheServerAnswerIsIgnored)
{
    auto task = search().search("light");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, hits(5));
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().serverPending);
    EXPECT_EQ(state().matches, hits(5));

    answer(kServer, {hit("Genesis", 1, 3, 100)});
    runTask(std::move(task));
    EXPECT_EQ(state().matches, hits(5));
    EXPECT_FALSE(state().serverPending);
}

TEST_F(PassageSearchTest, NonCoveringFullTextAnswerFirstStaysPendingUntilTheServerAnswers)
{
    auto task = search().search("mercy seat");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, hits(3));
    EXPECT_FALSE(state().loading);
    EXPECT_TRUE(state().serverPending);
    EXPECT_EQ(state().matches, hits(3));

    answer(kServer, {hit("Exodus", 25, 17, 90), hits(1)[0]});
    runTask(std::move(task));
    QList<PassageMatch> expected {hit("Exodus", 25, 17, 90)};
    expected += hits(3);
    EXPECT_EQ(state().matches, expected);
    EXPECT_FALSE(state().serverPending);
}

TEST_F(PassageSearchTest, ServerFailureShowsTheErrorUntilFullTextHitsArrive)
{
    auto task = search().search("bread of life");
    ASSERT_TRUE(server.waitForRequests(2));
    fail(kServer, {}, 503);
    runTask(std::move(task));
    EXPECT_EQ(state().error, kPassageLookupError);
    EXPECT_FALSE(state().matches);
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().serverPending);

    answer(kFts, hits(2));
    EXPECT_EQ(state().matches, hits(2));
    EXPECT_FALSE(state().error);
    EXPECT_FALSE(state().serverPending);
}

TEST_F(PassageSearchTest, ServerFailureKeepsFullTextHitsWithoutAnError)
{
    auto task = search().search("vine");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, hits(2));
    fail(kServer);
    runTask(std::move(task));
    EXPECT_EQ(state().matches, hits(2));
    EXPECT_FALSE(state().error);
    EXPECT_FALSE(state().serverPending);
}

TEST_F(PassageSearchTest, FailedOrEmptyFullTextLeavesTheServerAnswerAlone)
{
    for (const bool ftsFails : {true, false}) {
        SCOPED_TRACE(ftsFails ? "full text fails" : "full text empty");
        const QString query = ftsFails ? "rock" : "stone";
        const qsizetype requests = server.requests().size();
        auto task = search().search(query);
        ASSERT_TRUE(server.waitForRequests(requests + 2));
        if (ftsFails)
            fail(kFts);
        else
            answer(kFts, {});
        EXPECT_TRUE(state().loading);
        answer(kServer, {hit("Psalms", 18, 2, 3)});
        runTask(std::move(task));
        EXPECT_EQ(state().matches, QList<PassageMatch> {hit("Psalms", 18, 2, 3)});
        EXPECT_FALSE(state().error);
    }
}

TEST_F(PassageSearchTest, BrokenServerReplyCountsAsAFailure)
{
    auto task = search().search("ark");
    ASSERT_TRUE(server.waitForRequests(2));
    answer(kFts, {});
    respond(kServer, 200, R"({"matches":[{"book":"Genesis","chapter":"6"}]})");
    runTask(std::move(task));
    EXPECT_EQ(state().error, kPassageLookupError);
    EXPECT_FALSE(state().matches);
}

TEST_F(PassageSearchTest, AnswersForAQueryTheOperatorLeftAreDropped)
{
    auto task = search().search("jordan");
    ASSERT_TRUE(server.waitForRequests(2));
    search().liveSearch("river");
    ASSERT_TRUE(server.waitForRequests(3));
    answer(kServer, {hit("Joshua", 3, 17, 9)});
    runTask(std::move(task));
    fail(kFts, "jordan");
    EXPECT_EQ(state().lastQuery, "river");
    EXPECT_FALSE(state().matches);
    EXPECT_FALSE(state().error);
    EXPECT_TRUE(state().serverPending); // left as the dropped run found it
    EXPECT_TRUE(state().loading);

    search().clear();
    answer(kFts, hits(1), "river");
    EXPECT_EQ(state(), PassageSearchState {});
}

TEST_F(PassageSearchTest, SubmitJoinsTheFullTextLookupAlreadyInFlight)
{
    search().liveSearch("manna");
    ASSERT_TRUE(server.waitForRequests(1));
    auto task = search().search("manna");
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.countPath(kFts), 1);
    answer(kFts, hits(5));
    EXPECT_EQ(state().matches, hits(5));
    EXPECT_FALSE(state().serverPending);
    answer(kServer, {});
    runTask(std::move(task));
    EXPECT_EQ(state().matches, hits(5));
}

TEST_F(PassageSearchTest, DetectionMirrorsOneVerseAndClearResetsTheCounter)
{
    search().liveSearch("pending");
    search().setFromDetection("John", 3, "For God so loved the world", 16);
    search().setFromDetection("John", 3, "For God so loved the world", 16);
    EXPECT_EQ(state().lastQuery, "John 3:16");
    const PassageMatch detected {"John", 3, 16, 16, "For God so loved the world", 0};
    EXPECT_EQ(state().matches, QList<PassageMatch> {detected});
    EXPECT_EQ(state().detectionSeq, 2);
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().serverPending);

    ASSERT_TRUE(server.waitForRequests(1));
    answer(kFts, hits(3)); // stale: the detection moved lastQuery on
    EXPECT_EQ(state().matches->size(), 1);

    search().clear();
    EXPECT_EQ(state(), PassageSearchState {});
}
