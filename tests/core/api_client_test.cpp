/*
 * Runs ApiClient against a scripted local HTTP server and checks how replies, errors and timeouts
 * reach the caller and the failure hook. A reply that arrives whole becomes JSON or an exception
 * about its content, while a connection that breaks or takes too long becomes a
 * TransportException. Time comes from a FakeClock, so a timeout passes when a test advances it and
 * not by waiting. The hook fills a list beside the returned tasks, which lets a test compare what
 * was thrown with what was reported. Further tests cover the end of a client with open requests,
 * the provider's single instance and the encoding done by ApiPath.
 */
#include "core/services/api_client.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

using Answer = ScriptedHttpServer::Answer;

// Server and clock are declared before the client, whose initializer uses both. The failures list
// collects over a whole test, so loops that count reports clear it for each case.
struct ApiClientTest : ::testing::Test {
    ScriptedHttpServer server;
    FakeClock clock;
    ApiClient client {server.baseUrl(), clock};
    QList<ApiFailure> failures;

    void SetUp() override
    {
        client.setOnFailure([this](const ApiFailure& f) { failures.append(f); });
    }

    // Runs the request and hands back the ApiException it raised, failing when none came.
    template<typename T> ApiException expectApiException(QCoro::Task<T>&& task)
    {
        try {
            runTask(std::move(task));
        } catch (const ApiException& e) {
            return e;
        }
        ADD_FAILURE() << "no ApiException";
        // ADD_FAILURE does not leave the function, so something must be returned. Status 0 matches
        // no expected case, and the caller's own checks go on to fail visibly.
        return ApiException(0, {}, {});
    }
};

} // namespace

TEST_F(ApiClientTest, DecodesSuccessfulReplies)
{
    struct Case {
        const char* name;
        Answer answer;
        QJsonObject expected;
    };
    // An object is returned as it is, an empty body becomes an empty object, and other JSON values
    // are wrapped under "data": 7 becomes {"data": 7}. In the last case the lone byte E9 is not
    // valid UTF-8, so the text must be decoded by the declared charset before it is parsed.
    const Case cases[] = {
        {"object", ScriptedHttpServer::reply(200, R"({"a":1})"), QJsonObject {{"a", 1}}},
        {"empty 204", ScriptedHttpServer::reply(204, ""), QJsonObject {}},
        {"null", ScriptedHttpServer::reply(200, "null"), QJsonObject {{"data", QJsonValue::Null}}},
        {"array", ScriptedHttpServer::reply(200, "[1,2]"),
            QJsonObject {{"data", QJsonArray {1, 2}}}},
        {"text", ScriptedHttpServer::reply(201, R"("hi")"), QJsonObject {{"data", "hi"}}},
        {"number", ScriptedHttpServer::reply(200, "7"), QJsonObject {{"data", 7}}},
        {"latin-1 charset",
            ScriptedHttpServer::reply(
                200, "{\"n\":\"caf\xe9\"}", "application/json; charset=ISO-8859-1"),
            QJsonObject {{"n", QString::fromUtf8("café")}}},
    };
    for (const Case& c : cases) {
        server.answerAlways(c.answer);
        EXPECT_EQ(runTask(client.get("/api/v1/x")), c.expected) << c.name;
    }
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ApiClientTest, RaisesApiExceptionForErrorsAndBadJson)
{
    struct Case {
        const char* name;
        Answer answer;
        int status;
        QString message;
        QJsonValue body;
        int reports;
    };
    // The message is the reply's own if that is a string, otherwise "HTTP" with the status. A body
    // that cannot be parsed is kept as raw text. Reports depend on the status alone: the 502 with
    // HTML counts 1, while the broken JSON under a 200 counts 0 although both raise the same
    // message.
    const Case cases[] = {
        {"404 with message", ScriptedHttpServer::reply(404, R"({"message":"Gone"})"), 404, "Gone",
            QJsonObject {{"message", "Gone"}}, 0},
        {"422 without message", ScriptedHttpServer::reply(422, R"({"errors":{}})"), 422, "HTTP 422",
            QJsonObject {{"errors", QJsonObject {}}}, 0},
        {"401 empty body", ScriptedHttpServer::reply(401, ""), 401, "HTTP 401", QJsonObject {}, 0},
        {"502 html", ScriptedHttpServer::reply(502, "<html>bad</html>", "text/html"), 502,
            "Invalid JSON response", QJsonValue("<html>bad</html>"), 1},
        {"200 not json", ScriptedHttpServer::reply(200, "{oops"), 200, "Invalid JSON response",
            QJsonValue("{oops"), 0},
        {"message not text", ScriptedHttpServer::reply(400, R"({"message":{"a":1}})"), 400,
            "HTTP 400", QJsonObject {{"message", QJsonObject {{"a", 1}}}}, 0},
        {"500 json", ScriptedHttpServer::reply(500, R"({"message":"Server Error."})"), 500,
            "Server Error.", QJsonObject {{"message", "Server Error."}}, 1},
    };
    for (const Case& c : cases) {
        failures.clear();
        server.answerAlways(c.answer);
        const ApiException e = expectApiException(client.post("/api/v1/x", QJsonObject {{"k", 1}}));
        EXPECT_EQ(e.statusCode, c.status) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(e.body, c.body) << c.name;
        // Stops the test on a wrong count, so failures[0] below is not read from an empty list.
        ASSERT_EQ(failures.size(), c.reports) << c.name;
        if (c.reports == 1) {
            EXPECT_EQ(failures[0].failureName, "http_5xx");
            EXPECT_EQ(failures[0].httpStatus, c.status);
            EXPECT_EQ(failures[0].method, "POST");
            EXPECT_EQ(failures[0].endpoint, "/api/v1/x");
            EXPECT_FALSE(failures[0].timeoutMs.has_value());
        }
    }
    EXPECT_EQ(ApiException(404, "Gone", {}).toString(), "ApiException(404): Gone");
}

