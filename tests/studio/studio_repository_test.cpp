/*
 * Reads studio records from JSON and sends requests through StudioRepository, checking both the
 * values and the exceptions that come out. The record tests call fromJson on literals alone. The
 * StudioReplyTest cases put ApiClient and the repository in front of a scripted server, so a test
 * sets the reply first, runs the task and then looks at the result or at the recorded request. The
 * last test runs the same path against the local service, with its rows written straight into the
 * database.
 */
#include "core/json/json_strict.h"
#include "core/services/api_client.h"
#include "features/studio/data/studio_repository.h"
#include "service/store/service_store.h"
#include "support/caught.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A typing error in a literal shows up as a failure that prints the literal. Without this check
// the text would turn into an empty object, and a test that expects an exception could pass for
// the wrong reason.
QJsonObject parse(const char* text)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return object;
}

// The program's client against a scripted server, time on a FakeClock.
class StudioReplyTest : public ::testing::Test {
protected:
    StudioReplyTest()
        : api(server.baseUrl(), clock)
        , repository(api)
    { }

    // Can be called again within a test: the loops below set a new reply before each request.
    void answer(int status, const QByteArray& body)
    {
        server.answerAlways(ScriptedHttpServer::reply(status, body));
    }

    // The order of these members matters. They are built from top to bottom, so the clock and the
    // server exist before api takes them and api exists before repository does; they are destroyed
    // in reverse.
    FakeClock clock;
    ScriptedHttpServer server;
    ApiClient api;
    StudioRepository repository;
};

// A small reply that reads without error. Its panel stays "summary" whatever was asked for, which
// does no harm where just the requests are compared.
constexpr auto kGeneration = R"({"generation": {"id": "g1", "panel": "summary",
    "status": "complete", "items": [{"id": "i1", "kind": "title", "text": "Grace"}]}})";

} // namespace

TEST(StudioRecords, PanelsBySlug)
{
    EXPECT_EQ(StudioPanel::fromSlug(u"bible_study"), StudioPanel::bibleStudy);
    EXPECT_EQ(StudioPanel::fromSlug(u"quotes"), StudioPanel::quotes);
    // Slugs match exactly: the name in camel case, a capital letter, an empty text and a trailing
    // space are each refused.
    for (const QString text : {"bibleStudy", "Quotes", "", "quotes "})
        EXPECT_FALSE(StudioPanel::fromSlug(text).has_value()) << text.toStdString();
    EXPECT_EQ(StudioPanel(StudioPanel::application).label(), "Quotes & Application");
    EXPECT_EQ(StudioPanel(StudioPanel::bibleStudy).label(), "Bible study");
}

TEST(StudioRecords, TranscriptsReadLenientlyWhereTheyMay)
{
    // A null title becomes empty, 59.9 seconds are cut to 59 and not rounded to 60, and times that
    // are blank or unreadable count as absent. A panel_status of the wrong type does not fail the
    // record either, unlike the members in the next test.
    const StudioTranscript t = StudioTranscript::fromJson(parse(R"({"id": "s1", "title": null,
        "duration_seconds": 59.9, "started_at": "", "ended_at": "yesterday",
        "panel_status": "nonsense", "status": "ended"})"));
    EXPECT_EQ(t.id, "s1");
    EXPECT_EQ(t.title, "");
    EXPECT_EQ(t.durationSeconds, 59);
    EXPECT_FALSE(t.startedAt.has_value());
    EXPECT_FALSE(t.endedAt.has_value());

    // The offset the service wrote is kept, so the calendar fields are the service's.
    const StudioTranscript kept = StudioTranscript::fromJson(
        parse(R"({"id": "s2", "started_at": "2025-01-05T23:30:00.000+09:00", "ended_at": 5})"));
    ASSERT_TRUE(kept.startedAt.has_value());
    // 23:30 at +09:00 is 14:30 in UTC, so a conversion on the way in would change the time checked
    // here even though the instant stayed the same.
    EXPECT_EQ(kept.startedAt->offsetFromUtc(), 9 * 3600);
    EXPECT_EQ(kept.startedAt->date(), QDate(2025, 1, 5));
    EXPECT_EQ(kept.startedAt->time(), QTime(23, 30));
    // A number where a time text belongs also counts as absent and does not throw.
    EXPECT_FALSE(kept.endedAt.has_value());
}

