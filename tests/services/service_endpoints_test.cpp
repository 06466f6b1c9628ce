// The program's reports, records and update check against the local service over real HTTP.

#include "core/config/app_settings.h"
#include "core/services/api_client.h"
#include "core/services/app_error_handler.h"
#include "core/services/client_event_logger.h"
#include "platform/updates/appcast_updater.h"
#include "service/store/service_store.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture for tests that reach the local service through raw requests or through the program's own
// clients. What arrived is then read straight from the service's database, so a test doesn't rest
// on the reply alone.
struct ServiceEndpointsTest : LocalServiceTest {
    QNetworkAccessManager network;
    AppErrorHandler::State handlerState;

    // The error handler is handed no address in these tests, so this setting must be written
    // before the first report. QSettings outlives the test; without TearDown a later one would
    // inherit the address of this test's service.
    void SetUp() override { QSettings().setValue(AppSettings::kApiBaseUrlKey, baseUrl()); }
    void TearDown() override { QSettings().remove(AppSettings::kApiBaseUrlKey); }

    // Rows of the table; of the event log, the uploaded records (the requests are logged too).
    qint64 count(const QString& table)
    {
        const QString filter = table == "client_events"
            ? QStringLiteral(" WHERE category != 'api_call'")
            : QString();
        auto row
            = localService().store().database().statement("SELECT COUNT(*) FROM " + table + filter);
        // COUNT(*) yields a row even for an empty table, so -1 can only mean that the statement
        // gave none, and it matches no count a test expects.
        return row.step() ? row.columnInt64(0) : -1;
    }

    HttpResult post(const QString& path, const QByteArray& body)
    {
        return runTask(sendHttp(network, "POST", url(path), body, jsonHeaders()));
    }
};

// A record the service accepts as it stands. Tests splice it into an events array, either to show
// that a body built this way is valid or to put a good record ahead of a bad one.
const QByteArray goodEvent
    = R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"client_error","name":"http_5xx","metadata":{}})";

} // namespace

TEST_F(ServiceEndpointsTest, ApiClientDecodesTheServicesRepliesAndReportsNoClientError)
{
    ApiClient client(baseUrl());
    QList<ApiFailure> failures;
    // Listens from before the first request, so the empty list checked at the end covers the 401
    // and the 422 as well: a refusal the service answers is thrown to the caller but not reported
    // as a failure.
    client.setOnFailure([&](const ApiFailure& f) { failures.append(f); });

    try {
        runTask(client.get("/api/v1/user"));
        ADD_FAILURE() << "no ApiException without a token";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.statusCode, 401);
        EXPECT_EQ(e.message, "Unauthenticated.");
        EXPECT_EQ(e.body, QJsonObject({{"message", "Unauthenticated."}}));
    }
    try {
        // The client still has no token, yet the answer is 422 and not 401: this endpoint judges
        // the body of a sender who hasn't signed in. The number 3 stands where a list belongs, so
        // the errors are keyed by events.
        runTask(client.post("/api/v1/client-events", QJsonObject {{"events", 3}}));
        ADD_FAILURE() << "no ApiException for a malformed batch";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.statusCode, 422);
        EXPECT_TRUE(e.body.toObject().value("errors").toObject().contains("events"));
    }
    client.setToken(token());
    const QJsonObject user = runTask(client.get("/api/v1/user"));
    EXPECT_EQ(user.value("user").toObject().value("email"), "local@orlinde.local");
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ServiceEndpointsTest, ErrorReportsAreStoredWithTheirSender)
{
    // The version is application-wide state that ends up in the report's app_version. It is
    // cleared right after the last report, ahead of the assertions, since a failed ASSERT leaves
    // the test at once.
    QCoreApplication::setApplicationVersion("3.1.0+9");
    AppErrorHandler::bootstrap();
    // This report goes out before a token is set and is stored with a null user_id; the second,
    // sent after setToken, carries the user's id. Both are awaited, so the rows exist when they
    // are read.
    runTask(AppErrorHandler::reportAndWait("bibles-001",
        ReportedError(ApiException(500, "Server Error.", QJsonObject {})), "loading versions"));
    AppErrorHandler::setToken(token());
    runTask(AppErrorHandler::reportAndWait("auth-004", ReportedError("refresh failed"), ""));
    QCoreApplication::setApplicationVersion({});

    auto rows = localService().store().database().statement(
        "SELECT user_id, error_code, message, platform, app_version, client_ts, context FROM "
        "client_errors ORDER BY id");
    ASSERT_TRUE(rows.step());
    EXPECT_TRUE(rows.isNull(0));
    EXPECT_EQ(rows.columnText(1), "bibles-001");
    EXPECT_EQ(rows.columnText(2), "ApiException(500): Server Error. | body={}");
    EXPECT_EQ(rows.columnText(3), "linux");
    EXPECT_EQ(rows.columnText(4), "3.1.0+9");
    EXPECT_TRUE(rows.columnText(5).endsWith("Z"));
    EXPECT_EQ(rows.columnText(6), "loading versions");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnInt64(0), user().id);
    EXPECT_EQ(rows.columnText(1), "auth-004");
    EXPECT_TRUE(rows.isNull(6)); // no context was given
    EXPECT_FALSE(rows.step());
}