TEST_F(ApiClientTest, SendsJsonHeadersAndTheTokenOnlyWhenSet)
{
    runTask(client.put("/api/v1/p", QJsonObject {{"v", true}}));
    client.setToken(QString("tok"));
    runTask(client.del("/api/v1/d?x=1"));
    // An empty token differs from one that was not set: the first request carried no Authorization
    // header at all.
    client.setToken(QString(""));
    runTask(client.patch("/api/v1/q", {}));

    const auto& r = server.requests();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].method, "PUT");
    EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    EXPECT_EQ(r[0].header("Accept"), "application/json");
    EXPECT_FALSE(r[0].hasHeader("Authorization"));
    EXPECT_EQ(QJsonDocument::fromJson(r[0].body).object(), QJsonObject({{"v", true}}));
    EXPECT_EQ(r[1].method, "DELETE");
    EXPECT_EQ(r[1].path, "/api/v1/d?x=1");
    EXPECT_EQ(r[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(r[2].method, "PATCH");
    EXPECT_EQ(r[2].header("Authorization"), "Bearer"); // an empty token is still sent
}

TEST_F(ApiClientTest, TimeoutsAreTotalAndReportedWithTheirNominalLength)
{
    server.answerAlways(ScriptedHttpServer::stall());

    struct Case {
        const char* name;
        // A function rather than a task, because a QCoro task starts running as soon as it is
        // created. The request and its timeout thus begin in the loop, at the clock's current
        // time, and not while the table is built.
        std::function<QCoro::Task<QJsonObject>()> call;
        qint64 ms;
        QString method;
    };
    const Case cases[] = {
        {"get 5 s", [&] { return client.get("/api/v1/slow", std::chrono::seconds(5)); }, 5000,
            "GET"},
        {"put default", [&] { return client.put("/api/v1/slow", {}); }, 15000, "PUT"},
    };
    for (const Case& c : cases) {
        failures.clear();
        StartedTask<QJsonObject> call(c.call());
        // Goes to one millisecond before the limit, 4999 for the first case, and lets the event
        // loop act on anything due. The request must still be open there and fail with the next
        // millisecond.
        clock.advance(c.ms - 1);
        QCoreApplication::processEvents();
        EXPECT_FALSE(call.done()) << c.name;
        clock.advance(1);
        EXPECT_THROW(call.result(), TransportException) << c.name;
        ASSERT_EQ(failures.size(), 1) << c.name;
        EXPECT_EQ(failures[0].failureName, "http_timeout");
        // The fake clock moved by exactly c.ms, so the measured duration equals the nominal
        // timeout without any tolerance.
        EXPECT_EQ(failures[0].durationMs, c.ms);
        EXPECT_EQ(failures[0].timeoutMs, c.ms);
        EXPECT_EQ(failures[0].method, c.method);
        EXPECT_FALSE(failures[0].httpStatus.has_value());
    }
}

TEST_F(ApiClientTest, TransportFailuresAreNetworkErrorsAndClientEventsAreNeverReported)
{
    server.answerAlways(ScriptedHttpServer::reset());
    EXPECT_THROW(runTask(client.get("/api/v1/r")), TransportException);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].failureName, "http_network_error");

    failures.clear();
    // A broken connection and a 5xx reply are both reported for other paths. For this endpoint the
    // caller still gets the exceptions, but the hook must stay silent.
    EXPECT_THROW(runTask(client.post("/api/v1/client-events", {})), TransportException);
    server.answerAlways(ScriptedHttpServer::reply(503, "{}"));
    EXPECT_THROW(runTask(client.post("/api/v1/client-events", {})), ApiException);
    EXPECT_TRUE(failures.isEmpty());

    // Uses a port where no server is expected, so the request fails while connecting. The caller
    // must still see the TransportException and not the runtime_error thrown by the hook.
    ApiClient refused("http://127.0.0.1:1");
    bool hookCalled = false;
    refused.setOnFailure([&](const ApiFailure&) {
        hookCalled = true;
        throw std::runtime_error("hook broke"); // swallowed
    });
    EXPECT_THROW(runTask(refused.get("/api/v1/x")), TransportException);
    EXPECT_TRUE(hookCalled);
}