TEST(StudioRecords, AMemberOfTheWrongTypeFailsTheWholeRecord)
{
    struct Case {
        const char* name;
        const char* json;
        bool (*read)(const QJsonObject&);
    };
    // The plus sign turns the lambda into a plain function pointer, the type that Case::read
    // holds. The bool is there to give the three readers one signature; the test looks at the
    // exception, not at the result.
    const auto transcript
        = +[](const QJsonObject& o) { return !StudioTranscript::fromJson(o).id.isEmpty(); };
    const auto generation
        = +[](const QJsonObject& o) { return !StudioGeneration::fromJson(o).panel.isEmpty(); };
    const auto item
        = +[](const QJsonObject& o) { return !StudioContentItem::fromJson(o).kind.isEmpty(); };
    // Each row breaks one member and leaves the other required ones valid, so the exception can be
    // put down to that member. The range rows lie outside a 32-bit int: 1e12 is above 2147483647
    // and -3e9 is below -2147483648. A broken item inside a generation fails the whole generation.
    const QList<Case> cases {
        {"transcript id missing", R"({"title": "x"})", transcript},
        {"transcript id a number", R"({"id": 5})", transcript},
        {"transcript title a number", R"({"id": "a", "title": 5})", transcript},
        {"transcript duration a text", R"({"id": "a", "duration_seconds": "60"})", transcript},
        {"transcript duration beyond int", R"({"id": "a", "duration_seconds": 1e12})", transcript},
        {"transcript status a bool", R"({"id": "a", "status": true})", transcript},
        {"generation id missing", R"({"panel": "quotes", "status": "complete"})", generation},
        {"generation panel missing", R"({"id": "g", "status": "complete"})", generation},
        {"generation status null", R"({"id": "g", "panel": "quotes", "status": null})", generation},
        {"generation items an object", R"({"id": "g", "panel": "q", "status": "c", "items": {}})",
            generation},
        {"generation session_ids a text",
            R"({"id": "g", "panel": "q", "status": "c", "session_ids": "a"})", generation},
        {"generation stale a text", R"({"id": "g", "panel": "q", "status": "c", "stale": "no"})",
            generation},
        {"generation model a number", R"({"id": "g", "panel": "q", "status": "c", "model": 1})",
            generation},
        {"generation's item broken",
            R"({"id": "g", "panel": "q", "status": "c", "items": [{"id": "i"}]})", generation},
        {"item kind missing", R"({"id": "i"})", item},
        {"item group_index a text", R"({"id": "i", "kind": "k", "group_index": "2"})", item},
        {"item group_index beyond int", R"({"id": "i", "kind": "k", "group_index": -3e9})", item},
        {"item ref a number", R"({"id": "i", "kind": "k", "ref": 316})", item},
        {"item score a text", R"({"id": "i", "kind": "k", "score": "high"})", item},
        {"item chapter a bool", R"({"id": "i", "kind": "k", "chapter": true})", item},
    };
    for (const Case& c : cases) {
        const QJsonObject json = parse(c.json);
        EXPECT_TRUE(caught<JsonFormatException>([&] { c.read(json); }).has_value()) << c.name;
    }
}

