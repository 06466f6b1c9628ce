// Who may post telemetry to the service, how often, and how much of it is kept.

#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QByteArray errorReport
    = R"({"error_code":"x-1","message":"m","platform":"linux","app_version":"1.0.0",)"
      R"("client_ts":"2024-05-01T10:00:00.000Z"})";

QByteArray eventBatch(const QList<QByteArray>& names)
{
    QByteArrayList events;
    for (const QByteArray& name : names) {
        events.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c","name":")"
            + name + R"("})");
    }
    return R"({"events":[)" + events.join(',') + "]}";
}

struct TelemetryService {
    explicit TelemetryService(service::TelemetryLimits limits = {})
        : fixture(optionsWith(clock, limits))
    { }

    static service::LocalServiceOptions optionsWith(
        FakeClock& clock, service::TelemetryLimits limits)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.telemetry = limits;
        return options;
    }

    HttpResult post(const char* path, const QByteArray& body, HttpHeaders headers = jsonHeaders())
    {
        return runTask(sendHttp(network, "POST", fixture.url(path), body, std::move(headers)));
    }

    QStringList column(const QString& sql)
    {
        QStringList values;
        auto rows = fixture.localService().store().database().statement(sql);
        while (rows.step())
            values.append(rows.columnText(0));
        return values;
    }

    // An anonymous post sent from `source`, one of the many addresses of loopback; the status
    // of the reply, 0 when none came.
    int postFrom(const QString& source, const char* path, const QByteArray& body)
    {
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(source)))
            return -1;
        socket.connectToHost(QHostAddress::LocalHost, fixture.localService().port());
        const QByteArray request = QByteArray("POST ") + path
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Connection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        socket.write(request);
        QByteArray reply;
        QTest::qWaitFor(
            [&] {
                reply += socket.readAll();
                return reply.contains("\r\n\r\n")
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
        return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
    }

    FakeClock clock;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

TEST(TelemetryLimits, OnlyTheProgramAndTheServicesOwnPagesMayPost)
{
    TelemetryService service;
    const QByteArray port = QByteArray::number(service.fixture.localService().port());
    const struct {
        const char* name;
        QByteArray origin; // empty: none sent, as the program sends none
        QByteArray contentType;
        int status;
    } cases[] = {
        {"the program", "", "application/json", 201},
        {"the service's own page", "http://127.0.0.1:" + port, "application/json", 201},
        {"its own page as localhost", "http://LOCALHOST:" + port, "application/json", 201},
        {"a web page as text", "https://pages.example", "text/plain;charset=UTF-8", 403},
        {"a web page as JSON", "https://pages.example", "application/json", 403},
        {"a page on another local port", "http://127.0.0.1:1", "application/json", 403},
        {"a sandboxed page", "null", "text/plain", 403},
        {"text without an origin", "", "text/plain", 415},
        {"a form", "", "application/x-www-form-urlencoded", 415},
        {"no type", "", "", 415},
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaders headers;
        if (!c.origin.isEmpty())
            headers.append({"Origin", c.origin});
        if (!c.contentType.isEmpty())
            headers.append({"Content-Type", c.contentType});
        EXPECT_EQ(service.post("/api/v1/client-errors", errorReport, headers).status, c.status);
        stored += c.status == 201;
        EXPECT_EQ(service.column("SELECT id FROM client_errors").size(), stored);
    }
}

TEST(TelemetryLimits, AnonymousPostsAreLimitedPerMinute)
{
    TelemetryService service({.anonymousPostsPerMinute = 3});
    EXPECT_EQ(service.post("/api/v1/client-errors", errorReport).status, 201);
    EXPECT_EQ(service.post("/api/v1/client-events", eventBatch({"a"})).status, 201);
    EXPECT_EQ(service.post("/api/v1/client-events", "{oops").status, 422); // counts too
    const HttpResult refused = service.post("/api/v1/client-events", eventBatch({"b"}));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "60");
    EXPECT_EQ(service.post("/api/v1/client-errors", errorReport).status, 429);

    // A signed-in user is not counted.
    EXPECT_EQ(
        service
            .post("/api/v1/client-events", eventBatch({"c"}), jsonHeaders(service.fixture.token()))
            .status,
        201);

    service.clock.advance(59'999);
    EXPECT_EQ(service.post("/api/v1/client-errors", errorReport).status, 429);
    service.clock.advance(1);
    EXPECT_EQ(service.post("/api/v1/client-errors", errorReport).status, 201);
    // The log holds the refused requests too; the uploaded records are the rest.
    EXPECT_EQ(service.column("SELECT name FROM client_events WHERE category != 'api_call' "
                             "ORDER BY id"),
        QStringList({"a", "c"}));
}

TEST(TelemetryLimits, EveryLoopbackAddressCountsAsOneSource)
{
    TelemetryService service({.anonymousPostsPerMinute = 4});
    const struct {
        const char* source;
        const char* path;
        int status;
    } posts[] = {
        {"127.0.0.1", "/api/v1/client-errors", 201},
        {"127.0.0.2", "/api/v1/client-events", 201},
        {"127.1.2.3", "/api/v1/client-errors", 201},
        {"127.255.255.254", "/api/v1/client-events", 201},
        {"127.0.0.5", "/api/v1/client-events", 429},
        {"127.9.9.9", "/api/v1/client-errors", 429},
        {"127.0.0.1", "/api/v1/client-errors", 429},
    };
    for (const auto& post : posts) {
        SCOPED_TRACE(post.source);
        const QByteArray body = QByteArrayView(post.path).endsWith("errors")
            ? errorReport
            : eventBatch({QByteArray(post.source)});
        EXPECT_EQ(service.postFrom(post.source, post.path, body), post.status);
    }
    EXPECT_EQ(service.column("SELECT id FROM client_errors").size(), 2);
}

TEST(TelemetryLimits, OnlyTheNewestEventsAndReportsAreKept)
{
    TelemetryService service({.storedEvents = 3, .storedErrorReports = 2});
    const HttpHeaders signedIn = jsonHeaders(service.fixture.token());
    for (const QList<QByteArray>& batch :
        QList<QList<QByteArray>> {{"e1", "e2"}, {"e3"}, {"e4", "e5"}, {"e6", "e7", "e8", "e9"}}) {
        EXPECT_EQ(service.post("/api/v1/client-events", eventBatch(batch), signedIn).status, 201);
    }
    EXPECT_EQ(service.column("SELECT name FROM client_events ORDER BY id"),
        QStringList({"e7", "e8", "e9"}));

    QStringList reportIds;
    for (int i = 0; i < 4; ++i) {
        reportIds.append(QString::number(
            service.post("/api/v1/client-errors", errorReport, signedIn).json()["id"].toInteger()));
    }
    EXPECT_EQ(service.column("SELECT id FROM client_errors ORDER BY id"), reportIds.mid(2));
}

} // namespace
