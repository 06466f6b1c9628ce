/*
 * Sends HTTP requests to the studio routes of a local service and checks status codes, JSON
 * members and repeated answers. The fixture first writes five sessions straight into the database,
 * and the tests then refer to them by id. One route lists transcripts and the other makes or
 * returns a generation, and the two are linked: a finished generation appears in the panel_status
 * of its transcript. GoogleTest builds a new fixture object for each test, so the rows are
 * inserted before each one.
 */
#include "core/time/iso8601.h"
#include "service/store/service_store.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace {

class StudioRoutesTest : public ::testing::Test {
protected:
    // "older" and "newer" are the two sessions that can be used. Each of the others lacks one
    // condition: "unsaved" has no chunks, "running" has no end and "foreign" belongs to another
    // account. Adding a chunk to the first two changes the sentence count that the test of the
    // days relies on.
    StudioRoutesTest()
    {
        other = store().createAccount({"Other", "User", "other@example.org"}).id;
        const qint64 me = fixture.user().id;
        addSession("older", me, "2025-06-01T09:00:00.000Z", "2025-06-01T10:00:00.000Z",
            {"grace is a gift freely given to all who believe",
                "turn with me to john three sixteen",
                "you cannot earn grace you can only receive it", "pray for someone this week"});
        addSession("newer", me, "2025-06-08T09:00:00.000Z", "2025-06-08T09:30:00.000Z",
            {"by grace you have been saved through faith as Ephesians 2:8 says",
                "faith receives grace like an open hand"});
        addSession("unsaved", me, "2025-06-09T09:00:00.000Z", "2025-06-09T09:30:00.000Z", {});
        addSession("running", me, "2025-06-10T09:00:00.000Z", std::nullopt, {"still speaking"});
        addSession("foreign", other, "2025-06-07T09:00:00.000Z", "2025-06-07T09:30:00.000Z",
            {"someone else's sermon about grace"});
    }

    service::ServiceStore& store() { return fixture.localService().store(); }

    // Writes the rows directly, so a test can have states such as a session that has not ended:
    // std::nullopt for ended is stored as NULL. The duration is 600 seconds whatever the two times
    // say.
    void addSession(const QString& id, qint64 user, const QString& started,
        std::optional<QString> ended, const QStringList& chunks)
    {
        store().database().execute(
            QStringLiteral("INSERT INTO transcription_sessions (id, user_id, token_id, "
                           "device_label, started_at, ended_at, duration_seconds) "
                           "VALUES (?, ?, 1, 'test', ?, ?, 600)"),
            id, user, started, ended);
        // The index serves both as client_idx and as sequence_order, which keeps the chunks in the
        // order of the list. Each chunk lasts 3.5 seconds in a step of 4: chunk 2 runs from 8.0 to
        // 11.5.
        for (int i = 0; i < chunks.size(); ++i) {
            store().database().execute(
                QStringLiteral("INSERT INTO transcript_chunks (session_id, client_idx, content, "
                               "start_time, end_time, sequence_order, detections) "
                               "VALUES (?, ?, ?, ?, ?, ?, '[]')"),
                id, i, chunks[i], i * 4.0, i * 4.0 + 3.5, i);
        }
    }

    // Takes the token separately so that a test can send a wrong one; the overload below uses the
    // token of the fixture's own user.
    HttpResult post(const QJsonObject& body, const QString& token)
    {
        return runTask(sendHttp(network, "POST", fixture.url("/api/v1/studio/generations"),
            QJsonDocument(body).toJson(QJsonDocument::Compact), jsonHeaders(token)));
    }
    HttpResult post(const QJsonObject& body) { return post(body, fixture.token()); }
    HttpResult transcripts()
    {
        return runTask(sendHttp(network, "GET", fixture.url("/api/v1/studio/transcripts"), {},
            jsonHeaders(fixture.token())));
    }

