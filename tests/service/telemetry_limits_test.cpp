// Who may post telemetry to the service, how often, and how much of it is kept.

#include "service/store/service_store.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Posted unchanged wherever a valid report is needed, so a status other than 201 comes from the
// headers or from the limits and not from the body.
const QByteArray errorReport
    = R"({"error_code":"x-1","message":"m","platform":"linux","app_version":"1.0.0",)"
      R"("client_ts":"2024-05-01T10:00:00.000Z"})";

// Names go into the JSON without escaping, so a quote or a backslash in one would break the body.
// With no names the result is {"events":[]}.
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
    // `databasePath` empty: in memory. Loopback addresses past 127.0.0.1 are devices on the
    // network when `devices` is set.
    explicit TelemetryService(service::TelemetryLimits limits = {}, bool devices = false,
        const QString& databasePath = {})
        : fixture(optionsWith(clock, limits, devices, databasePath))
    { }

    // Static because it runs while `fixture` is still being initialised. It stores the address of
    // `clock`, so the clock must outlive the service.
    static service::LocalServiceOptions optionsWith(FakeClock& clock,
        service::TelemetryLimits limits, bool devices, const QString& databasePath)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.telemetry = limits;
        options.databasePath = databasePath;
        if (devices) {
            options.connectionSourceOf = deviceSourceOf;
            // What devices may store is measured here, not what they may upload or have the
            // service do.
            options.deviceUploads
                = {.bytesPerSourcePerMinute = 1LL << 40, .bytesInAllPerMinute = 1LL << 40};
            options.deviceWork.anonymousBurst = std::chrono::hours(1);
            options.deviceWork.sourceShare = 1;
        }
        return options;
    }

    // `headers` replaces the default list as a whole: a caller that passes an empty list sends no
    // JSON content type either. The default carries no token, so the post is anonymous.
    HttpResult post(const char* path, const QByteArray& body, HttpHeaders headers = jsonHeaders())
    {
        return runTask(sendHttp(network, "POST", fixture.url(path), body, std::move(headers)));
    }

    // Reads through the service's own store rather than over HTTP, so looking adds no request to
    // the log. Values come as text, so ids are compared as strings.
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
        return sendFrom(source, "POST", path, body);
    }

    // Takes the first status of a one-request exchange. An empty list becomes 0, and a source
    // address that could not be bound gives -1; neither equals a status the tests expect.
    int sendFrom(const QString& source, const char* method, const char* path,
        const QByteArray& body = {}, const QByteArray& userAgent = "a device")
    {
        return exchangeFrom(source, {requestText(method, path, body, userAgent)}).value(0);
    }

    // Content-Length is written for an empty body too, and no Connection header is sent, so under
    // HTTP/1.1 the connection stays open for the next request of the exchange.
    static QByteArray requestText(const char* method, const QByteArray& path,
        const QByteArray& body = {}, const QByteArray& userAgent = "a device")
    {
        return QByteArray(method) + ' ' + path
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "User-Agent: "
            + userAgent + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
            + body;
    }

    // Requests sent one after the other on one connection from `source`; the status of each
    // reply that came.
    QList<int> exchangeFrom(const QString& source, const QByteArrayList& requests)
    {
        QTcpSocket socket;
        // Binding before connecting makes `source` the peer address that the service sees.
        if (!socket.bind(QHostAddress(source)))
            return {-1};
        socket.connectToHost(QHostAddress::LocalHost, fixture.localService().port());
        QList<int> statuses;
        QByteArray reply;
        qsizetype end = -1;
        // The end of the first whole reply in `reply` (head and the body it announces), or -1.
        const auto replyEnd = [&] {
            const qsizetype headEnd = reply.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return qsizetype(-1);
            const QByteArray head = reply.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // 15 is the length of "content-length:". `head` stops before the blank line, so when
            // this header is the last one no line end is found and the length passed to mid() is
            // negative, which takes the rest. Without the header the body counts as empty. A head
            // of 100 bytes announcing 20 gives an end of 100 + 4 + 20 = 124.
            const qsizetype length = at < 0
                ? 0
                : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            return reply.size() >= headEnd + 4 + length ? headEnd + 4 + length : qsizetype(-1);
        };
        // Context of the connections below. Declared after `socket`, `reply` and `replyEnd`, it is
        // destroyed before them, so a signal sent while the socket closes cannot run a lambda on
        // locals that are gone.
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
            reply += socket.readAll();
            if ((end = replyEnd()) >= 0)
                loop.quit();
        });
        // A connection closed by the service ends the wait with `end` still -1, so the remaining
        // requests are not sent and the list comes back shorter than `requests`.
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        for (const QByteArray& request : requests) {
            // The first write comes while the connection is still being made; the socket buffers
            // it and sends it once connected.
            socket.write(request);
            if ((end = replyEnd()) < 0 && socket.state() != QAbstractSocket::UnconnectedState) {
                // Real time, not the fake clock: five seconds for each reply, started anew for
                // each request.
                timeout.start(5000);
                loop.exec();
            }
            if (end < 0)
                break;
            // "HTTP/1.1 201 Created" splits into three parts, of which the second is the status. A
            // line with fewer than two parts counts as 0.
            const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
            statuses.append(statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0);
            // Drops just the reply that was counted; bytes after it already belong to the next
            // one.
            reply.remove(0, end);
            end = -1;
        }
        return statuses;
    }

    qint64 number(const QString& sql)
    {
        return fixture.localService().store().database().queryValue(sql).toLongLong();
    }

    // Declared before `fixture`, whose options hold its address: members are built in this order
    // and destroyed in reverse.
    FakeClock clock;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