TEST_F(ServiceEndpointsTest, TelemetryBatchesAreStoredWhole)
{
    ApiClient client(baseUrl());
    client.setToken(token());
    ClientEventLogger logger(client);
    // With the one below this makes 251 records. The service refuses 101 events in one request, so
    // they can't arrive in a single batch; at 100 each they take at least three.
    for (int i = 0; i < 250; ++i)
        logger.log("network_signal", {{"n", i}}, "ndi_capture_slow", {.durationMs = i});
    logger.log("client_error", {{"endpoint", "/api/v1/x"}, {"method", "GET"}, {"timeout_ms", 5000}},
        "http_timeout", {.durationMs = 5000, .sessionId = "s-9", .status = "timeout"});
    runTask(logger.flush());
    EXPECT_EQ(count("client_events"), 251);

    auto row = localService().store().database().statement(
        "SELECT user_id, category, name, session_id, duration_ms, status, metadata FROM "
        "client_events "
        "WHERE name = 'http_timeout'");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.columnInt64(0), user().id);
    EXPECT_EQ(row.columnText(1), "client_error");
    EXPECT_EQ(row.columnText(3), "s-9");
    EXPECT_EQ(row.columnInt64(4), 5000);
    EXPECT_EQ(row.columnText(5), "timeout");
    // Compared as parsed objects, because the order of keys and the spacing of the stored text
    // carry no meaning.
    EXPECT_EQ(QJsonDocument::fromJson(row.columnText(6).toUtf8()).object(),
        QJsonObject({{"endpoint", "/api/v1/x"}, {"method", "GET"}, {"timeout_ms", 5000}}));
}

