/*
 * Drives SessionRepository's start and end through a real ApiClient over HTTP and checks what
 * comes back: sessions, usage figures or typed errors. One fixture talks to the local service and
 * its store, the other to a scripted server whose status and body the test chooses. Both give the
 * client a FakeClock, so a retry wait passes when the test advances it. Calls that need no help to
 * finish go through runTask; an end that has to wait is held in a StartedTask while the test moves
 * the clock.
 */
#include "core/services/api_client.h"
#include "features/transcription/data/session_repository.h"
#include "service/store/service_store.h"
#include "support/caught.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonDocument>

namespace {

constexpr auto kLabel = "Orlinde · macOS";

QDateTime serviceStart()
{
    return QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
}

// The service's time stands still at serviceStart(), so startedAt can be compared for equality. It
// is separate from the FakeClock, which is handed to the client: advancing that one does not move
// the service.
service::LocalServiceOptions atFixedTime()
{
    service::LocalServiceOptions options;
    options.clock = [] { return serviceStart(); };
    return options;
}

// The program's client against the local service in-process, time on a FakeClock.
class SessionRepositoryTest : public ::testing::Test {
protected:
    SessionRepositoryTest()
        : service(atFixedTime())
        , api(service.baseUrl(), clock)
    {
        api.setToken(service.token());
    }

    // A client with a second token for the same user. The token is what sets the devices apart: a
    // start under the same token replaces the old session, a start under this one runs into a
    // conflict.
    std::unique_ptr<ApiClient> otherDevice()
    {
        auto client = std::make_unique<ApiClient>(service.baseUrl(), clock);
        client->setToken(service.localService().store().issueToken(service.user().id).plainText);
        return client;
    }

    // The order matters: members are built top to bottom, and api needs both the clock and the
    // service's address. They are destroyed in reverse, so the client goes before what it uses.
    FakeClock clock;
    LocalServiceFixture service;
    ApiClient api;
};

} // namespace

TEST_F(SessionRepositoryTest, StartsAndEndsOverTheService)
{
    const StartedSession session = runTask(SessionRepository(api).start(kLabel));
    EXPECT_FALSE(session.id.isEmpty());
    EXPECT_EQ(session.startedAt, serviceStart());
    EXPECT_EQ(session.usage.monthlySecondsLimit, 12 * 60 * 60);
    // A second start from the same device closes its stale session instead of conflicting.
    const StartedSession again = runTask(SessionRepository(api).start(kLabel));
    EXPECT_NE(again.id, session.id);

    // The reason comes first and the id second. Both are given as text, so swapped arguments would
    // still compile.
    const SessionUsage ended = runTask(SessionRepository(api).end("manual", again.id));
    EXPECT_EQ(ended.monthlySecondsLimit, 12 * 60 * 60);
    // Ending an ended session (a retry after a lost reply) succeeds as well.
    EXPECT_EQ(runTask(SessionRepository(api).end("manual", session.id)), ended);
}

TEST_F(SessionRepositoryTest, AnotherDevicesSessionIsAConflictUntilTakenOver)
{
    const auto other = otherDevice();
    const StartedSession theirs = runTask(SessionRepository(*other).start(kLabel));

    // caught hands the exception back as an optional, empty when nothing of that type was caught,
    // hence the ASSERT before it is dereferenced.
    const auto conflict
        = caught<MultiDeviceConflict>([&] { runTask(SessionRepository(api).start(kLabel)); });
    ASSERT_TRUE(conflict.has_value());
    // The label holds a non-ASCII dot, so its bytes have to be decoded as UTF-8 to match what came
    // back through JSON.
    EXPECT_EQ(conflict->deviceLabel, QString::fromUtf8(kLabel));
    EXPECT_EQ(conflict->startedAt, serviceStart());

    const StartedSession mine = runTask(SessionRepository(api).start(kLabel, true));
    EXPECT_NE(mine.id, theirs.id);
    // The device that lost its session can still end it.
    EXPECT_NO_THROW(runTask(SessionRepository(*other).end("kicked", theirs.id)));
}

