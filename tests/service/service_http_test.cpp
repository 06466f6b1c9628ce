/*
 * Runs a real service on loopback and checks how its HTTP side answers, refuses, times out and
 * shares its threads. Well-formed requests go through QNetworkAccessManager; broken, partial and
 * pipelined ones are written by hand through RawClient, whose buffer grows while QTest::qWaitFor
 * runs the event loop. The timing tests replace the service's clock, let another client's request
 * be answered so that the service gets a turn at the raw bytes, then step to 1 ms before a
 * deadline and onto it. An ordinary request for the signed-in user serves throughout as the sign
 * that the service still works.
 */
#include "service/admin/event_log.h"
#include "service/http/connection_budget.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <atomic>
#include <sys/socket.h>

using service::ApiRequest;
using service::ApiResponse;
using service::HttpMethod;
using service::RouteAuth;

namespace {

// The one body for each refused token in the table below, whatever was wrong with it, so the reply
// gives no hint of the reason.
const QJsonObject unauthenticated {{"message", "Unauthenticated."}};

// Registers a route that answers with the JSON body it was sent.
void addEchoRoute(service::LocalService& localService)
{
    // Sends back what the service parsed rather than the raw bytes, so a test sees what became of
    // the body. The route is public, so no token is needed.
    localService.router().add(HttpMethod::Post, "/api/v1/test/echo", RouteAuth::Public,
        [](const ApiRequest& request) { return ApiResponse::json(request.json); });
}

// A raw TCP client that keeps whatever the service sends back.
struct RawClient {
    // The buffer collects across replies and is not cleared, so a test that expects a second reply
    // has to look past the first.
    QTcpSocket socket;
    QByteArray received;

    RawClient()
    {
        // The lambda holds this, so a client must stay where it was built. Tests with many clients
        // therefore keep them in unique_ptr, where a growing vector moves only the pointers.
        QObject::connect(
            &socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    }
};

// Raw sockets are driven with QTest::qWaitFor: QCoro 0.8's socket waits crash here
// (waitForBytesWritten resumes a dead frame). The time-outs only run out when the service
// misbehaves.
constexpr int rawTimeoutMs = 10000;

bool connectRaw(RawClient& client, quint16 port)
{
    // True once the client's side is connected. The system can complete a connection before the
    // service has accepted it, so tests that depend on acceptance call waitForConnections() as
    // well.
    client.socket.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor(
        [&] { return client.socket.state() == QAbstractSocket::ConnectedState; }, rawTimeoutMs);
}

bool waitForReplyHead(RawClient& client)
{
    // A close also ends the wait, so a client that was dropped without a word fails at once
    // instead of after the full time-out. The second look at the buffer tells the two endings
    // apart.
    const bool ended = QTest::qWaitFor(
        [&] {
            return client.received.contains("\r\n\r\n")
                || client.socket.state() == QAbstractSocket::UnconnectedState;
        },
        rawTimeoutMs);
    return ended && client.received.contains("\r\n\r\n");
}

bool waitForServerClose(RawClient& client)
{
    // A socket that never connected is in this state too, so the result means something only after
    // connectRaw() has succeeded.
    return QTest::qWaitFor(
        [&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }, rawTimeoutMs);
}

bool flush(RawClient& client)
{
    // Zero means the bytes were handed to the system, not that the service has read them. Timing
    // tests therefore have another request answered before they move the clock.
    return QTest::qWaitFor([&] { return client.socket.bytesToWrite() == 0; }, rawTimeoutMs);
}

// A well-formed request from another client is answered.
void expectUserAnswered(LocalServiceFixture& fixture, QNetworkAccessManager& network)
{
    const HttpResult result = runTask(
        sendHttp(network, "GET", fixture.url("/api/v1/user"), {}, jsonHeaders(fixture.token())));
    EXPECT_EQ(result.status, 200);
}

bool waitForConnections(LocalServiceFixture& fixture, int count)
{
    // The count must match exactly, and connections that a QNetworkAccessManager keeps alive are
    // in it. The tests call this before they send anything through one.
    return QTest::qWaitFor(
        [&] { return fixture.localService().openConnections() == count; }, rawTimeoutMs);
}

class ServiceHttpTest : public LocalServiceTest {
protected:
    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body = {},
        const HttpHeaders& headers = jsonHeaders())
    {
        return runTask(sendHttp(network, method, url(path), body, headers));
    }

    // The service still answers a well-formed request for the signed-in user.
    void expectServiceAnswers()
    {
        const HttpResult result = send("GET", "/api/v1/user", {}, jsonHeaders(token()));
        EXPECT_EQ(result.status, 200);
        // The id is compared as well as the status, to show that the token still leads to its
        // user.
        EXPECT_EQ(result.json()["user"].toObject()["id"].toInteger(), user().id);
    }