TEST_F(ServiceEndpointsTest, MalformedBodiesAre422AndStoreNothing)
{
    // Valid as it stands. Some cases below spoil a copy by replacing one part, and replacing the
    // brace works because the text holds just one.
    const QByteArray report
        = R"({"error_code":"ws-001","message":"m","platform":"linux","app_version":"1+","client_ts":"2024-05-01T10:00:00.000Z"})";
    // field is the key expected under errors: body when the whole body is unusable, otherwise a
    // field name or a dotted path with the record's index from zero, so events.1.name is the name
    // of the second record.
    struct Case {
        const char* name;
        const char* path;
        QByteArray body;
        const char* field;
    };
    const Case cases[] = {
        {"events: not json", "/api/v1/client-events", "{oops", "body"},
        {"events: an array body", "/api/v1/client-events", "[]", "body"},
        {"events: missing", "/api/v1/client-events", "{}", "events"},
        {"events: empty", "/api/v1/client-events", R"({"events":[]})", "events"},
        {"events: not a list", "/api/v1/client-events", R"({"events":{"a":1}})", "events"},
        {"events: no name", "/api/v1/client-events",
            R"({"events":[)" + goodEvent
                + R"(,{"client_created_at":"2024-05-01T10:00:00Z","category":"c"}]})",
            "events.1.name"},
        {"events: bad time", "/api/v1/client-events",
            R"({"events":[{"client_created_at":"yesterday","category":"c","name":"n"}]})",
            "events.0.client_created_at"},
        {"events: fractional duration", "/api/v1/client-events",
            R"({"events":[{"client_created_at":"2024-05-01T10:00:00Z","category":"c","name":"n","duration_ms":1.5}]})",
            "events.0.duration_ms"},
        {"events: metadata not an object", "/api/v1/client-events",
            R"({"events":[{"client_created_at":"2024-05-01T10:00:00Z","category":"c","name":"n","metadata":[1]}]})",
            "events.0.metadata"},
        {"events: a record that is not an object", "/api/v1/client-events", R"({"events":[7]})",
            "events.0"},
        {"events: metadata too large", "/api/v1/client-events",
            R"({"events":[{"client_created_at":"2024-05-01T10:00:00Z","category":"c","name":"n","metadata":{"x":")"
                + QByteArray(17 * 1024, 'x') + R"("}}]})",
            "events.0.metadata"},
        {"errors: empty body", "/api/v1/client-errors", "", "body"},
        {"errors: no code", "/api/v1/client-errors",
            R"({"message":"m","platform":"linux","app_version":"1","client_ts":"2024-05-01T10:00:00Z"})",
            "error_code"},
        {"errors: context not text", "/api/v1/client-errors",
            QByteArray(report).replace("}", R"(,"context":5})"), "context"},
        {"errors: bad time", "/api/v1/client-errors",
            QByteArray(report).replace("2024-05-01T10:00:00.000Z", "soon"), "client_ts"},
    };
    for (const Case& c : cases) {
        const HttpResult result = post(c.path, c.body);
        EXPECT_EQ(result.status, 422) << c.name;
        EXPECT_FALSE(result.json().value("message").toString().isEmpty()) << c.name;
        EXPECT_TRUE(result.json().value("errors").toObject().contains(c.field))
            << c.name << ": " << result.body.toStdString();
    }
    // Each record is valid and a comma goes before all but the first, so only the number of
    // records, 101, can be what is refused.
    QByteArray tooMany = R"({"events":[)";
    for (int i = 0; i < 101; ++i)
        tooMany += (i ? "," : "") + goodEvent;
    EXPECT_EQ(post("/api/v1/client-events", tooMany + "]}").status, 422);
    // Holds for the batch with a good first record and a nameless second too: one bad record keeps
    // the whole batch out.
    EXPECT_EQ(count("client_events"), 0);
    EXPECT_EQ(count("client_errors"), 0);

    // The control: the same report and record, unspoiled, are accepted and stored, so the refusals
    // above came from what each case changed.
    EXPECT_EQ(post("/api/v1/client-errors", report).status, 201);
    EXPECT_EQ(post("/api/v1/client-events", R"({"events":[)" + goodEvent + "]}").status, 201);
    EXPECT_EQ(count("client_errors"), 1);
    EXPECT_EQ(count("client_events"), 1);
}

TEST_F(ServiceEndpointsTest, TheLocalFeedOffersTheBuiltVersion)
{
    const HttpResult result = runTask(sendHttp(network, "GET", url("/updates/appcast.xml")));
    ASSERT_EQ(result.status, 200);
    EXPECT_TRUE(result.header("Content-Type").startsWith("application/rss+xml"));
    const Appcast appcast = parseAppcast(result.body);
    ASSERT_EQ(appcast.items.size(), 1);
    const AppcastItem& release = appcast.items[0];
    ASSERT_TRUE(release.version.has_value());
    EXPECT_EQ(release.os, "linux");
    EXPECT_TRUE(release.fileUrl->startsWith(baseUrl() + "/updates/"))
        << release.fileUrl->toStdString();

    struct Case {
        QString running;
        UpdaterEventKind outcome;
    };
    // Running the offered version itself gives no update, while 0.0.1 sorts below it and does.
    const Case cases[] = {
        {*release.version, UpdaterEventKind::updateNotAvailable},
        {"0.0.1", UpdaterEventKind::updateAvailable},
    };
    for (const Case& c : cases) {
        AppcastUpdater updater(c.running, "linux");
        QList<UpdaterEventKind> kinds;
        // Connected before the check starts, so the list holds its events from the first one on;
        // comparing the whole list also rules out extra events.
        QObject::connect(&updater, &AppcastUpdater::eventRaised, &updater,
            [&](const UpdaterEvent& event) { kinds.append(event.kind); });
        updater.setFeedUrl(baseUrl() + "/updates/appcast.xml");
        runTask(updater.checkNow());
        EXPECT_EQ(kinds, QList<UpdaterEventKind>({UpdaterEventKind::checkingForUpdate, c.outcome}))
            << c.running.toStdString();
    }
}