TEST_F(ApiClientTest, AReplyCutShortIsANetworkErrorNotAReply)
{
    // Headers promise more body than ever comes before the connection closes.
    QTcpServer cutter;
    ASSERT_TRUE(cutter.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&cutter, &QTcpServer::newConnection, &cutter, [&] {
        QTcpSocket* socket = cutter.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            if (socket->property("answered").toBool())
                return; // the request came in pieces; it is answered once
            socket->setProperty("answered", true);
            // Announces 100 bytes but sends 11, then closes. The status line and headers are
            // complete, so a client that looked at the status alone would take this for an
            // ordinary 500.
            socket->write("HTTP/1.1 500 Oops\r\nContent-Type: application/json\r\n"
                          "Content-Length: 100\r\n\r\n{\"message\":");
            socket->flush();
            socket->disconnectFromHost();
        });
    });
    ApiClient cut(QStringLiteral("http://127.0.0.1:%1").arg(cutter.serverPort()));
    cut.setOnFailure([this](const ApiFailure& f) { failures.append(f); });
    EXPECT_THROW(runTask(cut.get("/api/v1/x")), TransportException);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].failureName, "http_network_error");
    // The 500 did arrive, yet it is left out of the report: a reply that was cut short counts as a
    // network error, not as http_5xx.
    EXPECT_FALSE(failures[0].httpStatus.has_value());
}

TEST_F(ApiClientTest, GetListReadsArraysOnly)
{
    server.answerAlways(ScriptedHttpServer::reply(200, R"([{"id":1}])"));
    EXPECT_EQ(runTask(client.getList("/api/v1/l")), QJsonArray({QJsonObject {{"id", 1}}}));

    // Valid JSON of the wrong shape is refused even under a 200. The exception's body is the
    // reply's text as a string, not the parsed object that the other calls hand over.
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"id":1})"));
    ApiException e = expectApiException(client.getList("/api/v1/l"));
    EXPECT_TRUE(e.message.startsWith("Expected JSON array, got ")) << e.message.toStdString();
    EXPECT_EQ(e.body, QJsonValue(R"({"id":1})"));

    server.answerAlways(ScriptedHttpServer::reply(404, R"({"message":"nope"})"));
    e = expectApiException(client.getList("/api/v1/l"));
    EXPECT_EQ(e.message, "HTTP 404"); // the reply's own message is not read here

    // Text that cannot be parsed raises JsonFormatException here, whereas post answers the same
    // situation with an ApiException saying "Invalid JSON response".
    server.answerAlways(ScriptedHttpServer::reply(200, "not json"));
    EXPECT_THROW(runTask(client.getList("/api/v1/l")), JsonFormatException);
}