TEST(StudioRecords, GroupKeysAndGroups)
{
    // The array has six entries and gives five items, because the bare 5 is skipped. An index of
    // 1.7 is cut to 1, a group kind without an index gives the key "point:null", and an item
    // without a group has an empty key.
    const StudioGeneration g = StudioGeneration::fromJson(parse(R"({"id": "g", "panel": "x",
        "status": "pending", "items": [
            {"id": "1", "kind": "title", "group_kind": "day", "group_index": 2},
            5,
            {"id": "2", "kind": "title", "group_kind": "day", "group_index": 1.7, "text": "one"},
            {"id": "3", "kind": "prayer", "group_kind": "day", "group_index": 2},
            {"id": "4", "kind": "main_point", "group_kind": "point"},
            {"id": "5", "kind": "aim"}]})"));
    // A panel name that matches no known slug is kept as text and does not fail the record.
    EXPECT_EQ(g.panel, "x");
    EXPECT_FALSE(g.isComplete());
    // The indexes below rely on this count, so the test stops here if it is wrong.
    ASSERT_EQ(g.items.size(), 5);
    EXPECT_EQ(g.items[0].text, "");
    EXPECT_EQ(g.items[1].groupKey(), "day:1");
    EXPECT_EQ(g.items[3].groupKey(), "point:null");
    EXPECT_EQ(g.items[4].groupKey(), "");
    EXPECT_EQ(g.itemsOfKind(u"title").size(), 2);
    // Groups stand in the order in which their keys first appear, not by number: "day:2" comes
    // before "day:1". Items 1 and 3 are gathered into the first group although item 2 lies between
    // them, which leaves four groups for five items.
    const StudioItemGroups groups = g.itemsGrouped();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].first, "day:2");
    EXPECT_EQ(groups[0].second.size(), 2);
    EXPECT_EQ(groups[0].second[1].kind, "prayer");
    EXPECT_EQ(groups[1].first, "day:1");
    EXPECT_TRUE(StudioGeneration::fromJson(parse(R"({"id": "g", "panel": "x", "status": "c"})"))
                    .items.isEmpty());
}

TEST_F(StudioReplyTest, GenerateSendsMembersInOrderAndParamsOnlyWhenThere)
{
    answer(200, kGeneration);
    // The ids are given as "b", "a" and must go out in that order, not sorted.
    runTask(repository.generate(StudioPanel::devotional, StudioParams {{"days", 3}}, {"b", "a"}));
    // Empty params and no params at all send the same thing: a body without a params member.
    runTask(repository.generate(StudioPanel::summary, StudioParams {}, {"z"}));
    runTask(repository.generate(StudioPanel::bibleStudy, std::nullopt, {"z"}));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].path, "/api/v1/studio/generations");
    // Compares the exact text, so the order of the members counts too. A QJsonObject would write
    // its keys sorted, with panel in front of session_ids.
    EXPECT_EQ(server.requests()[0].body,
        R"({"session_ids":["b","a"],"panel":"devotional","params":{"days":3}})");
    EXPECT_EQ(server.requests()[1].body, R"({"session_ids":["z"],"panel":"summary"})");
    EXPECT_EQ(server.requests()[2].body, R"({"session_ids":["z"],"panel":"bible_study"})");
}