TEST(TelemetryLimits, OnlyTheProgramAndTheServicesOwnPagesMayPost)
{
    TelemetryService service;
    // The port is known once the service runs, and an origin counts as the service's own only with
    // that port, so the table is built here.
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
    // `stored` grows by one for each case that expects 201, so the row count shows both that
    // accepted reports are kept and that refused ones leave nothing. A foreign origin is judged
    // before the type: the text post from a web page gets 403, not 415.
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
    // The two stored posts and the malformed one used up the three, so this valid batch is
    // refused. The clock has not moved since the first post, hence the full 60 seconds in
    // Retry-After.
    const HttpResult refused = service.post("/api/v1/client-events", eventBatch({"b"}));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "60");
    // Both routes draw on one count: this one has taken a single report so far and refuses as
    // well.
    EXPECT_EQ(service.post("/api/v1/client-errors", errorReport).status, 429);

    // A signed-in user is not counted.
    EXPECT_EQ(
        service
            .post("/api/v1/client-events", eventBatch({"c"}), jsonHeaders(service.fixture.token()))
            .status,
        201);

    // One millisecond short of the minute is still refused. At 60,000 a post is accepted, although
    // others were refused in between: a refusal does not prolong the wait.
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
    // Of the four accepted posts, the first and the third were error reports.
    EXPECT_EQ(service.column("SELECT id FROM client_errors").size(), 2);
}

TEST(TelemetryLimits, OnlyTheNewestEventsAndReportsAreKept)
{
    TelemetryService service({.storedEvents = 3, .storedErrorReports = 2});
    const HttpHeaders signedIn = jsonHeaders(service.fixture.token());
    // The last batch alone is larger than the limit of three, so trimming must also reach into the
    // batch being stored: e6 goes although it came with e7 to e9.
    for (const QList<QByteArray>& batch :
        QList<QList<QByteArray>> {{"e1", "e2"}, {"e3"}, {"e4", "e5"}, {"e6", "e7", "e8", "e9"}}) {
        EXPECT_EQ(service.post("/api/v1/client-events", eventBatch(batch), signedIn).status, 201);
    }
    EXPECT_EQ(service.column("SELECT name FROM client_events ORDER BY id"),
        QStringList({"e7", "e8", "e9"}));

    QStringList reportIds;
    // Ids are taken from the replies, so the comparison also shows that the id answered is the id
    // stored. Of four, mid(2) leaves the last two.
    for (int i = 0; i < 4; ++i) {
        reportIds.append(QString::number(
            service.post("/api/v1/client-errors", errorReport, signedIn).json()["id"].toInteger()));
    }
    EXPECT_EQ(service.column("SELECT id FROM client_errors ORDER BY id"), reportIds.mid(2));
}