TEST_F(ApiClientTest, UploadSendsOneImagePartAndNeverReports)
{
    client.setToken(QString("tok"));
    server.answerAlways(ScriptedHttpServer::reply(201, R"({"id":"img"})"));
    EXPECT_EQ(runTask(client.uploadFile("/api/v1/images", "PNGDATA", "a.png")),
        QJsonObject({{"id", "img"}}));
    const auto& r = server.requests().last();
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data"));
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_TRUE(r.body.contains("name=\"image\"; filename=\"a.png\""));
    EXPECT_TRUE(r.body.contains("application/octet-stream"));
    EXPECT_TRUE(r.body.contains("PNGDATA"));

    // A timeout and a 500 would each be reported for an ordinary request. For uploads both still
    // throw, and the list must be empty at the end.
    server.answerAlways(ScriptedHttpServer::stall());
    StartedTask<QJsonObject> stalled(client.uploadFile("/api/v1/images", "x", "b.png"));
    clock.advance(ApiClient::kUploadTimeout);
    EXPECT_THROW(stalled.result(), TransportException);
    server.answerAlways(ScriptedHttpServer::reply(500, "{}"));
    EXPECT_THROW(runTask(client.uploadFile("/api/v1/images", "x", "b.png")), ApiException);
    EXPECT_TRUE(failures.isEmpty());
}

#include "core/config/app_settings.h"
#include "core/services/api_client_provider.h"
#include "platform/state/provider_container.h"

#include <QSettings>

// The program's container ends its client while requests still travel: each ends with it, as a
// failure nobody is told of, instead of waiting for ever on a reply its manager took along.
TEST(ApiClientEnding, RequestsStillTravellingEndWithTheirClient)
{
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::stall());
    FakeClock clock;
    auto client = std::make_unique<ApiClient>(server.baseUrl(), clock);
    int reported = 0;
    client->setOnFailure([&reported](const ApiFailure&) { ++reported; });
    StartedTask<QJsonObject> get(client->get("/api/v1/slow"));
    StartedTask<QJsonObject> upload(client->uploadFile("/api/v1/images", "bytes", "a.png"));
    // Waits until both requests have reached the server, so that ending the client interrupts
    // exchanges really under way and not ones still being set up.
    ASSERT_TRUE(server.waitForRequests(2));

    // Both tasks must be done as soon as the client is destroyed, with no event loop pass in
    // between. Code awaiting them is therefore resumed during the destruction and must not count
    // on the client any more.
    client.reset();
    EXPECT_TRUE(get.done());
    EXPECT_TRUE(upload.done());
    EXPECT_THROW(get.result(), TransportException);
    EXPECT_THROW(upload.result(), TransportException);
    EXPECT_EQ(reported, 0);
    // The timeouts must go with their requests; a timer left on the clock could still fire for a
    // client that no longer exists.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ApiClientProvider, OneInstanceWithTheBaseAddressFromTheSettings)
{
    // QSettings outlives a run, so a stored address is removed first to make the default apply.
    // The same removal at the end keeps the test address from other tests.
    QSettings().remove(AppSettings::kApiBaseUrlKey);
    ProviderContainer container;
    ApiClient& client = container.read(apiClientProvider);
    EXPECT_EQ(client.baseUrl(), "http://127.0.0.1:8765");
    EXPECT_EQ(&container.read(apiClientProvider), &client);

    // A container keeps the client it has created, so the changed setting is read through a second
    // one. The trailing slash is dropped, since request paths begin with their own.
    QSettings().setValue(AppSettings::kApiBaseUrlKey, "https://example.test/");
    ProviderContainer other;
    EXPECT_EQ(other.read(apiClientProvider).baseUrl(), "https://example.test");
    QSettings().remove(AppSettings::kApiBaseUrlKey);
}

