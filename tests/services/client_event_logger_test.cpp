/*
 * Checks the logger that queues client events in memory and uploads them to the service in batches
 * of up to 100. A flush takes what is queued at that moment and sends its batches one after
 * another; a batch that fails is lost, and the next still goes. The tests start flushes by hand,
 * by the timer, by the application's state, by disposal and before quitting, against a scripted
 * server and a fake clock. Most events carry a number, so the uploads show which events went and
 * in what order. The last test covers the provider, which turns failed API requests into events
 * through a hook on the client.
 */
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock_provider.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each member is built from the ones above it: the client needs the server's address and the
// clock, the logger needs the client and the clock. Keep this order.
struct ClientEventLoggerTest : ::testing::Test {
    ScriptedHttpServer server;
    FakeClock clock;
    ApiClient client {server.baseUrl(), clock};
    ClientEventLogger logger {client, clock};

    // Logs `count` events whose "n" runs up from `from`.
    void logNumbered(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            logger.log("network_signal", {{"n", i}}, "ndi_capture_slow");
    }

    // The "n" of every record of one upload, in the order sent.
    static QList<int> numbersIn(const ScriptedHttpServer::Request& request)
    {
        QList<int> numbers;
        const QJsonArray events
            = QJsonDocument::fromJson(request.body).object().value("events").toArray();
        // toInt() gives 0 where "n" is missing, so a record without a number would read as number
        // 0.
        for (const QJsonValue& event : events)
            numbers.append(event.toObject().value("metadata").toObject().value("n").toInt());
        return numbers;
    }

    // The second argument is a count, not an end: range(100, 50) is 100 to 149.
    static QList<int> range(int from, int count)
    {
        QList<int> numbers;
        for (int i = from; i < from + count; ++i)
            numbers.append(i);
        return numbers;
    }
};

} // namespace

TEST_F(ClientEventLoggerTest, RecordsKeepTheirMemberOrderAndOptionalParts)
{
    // The metadata names are deliberately out of alphabetical order, so sorting them would break
    // the match below. The empty "stack" must be kept.
    logger.log("client_error", {{"source", "zone"}, {"error", "bad"}, {"stack", ""}},
        "uncaught_exception", {.durationMs = 12, .sessionId = "s-1", .status = "error"});
    logger.log("network_signal", {{"ms", 40}}, "ndi_capture_baseline");
    const QList<OrderedJson> records = logger.queuedRecords();
    ASSERT_EQ(records.size(), 2);

    const QByteArray full = records[0].toJson();
    // Anchored at both ends, so it fixes the order of the members and lets no other member in.
    const QRegularExpression shape(QStringLiteral(
        R"(^\{"client_created_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","category":"client_error",)"
        R"("name":"uncaught_exception","session_id":"s-1","duration_ms":12,"status":"error",)"
        R"("metadata":\{"source":"zone","error":"bad","stack":""\}\}$)"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(full)).hasMatch()) << full.toStdString();

    // Parts that were not given are absent, not null. Order plays no role here, so a QJsonObject
    // will do.
    const QJsonObject bare = records[1].toJsonValue().toObject();
    EXPECT_FALSE(bare.contains("session_id"));
    EXPECT_FALSE(bare.contains("duration_ms"));
    EXPECT_FALSE(bare.contains("status"));
    EXPECT_EQ(bare.value("metadata").toObject(), QJsonObject({{"ms", 40}}));
}

TEST_F(ClientEventLoggerTest, KeepsTheNewest500AndIgnoresItsOwnEndpoint)
{
    // One more than the queue holds: 0 is dropped and 1 to 500 stay.
    logNumbered(0, 501);
    ASSERT_EQ(logger.queuedCount(), 500);
    EXPECT_EQ(logger.queuedRecords().first().toJsonValue()["metadata"]["n"].toInt(), 1);
    EXPECT_EQ(logger.queuedRecords().last().toJsonValue()["metadata"]["n"].toInt(), 500);

    // If a failed upload were logged as an event, each failure would queue something more to
    // upload.
    logger.log(
        "client_error", {{"endpoint", "/api/v1/client-events"}, {"method", "POST"}}, "http_5xx");
    logger.log("client_error", {{"endpoint", "/api/v1/client-events?x=1"}}, "http_5xx");
    EXPECT_EQ(logger.queuedRecords().last().toJsonValue()["metadata"]["endpoint"].toString(),
        "/api/v1/client-events?x=1"); // only the exact path is the logger's own
}