TEST_F(SessionRepositoryTest, AUsedUpQuotaIsRefusedWith429)
{
    // Written straight into the store, for all users, because no call here uses up time. Used
    // equal to the limit, 43200 of 43200 seconds, already counts as exhausted.
    service.localService().store().database().execute(
        QStringLiteral("UPDATE users SET monthly_seconds_used = monthly_seconds_limit"));
    const auto refused
        = caught<ApiException>([&] { runTask(SessionRepository(api).start(kLabel)); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode, 429);
}

// Replies the local service never sends, from a scripted server.
class SessionReplyTest : public ::testing::Test {
protected:
    SessionReplyTest()
        : api(server.baseUrl(), clock)
    { }

    // Sets the same reply for all coming requests, retries included, until the next call replaces
    // it. The table tests call it again for each case.
    void answer(int status, QByteArray body, QByteArray type = "application/json")
    {
        server.answerAlways(ScriptedHttpServer::reply(status, std::move(body), std::move(type)));
    }
    // Requests are counted from 0 in order of arrival, and the one asked for must have arrived
    // already. A body that is not a JSON object reads as an empty object.
    QJsonObject sentBody(qsizetype index = 0) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }

    FakeClock clock;
    ScriptedHttpServer server;
    ApiClient api;
};

// The program's container ends the client while an end waits to retry: the retry must not
// reach for it, and the end fails with what it last heard.
TEST_F(SessionReplyTest, AnEndWaitingToRetryStopsWhenItsClientIsGone)
{
    answer(503, R"({"message": "busy"})");
    auto client = std::make_unique<ApiClient>(server.baseUrl(), clock);
    // The repository is a temporary that is gone after this statement, so the running end cannot
    // depend on it. Only the client's lifetime is under test here.
    StartedTask<SessionUsage> ending(SessionRepository(*client).end("manual", "s-1"));
    ASSERT_TRUE(waitUntil([&] { return clock.msUntilNextTimer() == 500; }));

    // The client has to go while the 500 ms timer is still pending. Advancing the clock afterwards
    // wakes the retry with no client left, and the request count of 1 shows that nothing more was
    // sent.
    client.reset();
    clock.advance(500);
    const auto failed = caught<ApiException>([&] { ending.result(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->statusCode, 503);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(SessionReplyTest, TakeoverIsAskedOnlyWhenWanted)
{
    answer(201, R"({"session": {"id": "s-1", "started_at": "2025-06-10T12:00:00Z"}})");
    runTask(SessionRepository(api).start(kLabel));
    runTask(SessionRepository(api).start(kLabel, true));
    // Whole objects are compared, so this also proves that force_takeover is left out of a plain
    // start rather than sent as false.
    EXPECT_EQ(sentBody(0), (QJsonObject {{"device_label", kLabel}}));
    EXPECT_EQ(sentBody(1), (QJsonObject {{"device_label", kLabel}, {"force_takeover", true}}));
    EXPECT_EQ(server.requests().at(0).path, "/api/v1/sessions");
}

// A 409 whose body is a JSON object becomes a MultiDeviceConflict, even if details are missing or
// of the wrong kind; those stay empty. Any other body in the table, text or a list, leaves a plain
// ApiException with status 409.
TEST_F(SessionReplyTest, ConflictRepliesOfEveryShape)
{
    const struct {
        const char* name;
        QByteArray body;
        QByteArray type;
        bool conflict;
        std::optional<QString> label;
        bool hasTime;
    } cases[] = {
        {"full",
            R"({"conflicting_session": {"device_label": "Hall", "started_at": "2025-06-10T11:00:00.5Z"}})",
            "application/json", true, "Hall", true},
        {"without conflicting_session", R"({"message": "busy"})", "application/json", true,
            std::nullopt, false},
        {"null label, numeric start",
            R"({"conflicting_session": {"device_label": null, "started_at": 17}})",
            "application/json", true, std::nullopt, false},
        {"malformed start",
            R"({"conflicting_session": {"device_label": "Hall", "started_at": "noon"}})",
            "application/json", true, "Hall", false},
        {"a text body", "Conflict", "text/plain", false, std::nullopt, false},
        {"a list body", "[1, 2]", "application/json", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(409, c.body, c.type);
        try {
            runTask(SessionRepository(api).start(kLabel));
            ADD_FAILURE() << "no error";
        } catch (const MultiDeviceConflict& conflict) {
            EXPECT_TRUE(c.conflict);
            EXPECT_EQ(conflict.deviceLabel, c.label);
            EXPECT_EQ(conflict.startedAt.has_value(), c.hasTime);
            if (c.hasTime) {
                // The fraction must survive parsing: "11:00:00.5Z" is 11:00:00 and 500 ms.
                EXPECT_EQ(*conflict.startedAt,
                    QDateTime(QDate(2025, 6, 10), QTime(11, 0, 0, 500), Qt::UTC));
            }
        } catch (const ApiException& error) {
            EXPECT_FALSE(c.conflict);
            EXPECT_EQ(error.statusCode, 409);
        }
    }
}

// The session's id and start are required, and a reply without a usable one throws
// InvalidSessionReply. The usage is optional: 12.9 is cut to 12, while 1e300, the text "1800" and
// a missing value give 0.
TEST_F(SessionReplyTest, StartRepliesAreCheckedAndTheirFiguresReadLeniently)
{
    const struct {
        const char* name;
        QByteArray body;
        bool valid;
        // Compared for valid replies only; the refused cases leave it at its defaults.
        SessionUsage usage;
    } cases[] = {
        {"no usage", R"({"session": {"id": "s", "started_at": "2025-06-10T12:00:00Z"}})", true,
            {0, 0}},
        {"null usage",
            R"({"session": {"id": "s", "started_at": "2025-06-10T12:00:00Z"}, "usage": null})",
            true, {0, 0}},
        {"reals are truncated",
            R"({"session": {"id": "s", "started_at": "2025-06-10T12:00:00Z"},
                "usage": {"monthly_seconds_used": 12.9, "monthly_seconds_limit": 1800.0}})",
            true, {12, 1800}},
        {"huge and wrong kinds give 0",
            R"({"session": {"id": "s", "started_at": "2025-06-10T12:00:00Z"},
                "usage": {"monthly_seconds_used": 1e300, "monthly_seconds_limit": "1800"}})",
            true, {0, 0}},
        {"no session", R"({"usage": {}})", false, {}},
        {"session is text", R"({"session": "s"})", false, {}},
        {"no id", R"({"session": {"started_at": "2025-06-10T12:00:00Z"}})", false, {}},
        {"numeric id", R"({"session": {"id": 5, "started_at": "2025-06-10T12:00:00Z"}})", false,
            {}},
        {"no start", R"({"session": {"id": "s"}})", false, {}},
        {"malformed start", R"({"session": {"id": "s", "started_at": "2025-02-30T12:00:00Z"}})",
            false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(201, c.body);
        try {
            const StartedSession session = runTask(SessionRepository(api).start(kLabel));
            EXPECT_TRUE(c.valid);
            EXPECT_EQ(session.id, "s");
            EXPECT_EQ(session.usage, c.usage);
        } catch (const InvalidSessionReply&) {
            EXPECT_FALSE(c.valid);
        }
    }
}

TEST_F(SessionReplyTest, EndRetriesHalfASecondThenASecondApart)
{
    int calls = 0;
    // The first two calls fail with 500 and the third succeeds, so the end has to go through both
    // waits before it has a result.
    server.setScript([&calls](const ScriptedHttpServer::Request&) {
        ++calls;
        if (calls < 3)
            return ScriptedHttpServer::reply(500, R"({"message": "down"})");
        return ScriptedHttpServer::reply(
            200, R"({"usage": {"monthly_seconds_used": 90, "monthly_seconds_limit": 1800}})");
    });
    StartedTask<SessionUsage> ending(SessionRepository(api).end("manual", "s/1"));
    for (const qint64 waitMs : {500, 1000}) {
        // The reply arrives over a real socket, so the test first waits until the client has set
        // its retry timer. Advancing earlier would move the clock before there was a timer to
        // fire.
        ASSERT_TRUE(waitUntil([&] { return clock.msUntilNextTimer() == waitMs; }));
        // The wait is passed in two steps, 499 ms and then 1 ms in the first round, so the timer
        // comes due on the second step.
        clock.advance(waitMs - 1);
        EXPECT_EQ(server.requests().size(), calls);
        clock.advance(1);
    }
    EXPECT_EQ(ending.result(), (SessionUsage {90, 1800}));
    ASSERT_EQ(calls, 3);
    // The id is one path segment, whatever it holds.
    EXPECT_EQ(server.requests().at(0).path, "/api/v1/sessions/s%2F1/end");
    // Index 2 is the last attempt: a retry repeats the reason in its body.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().at(2).body).object(),
        (QJsonObject {{"reason", "manual"}}));
}

TEST_F(SessionReplyTest, EndGivesUpAfterThreeAttemptsWithTheLastError)
{
    int calls = 0;
    server.setScript([&calls](const ScriptedHttpServer::Request&) {
        ++calls;
        // The attempts get 501, 502 and 503 in turn, so the 503 expected below can only come from
        // the third. It also shows that the last error is reported, not the first.
        return ScriptedHttpServer::reply(500 + calls, R"({"message": "down"})");
    });
    StartedTask<SessionUsage> ending(SessionRepository(api).end("kicked", "s-1"));
    for (const qint64 waitMs : {500, 1000}) {
        ASSERT_TRUE(waitUntil([&] { return clock.msUntilNextTimer() == waitMs; }));
        clock.advance(waitMs);
    }
    try {
        ending.result();
        ADD_FAILURE() << "no error";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.statusCode, 503);
    }
    EXPECT_EQ(calls, 3);
}