TEST(ApiPath, EncodesEverySegmentAndQueryValueTheSameWay)
{
    struct Case {
        const char* name;
        QString value;
        const char* segment;
        const char* query;
    };
    // Segment and query differ in one point, the blank: %20 in a segment, a plus sign in a query.
    // A literal plus therefore becomes %2B. Input is taken as plain text and not decoded first, so
    // "%2F" turns into "%252F". Other characters are encoded by their UTF-8 bytes, É as %C3%89.
    const Case cases[] = {
        {"plain", "G26", "G26", "G26"},
        {"unreserved kept", "a-b.c_d~e", "a-b.c_d~e", "a-b.c_d~e"},
        {"blank", "Song of Solomon", "Song%20of%20Solomon", "Song+of+Solomon"},
        {"plus", "a+b", "a%2Bb", "a%2Bb"},
        {"slash", "../user", "..%2Fuser", "..%2Fuser"},
        {"question mark and hash", "x?y=1#z", "x%3Fy%3D1%23z", "x%3Fy%3D1%23z"},
        {"ampersand and equals", "A&B=C", "A%26B%3DC", "A%26B%3DC"},
        {"percent", "100%", "100%25", "100%25"},
        {"already encoded", "%2F", "%252F", "%252F"},
        {"sub-delimiters", "!$'()*,;:@", "%21%24%27%28%29%2A%2C%3B%3A%40",
            "%21%24%27%28%29%2A%2C%3B%3A%40"},
        {"non-ASCII", QString::fromUtf8("Ésaïe"), "%C3%89sa%C3%AFe", "%C3%89sa%C3%AFe"},
        {"control and newline", "a\nb\tc", "a%0Ab%09c", "a%0Ab%09c"},
        {"empty", "", "", ""},
        {"three dots", "...", "...", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApiPath("/api/v1/x").segment(c.value).toString(),
            QStringLiteral("/api/v1/x/") + QLatin1String(c.segment));
        // Puts the value in both places of a query, as the value of q and as the name of a second
        // parameter. One arg() call fills both %1 markers, so percent signs in the inserted text
        // are not taken for markers.
        EXPECT_EQ(ApiPath("/api/v1/x").query("q", c.value).query(c.value, 2).toString(),
            QStringLiteral("/api/v1/x?q=%1&%1=2").arg(QLatin1String(c.query)));
    }

    // The URL layer would fold these into the path around them.
    EXPECT_THROW(ApiPath("/api/v1/x").segment("."), std::invalid_argument);
    EXPECT_THROW(ApiPath("/api/v1/x").segment(".."), std::invalid_argument);
    // Numbers are written in decimal with their sign. The cast comes before the shift because 1 <<
    // 40 does not fit an int, and the result shows that 64-bit ids are not cut off.
    EXPECT_EQ(ApiPath("/api/v1/x").segment(-3).segment(qint64(1) << 40).toString(),
        "/api/v1/x/-3/1099511627776");
}

TEST_F(ApiClientTest, BuiltPathsReachTheServiceByteForByte)
{
    server.answerAlways(ScriptedHttpServer::reply(200, "{}"));
    const ApiPath paths[] = {
        ApiPath("/api/v1/x").segment(QString::fromUtf8("a b/c?d#e%f\u00e9")).segment(7),
        ApiPath("/api/v1/x").query("book", "A&B=C/D? E#").query("n", 1),
        ApiPath("/api/v1/x").segment("!$'()*,;:@").query("k", "~._-+"),
    };
    for (const ApiPath& path : paths) {
        runTask(client.get(path));
        ASSERT_FALSE(server.requests().isEmpty());
        // Compares the request line's path as the server received it with the built text. A URL
        // layer that decoded or encoded any part again, such as %2F back to a slash, would make
        // the two differ.
        EXPECT_EQ(QString::fromLatin1(server.requests().last().path), path.toString());
    }
}