TEST_F(ClientEventLoggerTest, FlushSendsBatchesInOrderAndLosesOnlyAFailedOne)
{
    int uploads = 0;
    // Refuses the second upload and accepts the others.
    server.setScript([&](const ScriptedHttpServer::Request&) {
        return ++uploads == 2 ? ScriptedHttpServer::reply(500, "{}")
                              : ScriptedHttpServer::reply(201, "{}");
    });
    logNumbered(0, 250);
    // The flush takes the queue when it is called, not when it is awaited: event 1000 is logged
    // before runTask and still stays out of the last batch.
    auto flushing = logger.flush();
    logNumbered(1000, 1); // logged while the batches travel: waits for the next flush
    runTask(std::move(flushing));

    // Held by reference, so the counts further down include the uploads made later.
    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/v1/client-events");
        EXPECT_TRUE(r.body.startsWith(R"({"events":[{"client_created_at":")"))
            << r.body.left(60).toStdString();
    }
    // The 250 events travel as 100, 100 and 50. The third batch goes out although the second was
    // refused.
    EXPECT_EQ(numbersIn(requests[0]), range(0, 100));
    EXPECT_EQ(numbersIn(requests[1]), range(100, 100));
    EXPECT_EQ(numbersIn(requests[2]), range(200, 50));
    EXPECT_EQ(logger.queuedCount(), 1);

    runTask(logger.flush());
    ASSERT_EQ(requests.size(), 4); // the failed batch is not retried
    EXPECT_EQ(numbersIn(requests[3]), QList<int>({1000}));

    runTask(logger.flush()); // nothing queued: nothing sent
    EXPECT_EQ(requests.size(), 4);
}

TEST_F(ClientEventLoggerTest, ABatchThatTimesOutIsDroppedAfterFiveSeconds)
{
    int uploads = 0;
    // Only the first upload is left unanswered.
    server.setScript([&](const ScriptedHttpServer::Request&) {
        return ++uploads == 1 ? ScriptedHttpServer::stall() : ScriptedHttpServer::reply(201, "{}");
    });
    logNumbered(0, 150);
    StartedTask<> flushing(logger.flush());
    // The clock may move only once the first batch is on its way, so that the time counts against
    // that upload.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    clock.advance(ClientEventLogger::kUploadTimeout.count() - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(flushing.done());
    clock.advance(1);
    flushing.result();
    // The first 100 events are gone with the timed-out batch; the remaining 50 went out in the
    // same flush.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(numbersIn(server.requests()[1]), range(100, 50));
    EXPECT_EQ(logger.queuedCount(), 0);
}

TEST_F(ClientEventLoggerTest, LifecycleHiddenAndSuspendedFlushActiveAndInactiveDoNot)
{
    struct Case {
        const char* name;
        Qt::ApplicationState state;
        bool flushes;
    };
    const Case cases[] = {
        {"inactive", Qt::ApplicationInactive, false},
        {"active", Qt::ApplicationActive, false},
        {"hidden", Qt::ApplicationHidden, true},
        {"suspended", Qt::ApplicationSuspended, true},
    };
    for (const Case& c : cases) {
        logNumbered(0, 1);
        // Uploads of earlier cases stay in the server's list, so the new one is counted from here.
        const qsizetype sent = server.requests().size();
        // Emitted by hand in place of a real change by the platform.
        emit qGuiApp->applicationStateChanged(c.state);
        // Looked at before any event is processed: the queue has to be emptied within the signal
        // itself, while the upload arrives later.
        EXPECT_EQ(logger.queuedCount(), c.flushes ? 0 : 1) << c.name;
        if (c.flushes)
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == sent + 1; }))
                << c.name;
        else
            runTask(logger.flush());
    }
}