    QNetworkAccessManager network;
};

TEST_F(ServiceHttpTest, UserRequiresAKnownBearerToken)
{
    const QString revoked = localService().store().issueToken(user().id).plainText;
    // The token id has to be looked up first; once revoked, the token can no longer be used to
    // find it.
    localService().store().revokeToken(localService().store().findToken(revoked)->tokenId);

    const struct {
        const char* name;
        // An absent value sends no Authorization header at all, which is a different case from a
        // header with an empty token.
        std::optional<QByteArray> authorization;
    } cases[] = {
        {"no header", std::nullopt},
        {"unknown token", "Bearer 3f9aUnknownTokenThatWasNeverIssued0000000000"},
        {"empty token", "Bearer "},
        {"other scheme", "Basic " + token().toUtf8()},
        {"token without scheme", token().toUtf8()},
        {"revoked token", "Bearer " + revoked.toUtf8()},
        {"overlong token", "Bearer " + QByteArray(32 * 1024, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaders headers = jsonHeaders();
        if (c.authorization)
            headers.append({"Authorization", *c.authorization});
        const HttpResult result = send("GET", "/api/v1/user", {}, headers);
        // The 32 KiB token gets 401 as well: it is read and found unknown, while the 300 KiB
        // header in the malformed requests is refused with 431 for its size.
        EXPECT_EQ(result.status, 401);
        EXPECT_EQ(result.json(), unauthenticated);
        EXPECT_EQ(result.header("Content-Type"), "application/json");
    }
}

TEST_F(ServiceHttpTest, UserIsAnsweredForItsToken)
{
    // Compared as a whole object, so a field that is added, dropped or renamed fails the test.
    // QJsonValue() is a JSON null: those fields must be present and null, not left out.
    const QJsonObject expectedUser {
        {"id", user().id},
        {"first_name", "Local"},
        {"last_name", "User"},
        {"email", "local@orlinde.local"},
        {"avatar", QJsonValue()},
        {"is_admin", false},
        {"monthly_seconds_used", 0},
        {"monthly_seconds_limit", 43200},
        {"image_storage_limit_bytes", 104857600},
        {"image_storage_used_bytes", 0},
        {"current_period_start", QJsonValue()},
        {"display_settings", QJsonValue()},
        {"transcription_engine", "cloud1"},
    };
    // The scheme's name is matched without regard to case, and extra blanks before the token are
    // skipped.
    for (const QByteArray& scheme :
        {QByteArray("Bearer "), QByteArray("bearer "), QByteArray("Bearer   ")}) {
        SCOPED_TRACE(scheme.constData());
        HttpHeaders headers = jsonHeaders();
        headers.append({"Authorization", scheme + token().toUtf8()});
        const HttpResult result = send("GET", "/api/v1/user", {}, headers);
        ASSERT_EQ(result.status, 200);
        EXPECT_EQ(result.json(), (QJsonObject {{"user", expectedUser}}));
    }
}

TEST_F(ServiceHttpTest, UnknownPathsAnswer404Json)
{
    // Kept in a variable because the list below holds only a pointer to its bytes, which must stay
    // valid for the whole loop.
    const QByteArray longPath = "/api/v1/" + QByteArray(32 * 1024, 'a');
    for (const char* path : {"/api/v1/nothing", "/", "/api/v1/user/extra", "/api/v1/users",
             "/api/v2/user", "/api/v1/%FF%FE", longPath.constData()}) {
        SCOPED_TRACE(QByteArray(path).left(40).constData());
        const HttpResult result = send("GET", path, {}, jsonHeaders(token()));
        EXPECT_EQ(result.status, 404);
        EXPECT_FALSE(result.json()["message"].toString().isEmpty());
        EXPECT_LT(result.body.size(), 1024); // a long path is not sent back whole
    }
}

TEST_F(ServiceHttpTest, WrongMethodOnAKnownPathAnswers405Json)
{
    // OPTIONS is in the list too: it gets the same 405 and Allow header as the others, with no
    // answer of its own.
    for (const char* method : {"POST", "DELETE", "PUT", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        const HttpResult result = send(method, "/api/v1/user", {}, jsonHeaders(token()));
        EXPECT_EQ(result.status, 405);
        EXPECT_EQ(result.header("Allow"), "GET");
        EXPECT_FALSE(result.json()["message"].toString().isEmpty());
    }
}

TEST_F(ServiceHttpTest, JsonRoutesAcceptOnlyJsonObjects)
{
    addEchoRoute(localService());
    const struct {
        const char* name;
        QByteArray body;
        QByteArray contentType;
        // The type is judged before the body: good JSON sent as text/plain gets 415, and so does a
        // form that is not JSON at all. With the right type, anything but an object gets 400. An
        // empty body is taken as an empty object, so a route's handler still runs.
        int status;
    } cases[] = {
        {"object", R"({"a":1,"b":["x"]})", "application/json", 200},
        {"empty body", "", "application/json", 200},
        {"with a charset", R"({"a":1})", "Application/JSON; charset=utf-8", 200},
        {"object sent as text/plain", R"({"a":1})", "text/plain", 415},
        {"object sent without a type", R"({"a":1})", "", 415},
        {"plain text", "hello", "application/json", 400},
        {"truncated", R"({"a":)", "application/json", 400},
        {"array", "[1,2]", "application/json", 400},
        {"string", R"("text")", "application/json", 400},
        {"invalid UTF-8", "{\"a\":\"\xff\xfe\"}", "application/json", 400},
        {"form", "a=1&b=2", "application/x-www-form-urlencoded", 415},
        {"binary", QByteArray("\x00\x01\x02\x03", 4), "application/octet-stream", 415},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaders headers;
        if (!c.contentType.isEmpty())
            headers.append({"Content-Type", c.contentType});
        const HttpResult result = send("POST", "/api/v1/test/echo", c.body, headers);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(result.json(),
                c.body.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(c.body).object());
        } else {
            EXPECT_FALSE(result.json()["message"].toString().isEmpty());
        }
    }
    expectServiceAnswers();
}

TEST(ServiceBodyLimit, BodiesOverTheLimitAnswer413)
{
    service::LocalServiceOptions options;
    options.maxBodyBytes = 1024;
    LocalServiceFixture fixture(std::move(options));
    addEchoRoute(fixture.localService());
    QNetworkAccessManager network;

    auto bodyOfSize = [](qsizetype size) {
        // The prefix is 8 bytes and the suffix 2, so size 1024 gets 1014 letters between them. The
        // body is valid JSON at either size, which leaves its length as the only reason to refuse
        // it.
        const QByteArray prefix = R"({"pad":")", suffix = R"("})";
        return prefix + QByteArray(size - prefix.size() - suffix.size(), 'x') + suffix;
    };
    // The limit is inclusive: 1024 bytes pass, and 1025 is the first size refused.
    const HttpResult atLimit = runTask(sendHttp(
        network, "POST", fixture.url("/api/v1/test/echo"), bodyOfSize(1024), jsonHeaders()));
    EXPECT_EQ(atLimit.status, 200);

    const HttpResult overLimit = runTask(sendHttp(
        network, "POST", fixture.url("/api/v1/test/echo"), bodyOfSize(1025), jsonHeaders()));
    EXPECT_EQ(overLimit.status, 413);
    EXPECT_FALSE(overLimit.json()["message"].toString().isEmpty());
}

TEST(ServiceBodyLimit, AnEndlessBodyIsCutOffWith413)
{
    service::LocalServiceOptions options;
    options.maxBodyBytes = 1024;
    LocalServiceFixture fixture(std::move(options));
    addEchoRoute(fixture.localService());

    // Announces far more than the limit and sends past the point where the service stops
    // buffering, without ever completing the request.
    RawClient client;
    ASSERT_TRUE(connectRaw(client, fixture.localService().port()));
    // The head announces 100 MiB against a limit of 1024 bytes, and only a small part of it is
    // ever sent. A service that waited for the whole body would never answer, and the wait below
    // would run out.
    client.socket.write("POST /api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n"
        + QByteArray(service::ConnectionBudget::headerAllowanceBytes + 4096, 'x'));
    EXPECT_TRUE(waitForServerClose(client));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 413"))
        << client.received.left(200).constData();
    // The refusal must reach the client whole, though the client has not finished its request, and
    // nothing may follow it.
    EXPECT_TRUE(client.received.endsWith(R"({"message":"The request body is too large."})"));
}

TEST_F(ServiceHttpTest, MalformedRawRequestsLeaveTheServiceRunning)
{
    const QByteArray hugeHeader = "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nX-Padding: "
        + QByteArray(300 * 1024, 'a') + "\r\n\r\n";
    // reply: the status line the service answers with, if any; closes: the service ends the
    // connection. Neither: the request is incomplete and the service waits for the rest.
    const struct {
        const char* name;
        QByteArray payload;
        // A null pointer means that no reply is awaited.
        const char* reply;
        // False only means that the row does not wait for a close; it does not check that the
        // connection stays open. Some rows are not refused as HTTP at all: a header without a
        // colon or an odd content length leads to the route's ordinary 401 or 405.
        bool closes;
    } cases[] = {
        {"garbage bytes", QByteArray("\x00\xff\xfe\x01 garbage\r\n\r\n", 16), "HTTP/1.1 400", true},
        {"zero flood", QByteArray(64 * 1024, '\0'), "HTTP/1.1 400", true},
        {"request line only", "GET\r\n\r\n", "HTTP/1.1 400", true},
        {"request without version", "GET /\r\n\r\n", "HTTP/1.1 400", true},
        {"lower-case version", "GET / http/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"blank in the path", "GET /api/v1/ user HTTP/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"unknown method", "BREW /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405", false},
        {"header without colon", "GET /api/v1/user HTTP/1.1\r\nno colon here\r\n\r\n",
            "HTTP/1.1 401", false},
        {"invalid UTF-8 in path and headers",
            "GET /api/v1/\xff\xfe HTTP/1.1\r\nHost: \xc3\x28\r\nAuthorization: Bearer \xff\xff\r\n"
            "Connection: close\r\n\r\n",
            "HTTP/1.1 404", true},
        {"huge header", hugeHeader, "HTTP/1.1 431", true},
        {"letters as content length",
            "POST /api/v1/user HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n{}",
            "HTTP/1.1 405", false},
        {"negative content length",
            "POST /api/v1/user HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n{}", "HTTP/1.1 405",
            false},
        {"bad chunk size",
            "POST /api/v1/user HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            nullptr, false},
        {"body cut short", "POST /api/v1/user HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab",
            nullptr, false},
        {"pipelined",
            "GET /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n",
            "HTTP/1.1 401", false},
        {"websocket upgrade",
            "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            "HTTP/1.1 404", true},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 404", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(connectRaw(client, localService().port()));
        client.socket.write(c.payload);
        if (c.reply) {
            EXPECT_TRUE(waitForReplyHead(client));
            EXPECT_TRUE(client.received.startsWith(c.reply))
                << client.received.left(200).constData();
        }
        if (c.closes) {
            EXPECT_TRUE(waitForServerClose(client));
        }
        if (!c.reply && !c.closes) {
            // An incomplete request gives nothing to wait for, so the test only makes sure that
            // its bytes have left the client.
            EXPECT_TRUE(flush(client));
        }
        // Checked while the malformed connection is still open on the service's side.
        expectServiceAnswers();
    }
}

TEST_F(ServiceHttpTest, HeadRepliesCarryNoBody)
{
    RawClient client;
    ASSERT_TRUE(connectRaw(client, localService().port()));
    client.socket.write("HEAD /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(waitForReplyHead(client));
    // The second request makes a stray body visible. Bytes sent after the HEAD reply's blank line
    // would stand in front of this reply's status line, and Connection: close marks the point
    // where everything has arrived.
    client.socket.write("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(waitForServerClose(client));

    // Steps past the four bytes of the blank line, to where the next reply must begin at once. A
    // body would put its opening brace there instead.
    const qsizetype headEnd = client.received.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 "));
    EXPECT_TRUE(client.received.mid(headEnd).startsWith("HTTP/1.1 404"))
        << client.received.constData();
}

TEST_F(ServiceHttpTest, RequestFormsOfHttp10And11AreServed)
{
    addEchoRoute(localService());
    const QByteArray echo
        = "POST /api/v1/test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    // closes: the service ends the connection after the reply.
    const struct {
        const char* name;
        // In the chunked row, a chunk of 4 bytes and one of 3 join into the 7 bytes of {"a":1},
        // and the chunk of size 0 ends the body. The route must see the joined text with no chunk
        // sizes in it.
        QByteArray request;
        const char* reply;
        bool closes;
    } cases[] = {
        {"HTTP/1.0", "GET /api/v1/user HTTP/1.0\r\n\r\n", "Connection: close", true},
        {"HTTP/1.0 kept alive", "GET /api/v1/user HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
            "Connection: keep-alive", false},
        {"chunked body",
            echo + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n",
            R"({"a":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(connectRaw(client, localService().port()));
        client.socket.write(c.request);
        // Searched for anywhere in the reply, because the text looked for is a header in two rows
        // and the body in the third.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return client.received.contains(c.reply); }, rawTimeoutMs))
            << client.received.constData();
        if (c.closes) {
            EXPECT_TRUE(waitForServerClose(client));
        } else {
            // A connection that stays open is proved by using it: a second request on the same
            // socket must be answered.
            client.socket.write("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return client.received.contains("HTTP/1.1 404"); }, rawTimeoutMs));
        }
    }

    // A client that asks first is told to go on before it sends its body.
    RawClient asking;
    ASSERT_TRUE(connectRaw(asking, localService().port()));
    // Only the head goes out here. The 7 bytes it announces are held back until the interim reply
    // arrives, so a service that waited for the body first would leave both sides waiting.
    asking.socket.write(echo + "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return asking.received.startsWith("HTTP/1.1 100 Continue\r\n\r\n"); }, rawTimeoutMs));
    asking.socket.write(R"({"b":2})");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return asking.received.endsWith(R"({"b":2})"); }, rawTimeoutMs))
        << asking.received.constData();

    // A client that stops sending still gets the replies it asked for, in order.
    RawClient halfClosed;
    ASSERT_TRUE(connectRaw(halfClosed, localService().port()));
    halfClosed.socket.write("GET /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    // The shutdown below works on the system's socket and knows nothing of Qt's buffer, so bytes
    // still held there would be lost. It ends sending alone, and the client can go on reading.
    ASSERT_TRUE(flush(halfClosed));
    ::shutdown(int(halfClosed.socket.socketDescriptor()), SHUT_WR);
    EXPECT_TRUE(waitForServerClose(halfClosed));
    EXPECT_TRUE(halfClosed.received.startsWith("HTTP/1.1 401")) << halfClosed.received.constData();
    EXPECT_TRUE(halfClosed.received.contains("HTTP/1.1 404"));
}

// A reply's head byte for byte: the status line, the headers in their order, the body's length
// and what becomes of the connection.
TEST_F(ServiceHttpTest, ReplyHeadsKeepTheirExactForm)
{
    // Added to rows whose own request leaves the connection open, so that the service closes it in
    // the end and the test knows it has everything. Its reply is cut off before the comparison.
    const QByteArray closing = "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const struct {
        const char* name;
        QByteArray request;
        QByteArray statusLine;
        // Headers that come from the route, such as Allow, stand between Server and
        // Content-Length. The order is part of what is checked.
        QByteArray routeHeaders;
        QByteArray connection;
    } cases[] = {
        {"unauthorised", "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
            "HTTP/1.1 401 Unauthorized", "", "Connection: close\r\n"},
        {"wrong method", "DELETE /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n" + closing,
            "HTTP/1.1 405 Method Not Allowed", "Allow: GET\r\n", ""},
        {"HTTP/1.0 kept alive", "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + closing,
            "HTTP/1.1 404 Not Found", "", "Connection: keep-alive\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(connectRaw(client, localService().port()));
        client.socket.write(c.request);
        ASSERT_TRUE(waitForServerClose(client));
        const qsizetype headEnd = client.received.indexOf("\r\n\r\n") + 4;
        // Without a blank line indexOf() gives -1 and headEnd is 3, so asking for more than 4 also
        // catches a reply that has no head.
        ASSERT_GT(headEnd, 4);
        const qsizetype next = client.received.indexOf("HTTP/1.1 ", headEnd);
        // The body runs to the next status line, or to the end of the data when there is no second
        // reply, as in the first row.
        const QByteArray body = client.received.mid(headEnd, next < 0 ? -1 : next - headEnd);
        EXPECT_FALSE(body.isEmpty());
        // The length is taken from the bytes received, so this also checks that Content-Length is
        // true. An HTTP/1.0 request is still answered with an HTTP/1.1 status line.
        EXPECT_EQ(client.received.left(headEnd),
            c.statusLine + "\r\nContent-Type: application/json\r\nServer: orlinde-service\r\n"
                + c.routeHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                + c.connection + "\r\n");
    }
}

// A reply larger than the socket takes at once goes out as the client reads it; what follows
// it, a refusal included, waits its turn.
TEST_F(ServiceHttpTest, ALargeReplyGoesOutWholeBeforeWhatFollowsIt)
{
    // The route holds this by reference, so it has to live until the last request to that route is
    // done.
    const QByteArray big = QByteArray(16 * 1024 * 1024, 'x');
    localService().router().add(
        HttpMethod::Get, "/api/v1/test/big", RouteAuth::Public, [&big](const ApiRequest&) {
            ApiResponse response;
            response.contentType = "application/octet-stream";
            response.body = big;
            return response;
        });

    RawClient client;
    ASSERT_TRUE(connectRaw(client, localService().port()));
    // All three go out in one write. The service may know that the last is not HTTP while the
    // first reply is still being sent, and its refusal must neither overtake nor cut off the two
    // replies before it.
    client.socket.write("GET /api/v1/test/big HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                        "not http\r\n\r\n");
    ASSERT_TRUE(waitForServerClose(client));

    const qsizetype bodyAt = client.received.indexOf("\r\n\r\n") + 4;
    ASSERT_GT(bodyAt, 4);
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(client.received.mid(bodyAt, big.size()), big);
    const QByteArray rest = client.received.mid(bodyAt + big.size());
    EXPECT_TRUE(rest.startsWith("HTTP/1.1 404")) << rest.left(200).constData();
    // More than 0 because the 404 comes first. The refusal is the last thing sent, and the
    // connection ends with it.
    const qsizetype refusalAt = rest.indexOf("HTTP/1.1 400");
    EXPECT_GT(refusalAt, 0) << rest.constData();
    EXPECT_TRUE(rest.endsWith(R"({"message":"The request is not valid HTTP."})"));
    expectServiceAnswers();
}

TEST(ServiceTimeouts, IdleAndUnfinishedConnectionsAreClosed)
{
    using namespace std::chrono_literals;
    // Declared before the fixture, so it is destroyed after the service that points to it.
    FakeClock clock;
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    options.http.requestHeadTimeout = 1s;
    options.http.bodyStallTimeout = 5s;
    // Low enough that the stall, not the rate, ends the stalled body.
    options.http.minBodyBytesPerSecond = 1;
    LocalServiceFixture fixture(std::move(options));
    addEchoRoute(fixture.localService());
    QNetworkAccessManager network;

    // reply: what the client has received when the service closes (empty: nothing at all).
    const struct {
        const char* name;
        QByteArray payload;
        // Counted on the fake clock, which stands still while the clients connect and send, so all
        // rows share one starting point.
        qint64 closedAfterMs;
        // A client that sent nothing is closed without a word, while one that began a request is
        // told 408.
        QByteArray reply;
    } cases[] = {
        {"nothing sent", "", 1000, ""},
        {"half a head", "GET /api/v1/user HTTP/1.1\r\nHost: x\r\n", 1000, "HTTP/1.1 408"},
        {"idle after a reply", "GET /api/v1/user HTTP/1.1\r\nHost: x\r\n\r\n", 1000,
            "HTTP/1.1 401"},
        {"stalled body",
            "POST /api/v1/test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n{\"a\":",
            5000, "HTTP/1.1 408"},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(connectRaw(*clients.back(), fixture.localService().port()));
        clients.back()->socket.write(c.payload);
        ASSERT_TRUE(flush(*clients.back()));
    }
    ASSERT_TRUE(waitForConnections(fixture, int(std::size(cases))));
    // Served while all of them are open; by now the service has read what they sent.
    expectUserAnswered(fixture, network);

    qint64 elapsedMs = 0;
    for (const qint64 deadlineMs : {1000, 5000}) {
        // In the first round this moves to 999 ms, in the second from 1000 to 4999. Together with
        // the single step further down, each deadline is checked from both sides: open 1 ms
        // before, closed on it.
        clock.advance(deadlineMs - 1 - elapsedMs);
        expectUserAnswered(fixture, network);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            // Rows that were due at an earlier deadline are closed by now and are left out.
            if (cases[i].closedAfterMs >= deadlineMs) {
                EXPECT_EQ(clients[i]->socket.state(), QAbstractSocket::ConnectedState);
            }
        }
        clock.advance(1);
        elapsedMs = deadlineMs;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].closedAfterMs != deadlineMs)
                continue;
            SCOPED_TRACE(cases[i].name);
            EXPECT_TRUE(waitForServerClose(*clients[i]));
            EXPECT_TRUE(clients[i]->received.startsWith(cases[i].reply))
                << clients[i]->received.constData();
            // Counts status lines, so a connection that idles after its reply must close without a
            // 408 added to it.
            EXPECT_EQ(clients[i]->received.count("HTTP/1.1 "), cases[i].reply.isEmpty() ? 0 : 1);
        }
    }
    expectUserAnswered(fixture, network);
}

TEST(ServiceTimeouts, TheHeadTimeOutCountsFromTheConnectionNotItsFirstByte)
{
    using namespace std::chrono_literals;
    FakeClock clock;
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    options.http.requestHeadTimeout = 1s;
    LocalServiceFixture fixture(std::move(options));
    QNetworkAccessManager network;

    RawClient client;
    ASSERT_TRUE(connectRaw(client, fixture.localService().port()));
    // The service has to have accepted the connection before the clock moves, or its time would
    // start at 600 ms and not at 0.
    ASSERT_TRUE(waitForConnections(fixture, 1));
    clock.advance(600);
    client.socket.write("GET /api/v1/user HTTP/1.1\r\n");
    ASSERT_TRUE(flush(client));
    expectUserAnswered(fixture, network); // by now the service has read the half head

    // This makes 999 ms since the connection and only 399 since the first byte. The close at 1000
    // shows which one counts; counted from the first byte it would come at 1600.
    clock.advance(399);
    expectUserAnswered(fixture, network);
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
    clock.advance(1);
    EXPECT_TRUE(waitForServerClose(client));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 408")) << client.received.constData();
}

TEST(ServiceTimeouts, ABodyMustKeepTheMinimumRateHoweverOftenItSendsAByte)
{
    using namespace std::chrono_literals;
    FakeClock clock;
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    options.http.requestHeadTimeout = 1s;
    options.http.bodyStallTimeout = 5s;
    // Each byte of a body buys 10 ms past the first second.
    options.http.minBodyBytesPerSecond = 100;
    LocalServiceFixture fixture(std::move(options));
    addEchoRoute(fixture.localService());
    QNetworkAccessManager network;

    const auto head = [](int length) {
        return "POST /api/v1/test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Content-Length: "
            + QByteArray::number(length) + "\r\n\r\n";
    };
    // The trickle sends a byte well within every stall; the steady client 100 bytes each half
    // second, its whole body by 1.5 s.
    const QByteArray steadyBody = "{\"a\":\"" + QByteArray(392, 'x') + "\"}";
    ASSERT_EQ(steadyBody.size(), 400);
    RawClient trickle, steady;
    ASSERT_TRUE(connectRaw(trickle, fixture.localService().port()));
    ASSERT_TRUE(connectRaw(steady, fixture.localService().port()));
    // The 10 bytes are part of an announced 1000, so this body is never complete and only a
    // time-out can end it.
    trickle.socket.write(head(1000) + "{\"a\":\"xxxx");
    steady.socket.write(head(400) + steadyBody.left(100));
    ASSERT_TRUE(flush(trickle) && flush(steady));
    expectUserAnswered(fixture, network); // by now the service has read both

    // The trickle's 10 bytes so far make it due at 1.1 s; a byte at 0.5 s and another at 1 s,
    // at 1.12 s.
    for (int step = 1; step <= 2; ++step) {
        // Both clients send in each step, at 500 and 1000 ms. The second and third parts of the
        // steady body go here; the fourth waits until the trickle is closed.
        clock.advance(500);
        trickle.socket.write("x");
        steady.socket.write(steadyBody.mid(100 * step, 100));
        ASSERT_TRUE(flush(trickle) && flush(steady));
        expectUserAnswered(fixture, network);
    }
    // Reaches 1119 ms. With 12 bytes received the trickle is due at 1000 + 12 x 10 = 1120. Its
    // last byte came at 1000, so the 5 s stall would not end it before 6000, and the close can
    // only come from the rate.
    clock.advance(119);
    expectUserAnswered(fixture, network);
    EXPECT_EQ(trickle.socket.state(), QAbstractSocket::ConnectedState);
    clock.advance(1);
    EXPECT_TRUE(waitForServerClose(trickle));
    EXPECT_TRUE(trickle.received.startsWith("HTTP/1.1 408")) << trickle.received.constData();

    // The steady body, well above the rate, is served whole.
    clock.advance(380);
    // The clock now stands at 1500 ms. The 300 bytes so far allow the steady client until 4000.
    steady.socket.write(steadyBody.mid(300));
    EXPECT_TRUE(waitForReplyHead(steady));
    EXPECT_TRUE(steady.received.startsWith("HTTP/1.1 200")) << steady.received.constData();
}

// Connections are served on threads of their own; the routes still run on the service's thread.
TEST(ServiceThreads, RoutesRunOnTheServiceThreadAndRepliesKeepTheirOrder)
{
    LocalServiceFixture fixture;
    // Atomic because, if the rule were broken, handlers could run on several threads at once.
    std::atomic<int> offThread = 0;
    fixture.localService().router().add(
        HttpMethod::Get, "/api/v1/test/n/{n}", RouteAuth::Public, [&](const ApiRequest& request) {
            offThread += QThread::currentThread() != fixture.localService().thread();
            return ApiResponse::json(QJsonObject {{"n", request.param("n")}});
        });

    // Several clients at once, each sending its requests in one go.
    constexpr int clientCount = 8;
    // Must not exceed 100: the numbers are c * 100 + i, so client 3's third request asks for 302,
    // and no two requests share a number.
    constexpr int perClient = 5;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int c = 0; c < clientCount; ++c) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(connectRaw(*clients.back(), fixture.localService().port()));
        QByteArray pipelined;
        for (int i = 0; i < perClient; ++i)
            pipelined += "GET /api/v1/test/n/" + QByteArray::number(c * 100 + i)
                + " HTTP/1.1\r\nHost: x\r\n\r\n";
        clients.back()->socket.write(pipelined);
    }
    for (int c = 0; c < clientCount; ++c) {
        RawClient& client = *clients[size_t(c)];
        // Each body ends in a quote and a brace, and no other part of the reply has that pair, so
        // the count tells how many replies have arrived whole.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return client.received.count("\"}") == perClient; }, rawTimeoutMs));
        qsizetype at = 0;
        for (int i = 0; i < perClient; ++i) {
            const QByteArray body = R"({"n":")" + QByteArray::number(c * 100 + i) + R"("})";
            const qsizetype found = client.received.indexOf(body, at);
            // The search starts at the reply found before, so a reply out of order gives -1 and
            // fails. Equal is not enough either: each body has a head in front of it and differs
            // from the last.
            ASSERT_GT(found, at) << client.received.constData();
            at = found;
        }
    }
    EXPECT_EQ(offThread, 0);
}

// A route that works long can tell when nobody waits for its reply any more.
TEST(ServiceThreads, ARouteIsToldWhenItsClientHasGone)
{
    LocalServiceFixture fixture;
    // Lets the test look at the request's flag from outside while the route is still at work.
    std::shared_ptr<const std::atomic<bool>> seen;
    std::unique_ptr<QPromise<void>> release;
    fixture.localService().router().addAsync(HttpMethod::Get, "/api/v1/test/slow",
        RouteAuth::Public, [&](ApiRequest request) -> QCoro::Task<ApiResponse> {
            seen = request.clientGone;
            QFuture<void> released = release->future();
            // Holds the route open until the test finishes the promise, so the client can hang up
            // while the reply is still outstanding.
            co_await std::move(released);
            co_return ApiResponse::json(QJsonObject {});
        });

    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "the client hangs up" : "the client waits");
        // Cleared for each round; otherwise the wait for the route to start would be met by the
        // flag of the round before.
        seen.reset();
        release = std::make_unique<QPromise<void>>();
        release->start();
        RawClient client;
        ASSERT_TRUE(connectRaw(client, fixture.localService().port()));
        client.socket.write("GET /api/v1/test/slow HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen != nullptr; }, rawTimeoutMs));
        if (hangUp) {
            client.socket.disconnectFromHost();
            // The flag has to turn while the route is still held, so the service must notice the
            // hang-up without first trying to send a reply.
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen->load(); }, rawTimeoutMs));
        }
        // Needed in both rounds: the route's coroutine stays suspended until its promise is
        // finished.
        release->finish();
        if (!hangUp) {
            ASSERT_TRUE(waitForReplyHead(client));
            EXPECT_FALSE(seen->load());
        }
    }
}