// `count` events named "<prefix>-<n>", each with `metadataBytes` of metadata.
QByteArray bulkyBatch(const QByteArray& prefix, int first, int count, int metadataBytes)
{
    QByteArrayList events;
    // Callers pass post * 10 with a count of 10, which numbers records without gaps across posts:
    // post 31 holds 310 to 319.
    for (int i = first; i < first + count; ++i) {
        events.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c","name":")"
            + prefix + '-' + QByteArray::number(i) + R"(","metadata":{"x":")"
            + QByteArray(metadataBytes, 'x') + R"("}})");
    }
    return R"({"events":[)" + events.join(',') + "]}";
}

// What the uploaded records of names starting with `prefix` hold, in bytes of their texts.
QString uploadedBytes(const QString& prefix)
{
    // The dash after the prefix keeps "d2" from matching "d20-0". SQLite's length() counts
    // characters of a text, which equal bytes here because the names and metadata are ASCII.
    // COALESCE turns the NULL sum of no rows into 0.
    return QStringLiteral(
        "SELECT COALESCE(SUM(length(metadata) + length(name) + length(category)), "
        "0) FROM client_events WHERE name LIKE '%1-%'")
        .arg(prefix);
}

TEST(TelemetryLimits, WhatDevicesWithoutAnAccountStoreIsHeldPerSourceAndInAll)
{
    service::TelemetryLimits limits;
    // Set far above the number of posts made here, so that the byte shares decide what is kept and
    // no post is answered with 429.
    limits.anonymousPostsPerMinute = 100000;
    limits.sharedLog = {.bytesPerSource = 64 * 1024, .bytesInAll = 160 * 1024};
    limits.sharedErrorReportBytesPerSource = 32 * 1024;
    limits.sharedErrorReportBytesInAll = 80 * 1024;
    TelemetryService service(limits, true);
    const HttpHeaders signedIn = jsonHeaders(service.fixture.token());
    ASSERT_EQ(
        service.post("/api/v1/client-events", bulkyBatch("mine", 0, 20, 2000), signedIn).status,
        201);

    // One device posts twenty times its share; only its newest records stay.
    QByteArrayList posts;
    // 32 posts of ten records with 4000 bytes each are 1,280,000 bytes against a share of 65,536.
    // The lower bound below leaves room for trimming under the share, yet fails if the device's
    // records were all dropped.
    for (int post = 0; post < 32; ++post)
        posts.append(TelemetryService::requestText(
            "POST", "/api/v1/client-events", bulkyBatch("d2", post * 10, 10, 4000)));
    ASSERT_EQ(service.exchangeFrom("127.0.0.2", posts), QList<int>(32, 201));
    EXPECT_LE(service.number(uploadedBytes("d2")), 64 * 1024);
    EXPECT_GE(service.number(uploadedBytes("d2")), 32 * 1024);
    EXPECT_EQ(service.number("SELECT COUNT(*) FROM client_events WHERE name = 'd2-319'"), 1);
    EXPECT_EQ(service.number("SELECT COUNT(*) FROM client_events WHERE name = 'd2-0'"), 0);

    // Five more devices: all of them together keep to the whole share, the oldest going first.
    for (int device = 3; device <= 7; ++device) {
        // Each device sends 8 * 40,000 = 320,000 bytes, well past its own share. Six full shares
        // would be 384 KB, so the 160 KB for all is what pushes older devices out.
        const QByteArray prefix = "d" + QByteArray::number(device);
        QByteArrayList posts;
        for (int post = 0; post < 8; ++post)
            posts.append(TelemetryService::requestText(
                "POST", "/api/v1/client-events", bulkyBatch(prefix, post * 10, 10, 4000)));
        ASSERT_EQ(service.exchangeFrom(QStringLiteral("127.0.0.%1").arg(device), posts),
            QList<int>(8, 201));
        EXPECT_LE(service.number(uploadedBytes(QString::fromLatin1(prefix))), 64 * 1024);
    }
    qint64 all = 0;
    for (const char* prefix : {"d2", "d3", "d4", "d5", "d6", "d7"})
        all += service.number(uploadedBytes(QString::fromLatin1(prefix)));
    EXPECT_LE(all, 160 * 1024);
    EXPECT_EQ(service.number(uploadedBytes("d2")), 0) << "the oldest device's records went first";
    EXPECT_GT(service.number(uploadedBytes("d7")), 32 * 1024);
    // The signed-in user's records are not theirs to push out.
    EXPECT_EQ(service.number("SELECT COUNT(*) FROM client_events WHERE name LIKE 'mine-%'"), 20);

    // Answered requests of a device that keeps asking: its share holds them too.
    ASSERT_EQ(service.exchangeFrom("127.0.0.8",
                  QByteArrayList(1000,
                      TelemetryService::requestText(
                          "GET", "/api/v1/user", {}, "device-8 " + QByteArray(400, 'u')))),
        QList<int>(1000, 401));
    // Requests without a token are answered 401 and logged with their user agent, which picks out
    // this device's rows. A thousand agents of 409 characters come to about 409,000 bytes, over
    // six times the share.
    EXPECT_LE(service.number("SELECT SUM(length(metadata) + length(user_agent) + length(name)) "
                             "FROM client_events WHERE user_agent LIKE 'device-8 %'"),
        64 * 1024);

    // Error reports: the same within their own shares.
    for (int device = 2; device <= 5; ++device) {
        for (int i = 0; i < 20; ++i) {
            // `context` names the device so that the sums can be told apart. Twenty messages of
            // 4000 bytes are 80,000 against 32 KB for one source, and four full shares of 128 KB
            // exceed the 80 KB for all.
            const QByteArray report = R"({"error_code":"x-1","message":")" + QByteArray(4000, 'm')
                + R"(","platform":"linux","app_version":"1.0.0","client_ts":"2024-05-01T10:00:00.000Z",)"
                + R"("context":"d)" + QByteArray::number(device) + R"("})";
            ASSERT_EQ(service.postFrom(QStringLiteral("127.0.0.%1").arg(device),
                          "/api/v1/client-errors", report),
                201);
        }
        EXPECT_LE(service.number(QStringLiteral("SELECT COALESCE(SUM(length(message)), 0) FROM "
                                                "client_errors WHERE context = 'd%1'")
                                     .arg(device)),
            32 * 1024);
    }
    EXPECT_LE(service.number("SELECT SUM(length(message)) FROM client_errors"), 80 * 1024);
}