TEST_F(ClientEventLoggerTest, TheTimerFlushes)
{
    logNumbered(0, 3);
    // One millisecond before the interval ends nothing may have been sent.
    clock.advance(ClientEventLogger::kFlushInterval.count() - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(numbersIn(server.requests()[0]), range(0, 3));
    // A second round shows that the timer repeats.
    logNumbered(3, 1);
    clock.advance(ClientEventLogger::kFlushInterval);
    EXPECT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
}

TEST_F(ClientEventLoggerTest, DisposeSendsTheQueueOnceAndThenIgnoresEverything)
{
    logNumbered(0, 2);
    // The queue is empty as soon as dispose returns; its upload is still under way and is awaited
    // further down.
    logger.dispose();
    EXPECT_TRUE(logger.isDisposed());
    EXPECT_EQ(logger.queuedCount(), 0);
    // After disposal, logging, flushing and a change to hidden must all have no effect.
    logNumbered(5, 1);
    EXPECT_EQ(logger.queuedCount(), 0);
    runTask(logger.flush());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }));
    // Waits until no request is running before counting again, so that a second upload would have
    // had time to arrive.
    ASSERT_TRUE(waitForIdleNetwork(*client.network()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(numbersIn(server.requests()[0]), range(0, 2));
}

TEST_F(ClientEventLoggerTest, QuitFlushWaitsForTheUpload)
{
    logNumbered(0, 4);
    logger.flushBeforeQuit();
    // Checked without waiting, since nothing runs the event loop between the call and this line.
    ASSERT_EQ(server.requests().size(), 1); // already at the service when it returns
    EXPECT_EQ(numbersIn(server.requests()[0]), range(0, 4));
}

TEST(ClientEventLoggerProvider, InstallsTheFailureHookAndRemovesItOnDispose)
{
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::stall());
    ProviderContainer container;
    // The clock and the client are replaced before either is read, so the client gets the scripted
    // server's address and a clock the test can move.
    FakeClock& clock = useFakeClock(container);
    container.overrideWith(apiClientProvider, [&](Ref& ref) {
        return std::make_unique<ApiClient>(server.baseUrl(), ref.read(clockProvider));
    });
    ApiClient& client = container.read(apiClientProvider);
    client.setToken(QStringLiteral("secret-token-value"));
    EXPECT_FALSE(client.hasFailureHook());

    ClientEventLogger& logger = container.read(clientEventLoggerProvider);
    EXPECT_TRUE(client.hasFailureHook());

    // The server never answers, so this request ends by the client's own timeout, and the record's
    // duration is the time the fake clock was moved.
    StartedTask<QJsonObject> stalled(client.put("/api/v1/user/preferences", {}));
    clock.advance(ApiClient::kDefaultTimeout);
    EXPECT_THROW(stalled.result(), TransportException);
    server.answerAlways(ScriptedHttpServer::reply(502, "<html/>", "text/html"));
    EXPECT_THROW(runTask(client.get("/api/v1/notes?page=2")), ApiException);
    // This failure still reaches the caller, but it concerns the logger's own endpoint: three
    // requests fail and two records are queued.
    server.answerAlways(ScriptedHttpServer::reply(500, "{}"));
    EXPECT_THROW(runTask(client.post("/api/v1/client-events", {})), ApiException);

    const QList<OrderedJson> records = logger.queuedRecords();
    ASSERT_EQ(records.size(), 2);
    const QByteArray timeout = records[0].toJson();
    EXPECT_TRUE(
        timeout.contains(R"("category":"client_error","name":"http_timeout","duration_ms":15000,)"
                         R"("status":"timeout","metadata":{"endpoint":"/api/v1/user/preferences",)"
                         R"("method":"PUT","timeout_ms":15000}})"))
        << timeout.toStdString();
    // A 502 is filed under the common name "http_5xx", with the exact status in the metadata. The
    // endpoint keeps its query.
    const QByteArray fiveHundred = records[1].toJson();
    EXPECT_TRUE(fiveHundred.contains(R"("name":"http_5xx",)")) << fiveHundred.toStdString();
    EXPECT_TRUE(
        fiveHundred.contains(R"("status":"error","metadata":{"endpoint":"/api/v1/notes?page=2",)"
                             R"("method":"GET","http_status":502}})"))
        << fiveHundred.toStdString();
    // The client holds this token while the requests fail, and it must not get into what is logged
    // about them.
    for (const OrderedJson& record : records)
        EXPECT_FALSE(record.toJson().contains("secret-token-value"));

    server.answerAlways(ScriptedHttpServer::reply(201, "{}"));
    const qsizetype sent = server.requests().size();
    // Dropping the provider takes the hook off the client and disposes the logger, which sends the
    // two records still queued as one upload.
    container.invalidate(clientEventLoggerProvider);
    EXPECT_FALSE(client.hasFailureHook());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == sent + 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body)["events"].toArray().size(), 2);
}