    LocalServiceFixture fixture;
    qint64 other = 0;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(StudioRoutesTest, ListsTheUsersEndedSavedTranscriptsNewestFirst)
{
    const HttpResult result = transcripts();
    ASSERT_EQ(result.status, 200) << result.body.constData();
    const QJsonArray list = result.json()["transcripts"].toArray();
    // Two of the five sessions remain. "newer" was inserted after "older" and must still come
    // first, so the order is not that of insertion.
    ASSERT_EQ(list.size(), 2);
    const QJsonObject newer = list[0].toObject();
    EXPECT_EQ(newer["id"].toString(), "newer");
    EXPECT_EQ(list[1].toObject()["id"].toString(), "older");
    // The default "absent" would come back if the title were missing or null, so this asks for a
    // title that is there and empty.
    EXPECT_EQ(newer["title"].toString("absent"), "");
    EXPECT_EQ(newer["duration_seconds"].toInteger(), 600);
    EXPECT_EQ(newer["panel_status"].toObject(), QJsonObject());
    // Written in this machine's offset: the same instant, its calendar fields local.
    const auto started = iso8601::parseInOwnOffset(newer["started_at"].toString());
    ASSERT_TRUE(started.has_value()) << newer["started_at"].toString().toStdString();
    // Compares instants, so it holds in whatever time zone the test runs.
    EXPECT_EQ(*started, QDateTime(QDate(2025, 6, 8), QTime(9, 0), Qt::UTC));
    // Takes the local offset on the day of the session, not today's, because daylight saving time
    // can make them differ.
    EXPECT_EQ(started->offsetFromUtc(),
        QDateTime(QDate(2025, 6, 8), QTime(9, 0), Qt::UTC).toLocalTime().offsetFromUtc());

    // One generation for "older" is enough to change the list: its panel_status goes from an empty
    // object to {"quotes": "complete"}. "older" is at index 1, as checked above.
    ASSERT_EQ(post({{"session_ids", QJsonArray {"older"}}, {"panel", "quotes"}}).status, 200);
    const QJsonObject status
        = transcripts().json()["transcripts"].toArray()[1].toObject()["panel_status"].toObject();
    EXPECT_EQ(status, (QJsonObject {{"quotes", "complete"}}));
}

TEST_F(StudioRoutesTest, RefusesBadRequestsNamingTheMember)
{
    // The body is valid, so the refusal can come from the token alone.
    EXPECT_EQ(
        post({{"session_ids", QJsonArray {"older"}}, {"panel", "quotes"}}, "not-a-token").status,
        401);
    // The member is the key expected under "errors"; nullptr marks the rows where no member is
    // checked.
    struct Case {
        const char* name;
        QJsonObject body;
        int status;
        const char* member;
    };
    const QJsonArray ids {"older"};
    // A body with a wrong member gets 422. Sessions that cannot be used get 404, the same for an
    // unknown id, another user's session and one without text, and one unknown id refuses the
    // whole request even next to a usable one. Days must be a whole number: 0 and 8 are refused,
    // while the next test uses 1, 2 and 7.
    const QList<Case> cases {
        {"ids missing", {{"panel", "quotes"}}, 422, "session_ids"},
        {"ids empty", {{"session_ids", QJsonArray {}}, {"panel", "quotes"}}, 422, "session_ids"},
        {"ids not texts", {{"session_ids", QJsonArray {1}}, {"panel", "quotes"}}, 422,
            "session_ids"},
        {"ids a text", {{"session_ids", "older"}, {"panel", "quotes"}}, 422, "session_ids"},
        {"unknown panel", {{"session_ids", ids}, {"panel", "Quotes"}}, 422, "panel"},
        {"panel missing", {{"session_ids", ids}}, 422, "panel"},
        {"days zero",
            {{"session_ids", ids}, {"panel", "devotional"}, {"params", QJsonObject {{"days", 0}}}},
            422, "params.days"},
        {"days eight",
            {{"session_ids", ids}, {"panel", "devotional"}, {"params", QJsonObject {{"days", 8}}}},
            422, "params.days"},
        {"days real",
            {{"session_ids", ids}, {"panel", "devotional"},
                {"params", QJsonObject {{"days", 2.5}}}},
            422, "params.days"},
        {"days text",
            {{"session_ids", ids}, {"panel", "devotional"},
                {"params", QJsonObject {{"days", "3"}}}},
            422, "params.days"},
        {"unknown session", {{"session_ids", QJsonArray {"older", "nope"}}, {"panel", "quotes"}},
            404, nullptr},
        {"foreign session", {{"session_ids", QJsonArray {"foreign"}}, {"panel", "quotes"}}, 404,
            nullptr},
        {"unsaved session", {{"session_ids", QJsonArray {"unsaved"}}, {"panel", "quotes"}}, 404,
            nullptr},
    };
    for (const Case& c : cases) {
        const HttpResult result = post(c.body);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.body.constData();
        if (c.member)
            EXPECT_TRUE(result.json()["errors"].toObject().contains(c.member)) << c.name;
    }
}

TEST_F(StudioRoutesTest, AnswersACompleteGenerationAndTheSameForTheSameInput)
{
    const QJsonObject body {{"session_ids", QJsonArray {"older", "newer"}}, {"panel", "summary"}};
    const HttpResult first = post(body);
    ASSERT_EQ(first.status, 200) << first.body.constData();
    const QJsonObject generation = first.json()["generation"].toObject();
    EXPECT_EQ(generation["status"].toString(), "complete");
    EXPECT_EQ(generation["model"].toString(), "local-extractive");
    EXPECT_EQ(generation["panel"].toString(), "summary");
    EXPECT_FALSE(generation["items"].toArray().isEmpty());
    // Compares the whole body, so the generation id has to be the same as well.
    EXPECT_EQ(post(body).body, first.body);
    // Stored by the sorted ids: another order of the same selection is the same generation.
    const HttpResult swapped
        = post({{"session_ids", QJsonArray {"newer", "older"}}, {"panel", "summary"}});
    EXPECT_EQ(swapped.body, first.body);
    // Params are part of what is stored: another length is another generation.
    const auto devo = [&](int days) {
        return post({{"session_ids", QJsonArray {"older", "newer"}}, {"panel", "devotional"},
                        {"params", QJsonObject {{"days", days}}}})
            .json()["generation"]
            .toObject();
    };
    // If both requests failed, both ids would be undefined and equal, so this also fails when
    // there is no generation.
    EXPECT_NE(devo(1)["id"], devo(2)["id"]);
    // Six sentences support one day whatever was asked.
    QSet<QString> days;
    // Joins the group kind and index of each item into a text such as "day1" and lets the set drop
    // repeats. An item without a group would add an empty text, so the comparison also shows that
    // each item belongs to day 1. The six sentences are the four chunks of "older" and the two of
    // "newer".
    for (const QJsonValue item : devo(7)["items"].toArray())
        days.insert(item["group_kind"].toString() + item["group_index"].toVariant().toString());
    EXPECT_EQ(days, QSet<QString> {"day1"});
}

TEST_F(StudioRoutesTest, ReferencesBecomeVersesWithKingJamesText)
{
    // Has to come before the request, so that looking up the verses does not race with the
    // building of the index.
    fixture.waitForBibleIndex();
    // One reference is spoken in words, "john three sixteen", and the other is written "Ephesians
    // 2:8". Both must come out in the same written form.
    const HttpResult result
        = post({{"session_ids", QJsonArray {"older", "newer"}}, {"panel", "bible_study"}});
    ASSERT_EQ(result.status, 200) << result.body.constData();
    QMap<QString, QString> verses;
    // Keyed by reference, so a verse that occurs more than once keeps the text of its last item.
    for (const QJsonValue item : result.json()["generation"].toObject()["items"].toArray()) {
        if (item["kind"] == "verse")
            verses.insert(item["ref"].toString(), item["text"].toString());
    }
    EXPECT_TRUE(verses.value("John 3:16").contains("loved the world"))
        << verses.value("John 3:16").toStdString();
    // The sermon says "you have been saved", so "are ye saved" cannot have been copied from the
    // transcript.
    EXPECT_TRUE(verses.value("Ephesians 2:8").contains("by grace are ye saved"))
        << verses.value("Ephesians 2:8").toStdString();
}