TEST(ServiceThreads, EveryRequestOfABurstIsLogged)
{
    LocalServiceFixture fixture;
    constexpr int count = 40;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(connectRaw(*clients.back(), fixture.localService().port()));
    }
    // All clients are connected before the first one writes, so that the requests arrive close
    // together.
    for (auto& client : clients)
        client->socket.write("GET /api/v1/user HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    for (auto& client : clients)
        ASSERT_TRUE(waitForServerClose(*client));

    int logged = 0;
    // The 1000 asked for leaves ample room for events of other kinds, and only those with this
    // name are counted. The requests carry no token, so ones answered with 401 have to be logged
    // too.
    for (const QJsonValue& event : fixture.localService().events().newest(1000))
        logged += event.toObject()["name"].toString() == "roundtrip.user";
    EXPECT_EQ(logged, count);
}

TEST(ServiceConnectionLimits, ConnectionsOverTheCapAreTurnedAway)
{
    service::LocalServiceOptions options;
    options.http.maxConnections = 2;
    LocalServiceFixture fixture(std::move(options));

    RawClient first, second, third;
    ASSERT_TRUE(connectRaw(first, fixture.localService().port()));
    ASSERT_TRUE(connectRaw(second, fixture.localService().port()));
    // Both places must be taken before the third client comes, or it might be accepted in place of
    // the second.
    ASSERT_TRUE(waitForConnections(fixture, 2));
    ASSERT_TRUE(connectRaw(third, fixture.localService().port()));
    // The third client connects at the TCP level and sends no request; the 503 comes unasked and
    // is followed by the close.
    EXPECT_TRUE(waitForServerClose(third));
    EXPECT_TRUE(third.received.startsWith("HTTP/1.1 503")) << third.received.constData();

    // Gives one place back. The request at the end needs it, which shows that closed connections
    // no longer count towards the cap.
    first.socket.abort();
    ASSERT_TRUE(waitForConnections(fixture, 1));
    QNetworkAccessManager network;
    expectUserAnswered(fixture, network);
}