TEST(TelemetryLimits, TheFileGivesBackTheSpaceOfRecordsThatWent)
{
    // Declared before the service, so the folder is removed after the service has closed its
    // database.
    QTemporaryDir folder;
    const QString path = folder.filePath("service.sqlite");
    {
        // A file from before, made without giving space back, and grown once.
        SqlConnection db = SqlConnection::openPrivate(path);
        // 2000 blobs of 4096 bytes take about 8 MB. Deleting them leaves their pages free inside
        // the file, which does not shrink by itself.
        db.executeScript(
            "CREATE TABLE filler (data BLOB); "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO filler SELECT zeroblob(4096) FROM n;");
        db.executeScript("DELETE FROM filler");
    }
    // Guards the premise: had the file already shrunk, the check after the service opens it would
    // prove nothing.
    ASSERT_GT(QFileInfo(path).size(), 6'000'000);

    service::TelemetryLimits limits;
    limits.anonymousPostsPerMinute = 100000;
    limits.sharedLog = {.bytesPerSource = 256 * 1024, .bytesInAll = 1024 * 1024};
    TelemetryService service(limits, true, path);
    // The checkpoint moves what the write-ahead log holds into the database file and empties the
    // log; without it the size could lag behind the records.
    const auto fileBytes = [&] {
        service.number("PRAGMA wal_checkpoint(TRUNCATE)");
        return QFileInfo(path).size();
    };
    EXPECT_LT(fileBytes(), 2'000'000) << "the old file's free pages are given back";

    // Forty devices post ten times what all of them may keep.
    for (int post = 0; post < 8; ++post) {
        // 8 rounds of 40 devices at 40,000 bytes make 12.8 MB, against 1 MB kept. The file's bound
        // of 4 MB leaves room for what it holds besides metadata, but not for pages of departed
        // records piling up.
        for (int device = 2; device < 42; ++device)
            ASSERT_EQ(
                service.postFrom(QStringLiteral("127.0.0.%1").arg(device), "/api/v1/client-events",
                    bulkyBatch("d" + QByteArray::number(device), post * 10, 10, 4000)),
                201);
    }
    EXPECT_LT(fileBytes(), 4'000'000);
    EXPECT_LE(service.number("SELECT SUM(length(metadata)) FROM client_events"), 1024 * 1024);
}

} // namespace