TEST_F(StudioReplyTest, GenerateGivesUpAfterSixtySecondsOnTheClock)
{
    server.answerAlways(ScriptedHttpServer::stall());
    StartedTask<StudioGeneration> task(repository.generate(StudioPanel::quotes, {}, {"a"}));
    // The request has to be on its way before the clock moves; otherwise the time could pass
    // before the wait for the reply has begun.
    ASSERT_TRUE(server.waitForRequests(1));
    // One millisecond short of the limit. Events are processed so that a timeout firing too early
    // would show in done().
    clock.advance(59'999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.done());
    // Completes exactly 60,000 ms. The error comes out of result(), as a transport failure marked
    // as a timeout.
    clock.advance(1);
    const auto error = caught<TransportException>([&] { task.result(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->isTimeout());
}

TEST_F(StudioReplyTest, TheTranscriptListTakesNullAbsentAndMixedLists)
{
    struct Case {
        const char* reply;
        QStringList ids;
    };
    // No list and a null list both read as empty. Entries that are not objects are dropped and the
    // rest keep their order.
    for (const Case& c : QList<Case> {
             {R"({})", {}},
             {R"({"transcripts": null})", {}},
             {R"({"transcripts": [3, {"id": "a"}, "x", {"id": "b"}]})", {"a", "b"}},
         }) {
        answer(200, c.reply);
        QStringList ids;
        for (const StudioTranscript& t : runTask(repository.listTranscripts()))
            ids.append(t.id);
        EXPECT_EQ(ids, c.ids) << c.reply;
    }
    // A list of the wrong type is an error, and so is an entry that is an object but has no id; it
    // is not skipped like the 3 and the "x" above.
    for (const char* reply : {R"({"transcripts": {}})", R"({"transcripts": "a"})",
             R"({"transcripts": [{"title": "no id"}]})"}) {
        answer(200, reply);
        EXPECT_TRUE(
            caught<JsonFormatException>([&] { runTask(repository.listTranscripts()); }).has_value())
            << reply;
    }
    // A generation is required, so here a missing or null member is an error, unlike in the
    // transcript list.
    for (const char* reply : {R"({})", R"({"generation": null})", R"({"generation": [1]})"}) {
        answer(200, reply);
        EXPECT_TRUE(caught<JsonFormatException>([&] {
            runTask(repository.generate(StudioPanel::quotes, {}, {"a"}));
        }).has_value())
            << reply;
    }
    // An HTTP failure keeps its status in an ApiException and is not reported as a badly formed
    // reply.
    answer(500, R"({"message": "Down."})");
    const auto failed = caught<ApiException>([&] { runTask(repository.listTranscripts()); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->statusCode, 500);
}

TEST(StudioOverTheService, ListsAndGeneratesThroughTheLocalService)
{
    LocalServiceFixture service;
    auto& db = service.localService().store().database();
    // The session has an end time and, below, one chunk of text.
    db.execute(QStringLiteral("INSERT INTO transcription_sessions (id, user_id, token_id, "
                              "device_label, started_at, ended_at, duration_seconds) VALUES "
                              "('s1', ?, 1, 'x', '2025-06-01T09:00:00.000Z', "
                              "'2025-06-01T10:00:00.000Z', 3600)"),
        service.user().id);
    db.execute(QStringLiteral("INSERT INTO transcript_chunks (session_id, client_idx, content, "
                              "start_time, end_time, sequence_order, detections) VALUES "
                              "('s1', 0, 'grace is a gift given to every one of us', 0, 3, 0, "
                              "'[]')"));
    ApiClient api(service.baseUrl());
    // Must come before the first request, since the service ties the sessions to the user of the
    // token.
    api.setToken(service.token());
    StudioRepository repository(api);
    const QList<StudioTranscript> list = runTask(repository.listTranscripts());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].durationSeconds, 3600);
    ASSERT_TRUE(list[0].startedAt.has_value());
    // Both sides are in UTC here, because the service may write the same instant in another
    // offset.
    EXPECT_EQ(list[0].startedAt->toUTC(), QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC));

    const StudioGeneration quotes
        = runTask(repository.generate(StudioPanel::quotes, std::nullopt, {"s1"}));
    EXPECT_TRUE(quotes.isComplete());
    EXPECT_EQ(quotes.panel, "quotes");
    ASSERT_EQ(quotes.items.size(), 1);
    // The stored chunk has no capital and no full stop; the quote made from it has both.
    EXPECT_EQ(quotes.items[0].text, "Grace is a gift given to every one of us.");
    // An id that matches no session reaches the caller as an ApiException with status 404.
    const auto missing = caught<ApiException>(
        [&] { runTask(repository.generate(StudioPanel::quotes, std::nullopt, {"nope"})); });
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->statusCode, 404);
}