TEST(ServiceConnectionLimits, UnfinishedRequestsShareOneMemoryBudget)
{
    service::LocalServiceOptions options;
    options.http.maxPendingRequestBytes = 8 * 1024;
    // Every connection on the service's own thread: an answered request then tells that the
    // partial request sent before it was read, which another I/O thread need not have done yet.
    options.http.ioThreads = 0;
    LocalServiceFixture fixture(std::move(options));
    addEchoRoute(fixture.localService());
    QNetworkAccessManager network;

    // Its 5000 blanks fit once into the budget of 8192 bytes, but two such requests need more than
    // 10000. The announced 100000 bytes never come, so what was received stays held.
    const QByteArray partialRequest
        = "POST /api/v1/test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
          "Content-Length: 100000\r\n\r\n"
        + QByteArray(5000, ' ');
    RawClient first, second;
    ASSERT_TRUE(connectRaw(first, fixture.localService().port()));
    first.socket.write(partialRequest);
    ASSERT_TRUE(flush(first));
    expectUserAnswered(fixture, network); // the first is read and held

    ASSERT_TRUE(connectRaw(second, fixture.localService().port()));
    second.socket.write(partialRequest);
    EXPECT_TRUE(waitForServerClose(second));
    EXPECT_TRUE(second.received.startsWith("HTTP/1.1 503")) << second.received.constData();

    expectUserAnswered(fixture, network);
    // The newcomer is the one refused. The request already held keeps its connection and gets no
    // reply, and the ordinary request above still found room.
    EXPECT_EQ(first.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(first.received.isEmpty());
}

TEST(LocalServiceListen, BaseUrlNamesLoopbackAndTheBoundPort)
{
    service::LocalService localService;
    // Port 0 lets the system pick a free one, and the result tells which.
    const service::ListenResult result = localService.listen(QHostAddress::LocalHost, 0);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(localService.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(result.port));
    // A service that is listening already refuses a second call, although port 0 could be met.
    EXPECT_FALSE(localService.listen(QHostAddress::LocalHost, 0).ok());
}

TEST(LocalServiceListen, ATakenPortIsAnErrorNotACrash)
{
    // Holds a port chosen by the system for the whole test, so the service is sure to find it
    // taken.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));

    service::LocalService localService;
    const service::ListenResult result
        = localService.listen(QHostAddress::LocalHost, occupant.serverPort());
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error.isEmpty());
    // After a failed listen there is no port to name, so the address is empty.
    EXPECT_TRUE(localService.baseUrl().isEmpty());
}

} // namespace
