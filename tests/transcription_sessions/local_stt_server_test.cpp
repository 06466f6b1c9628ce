#include "core/services/api_client.h"
#include "service/stt/local_stt_server.h"
#include "service/stt/stt_stream.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <cmath>
#include <limits>

using service::SttScriptStep;

// The speech stand-in as any client meets it: the upgrade checks and the stream's frames.
class LocalSttServerTest : public LocalServiceTest {
protected:
    LocalSttServerTest()
    {
        // Connected before a test opens its first socket, so refused upgrades are recorded as well
        // as accepted ones.
        QObject::connect(&stt(), &service::LocalSttServer::handshakeSeen, &handshakeContext,
            [this](const service::LocalSttServer::Handshake& seen) { handshakes.append(seen); });
    }
    service::LocalSttServer& stt() { return localService().stt(); }
    // Members are destroyed in reverse order, so the context declared below the list goes before
    // it and cuts the connection; no handshake can then be appended to a dead list. Swapping the
    // two would lose that.
    QList<service::LocalSttServer::Handshake> handshakes;
    QObject handshakeContext; // goes first, and the recording with it

    QString freshKey()
    {
        // The key is requested under the fixture's token. A reply without a "key" string yields an
        // empty string here, and the failure shows only later, when the upgrade is refused.
        ApiClient api(baseUrl());
        api.setToken(token());
        return runTask(api.get(QStringLiteral("/api/v1/config/stt-key")))["key"].toString();
    }
    QUrl listen(const QString& query
        = QStringLiteral("encoding=linear16&sample_rate=16000&channels=1&language=en&model=nova-2"))
    {
        // The default query names a format the server takes: 16 kHz, one channel. Language and
        // model are not needed for the upgrade, since the raw-socket test leaves them out and
        // still gets 101.
        return QUrl(localService().sttBaseUrl() + "/v1/listen?" + query);
    }
    // Opens the socket; empty when it opened, else the client's error text.
    QString open(QWebSocket& socket, const QUrl& url, const QStringList& protocols)
    {
        QWebSocketHandshakeOptions options;
        // The key has no header of its own: it follows a scheme word in the subprotocol list, as
        // in {"bearer", key}. A list with the scheme word alone is the "no key" case.
        options.setSubprotocols(protocols);
        QString error;
        // Set by any of the three outcomes below, so a refused or dropped connection ends the wait
        // at once instead of using up the ten seconds.
        bool done = false;
        // The connections end with this call: the socket outlives these locals, and its later
        // disconnection must not write to them.
        QObject watching;
        QObject::connect(&socket, &QWebSocket::connected, &watching, [&] { done = true; });
        QObject::connect(
            &socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &watching, [&] {
                error = socket.errorString();
                done = true;
            });
        QObject::connect(&socket, &QWebSocket::disconnected, &watching, [&] { done = true; });
        socket.open(QNetworkRequest(url), options);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        // No error was reported, yet the socket is not connected: it closed again or the wait ran
        // out. Returning the empty text here would read as success to the caller.
        if (error.isEmpty() && socket.state() != QAbstractSocket::ConnectedState)
            error = QStringLiteral("closed");
        return error;
    }
};

TEST_F(LocalSttServerTest, ARequestItCannotServeIsRefusedOnTheUpgrade)
{
    // One valid key serves the path and format cases, so that what refuses them is the path or the
    // format and not the key.
    const QString key = freshKey();
    const struct {
        const char* name;
        QUrl url;
        QStringList protocols;
        int status;
    } cases[] = {
        {"wrong path", QUrl(localService().sttBaseUrl() + "/v2/listen?encoding=linear16"),
            {"bearer", key}, 404},
        {"wrong rate", listen("encoding=linear16&sample_rate=44100&channels=1"), {"bearer", key},
            400},
        {"two channels", listen("encoding=linear16&sample_rate=16000&channels=2"), {"bearer", key},
            400},
        {"unknown key", listen(), {"bearer", "eyNotIssued"}, 401},
        {"no key", listen(), {"token"}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWebSocket socket;
        const QString error = open(socket, c.url, c.protocols);
        EXPECT_FALSE(error.isEmpty());
        // An assertion, not an expectation: last() on an empty list is undefined, so the test must
        // stop here if the server reported nothing.
        ASSERT_FALSE(handshakes.isEmpty());
        EXPECT_EQ(handshakes.last().status, c.status);
    }
    EXPECT_EQ(stt().openStreams(), 0);
}

TEST_F(LocalSttServerTest, OddChunksUnknownFramesAndCloseStream)
{
    // The one step falls due at 100 ms of audio. At 16000 samples a second and two bytes a sample
    // that is 1600 samples, or 3200 bytes.
    stt().setScript({.connections = {{SttScriptStep::say(100, "in the beginning", true, 0, 0.1)}}});
    QWebSocket socket;
    ASSERT_EQ(open(socket, listen(), {"bearer", freshKey()}), "");
    EXPECT_EQ(socket.subprotocol(), "bearer");
    QList<QJsonObject> frames;
    bool closed = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });

    // 1599.5 samples: not yet 100 ms; the odd byte waits for the next chunk.
    socket.sendBinaryMessage(QByteArray(3199, '\0'));
    // Neither text frame counts as audio or ends the stream: the byte count below stays at 3199,
    // and the result still comes after the next chunk.
    socket.sendTextMessage("hello");
    socket.sendTextMessage(R"({"type":"KeepAlive"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stt().audioBytes() == 3199; }, 5000));
    // The pong comes back behind anything the stream has sent for the audio so far.
    QSignalSpy pong(&socket, &QWebSocket::pong);
    // Once the byte count shows the audio has arrived, the ping gives a fixed point to check from,
    // so the empty list means nothing was sent, not that it is still on its way.
    socket.ping();
    ASSERT_TRUE(pong.wait(5000));
    EXPECT_TRUE(frames.isEmpty());
    // Byte 3200 completes sample 1600 together with the byte held back, and the step comes due.
    socket.sendBinaryMessage(QByteArray(1, '\0'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(frames[0]["channel"].toObject()["alternatives"].toArray()[0].toObject()["transcript"],
        "in the beginning");
    EXPECT_EQ(frames[0]["is_final"], true);

    socket.sendTextMessage(R"({"type":"CloseStream"})");
    // Waiting for the close before counting makes sure the last frame is in: the metadata is sent
    // ahead of the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[1]["type"], "Metadata");
    EXPECT_EQ(socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(stt().closeStreams(), 1);
}

TEST_F(LocalSttServerTest, AClientThatVanishesMidFrameLeavesNothingBehind)
{
    // Plain TCP with a handwritten upgrade, because QWebSocket sends whole messages and could not
    // stop in the middle of a frame.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, stt().port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /v1/listen?encoding=linear16&sample_rate=16000&channels=1 HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Protocol: token, "
        + freshKey().toUtf8() + "\r\n\r\n");
    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The reply may come in pieces, so it is gathered until the blank line that ends the
            // HTTP header.
            reply += socket.readAll();
            return reply.contains("\r\n\r\n");
        },
        5000));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 101")) << reply.toStdString();
    // The stream must be seen open first; otherwise the zero at the end could mean that it had
    // never been counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stt().openStreams() == 1; }, 5000));
    // The head of a masked 321-byte binary frame, and half of its body.
    socket.write(QByteArray::fromHex("82fe0141") + QByteArray(4, '\0') + QByteArray(160, '\0'));
    // abort() throws away what is still waiting to be written, so the half frame is pushed out
    // first. It also drops the connection without a WebSocket close frame.
    socket.flush();
    socket.abort();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stt().openStreams() == 0; }, 5000));
}

// A scripted result goes out written straight as text, not through a JSON document: what the
// program reads must be the very text the document would have made, member order, numbers and
// escapes included.
TEST(SttResultsText, IsTheTextOfTheResultsFrameCharacterForCharacter)
{
    using service::SttReading;
    using service::SttResult;
    using service::SttWord;
    // The two halves of the UTF-16 pair for U+1F44D. Alone or in reverse order they form no
    // character, and the escape case uses them in each of these ways.
    const QString loneHigh(QChar(0xd83d));
    const QString loneLow(QChar(0xdc4d));
    // The inputs are those where two writers easily part: confidences outside 0 to 1, a reading
    // with none, negative zero, and NaN and infinity, which JSON has no number for.
    const struct {
        const char* name;
        SttResult result;
    } cases[] = {
        {"interim words with their confidences",
            {.transcript = "john three sixteen",
                .start = 1.25,
                .duration = 0.75,
                .words = {{"john", 1.25, 1.5, 0.98}, {"three", 1.5, 1.75, 1},
                    {"sixteen", 1.75, 2, 0.3333333333333333}},
                .confidence = 0.3333333333333333}},
        {"final with weighed and unweighed other readings",
            {.transcript = "romans eight twenty eight",
                .isFinal = true,
                .start = 12,
                .duration = 3.1,
                .confidence = 0.72,
                .otherReadings = {{"romans a twenty eight", 0.46}, {"romans eight", std::nullopt},
                    {"roman state", 1.7}, {"romance", -0.2}}}},
        {"other readings with their words placed and weighed",
            {.transcript = "verse sixteen",
                .isFinal = true,
                .start = 2,
                .duration = 1,
                .words = {{"verse", 2, 2.4, 0.97}, {"sixteen", 2.4, 3, 0.93}},
                .confidence = 0.93,
                .otherReadings = {{"verse two sixteen", 0.1,
                                      {{"verse", 2, 2.4, 0.97}, {"two", 2.4, 2.5, 0.0625},
                                          {"sixteen", 2.5, 3, 0.9000000000000001}}},
                    {"first sixteen", std::nullopt,
                        {{"first", 2, 2.4, 1e-7}, {"sixteen", 2.4, 3, 1}}},
                    {"verse sixteen two"}}}},
        {"words spread over the stretch", {.transcript = "  in the   beginning ", .duration = 1}},
        {"nothing heard", {.start = 0.1 + 0.2, .duration = 1e-5}},
        {"numbers whole, huge, tiny and not finite",
            {.transcript = "x",
                .start = -0.0,
                .duration = 1e21,
                .words = {{"x", 9.5e18, 1.5e300, std::nan("")},
                    {"y", -9223372036854775808.0, 5e-324, std::numeric_limits<double>::infinity()}},
                .confidence = 0}},
        {"escapes and characters beyond ASCII",
            {.transcript = QString::fromUtf8("quote \" back \\ slash / tab\t nl\n cr\r bs\b ff\f "
                                             "bell\x07 del\x7f é \u2028 \U0001F44D \uFFFE"),
                .words = {{QStringLiteral("half") + loneHigh, 0, 1, 1},
                    {loneLow + QStringLiteral("pair"), 1, 2, 1}, {loneLow + loneHigh, 2, 3, 1},
                    {QString(), 3, 4, 1}},
                .otherReadings = {{QString::fromUtf8("\x01\x1f\x20")}}}},
        {"a transcript six times as long written out",
            {.transcript = QString(3000, QChar(0x1f)), .words = {{"x", 0, 1, 1}}}},
    };
    // As the socket sends it: in UTF-8.
    const auto sameText = [](const SttResult& result) {
        return service::sttResultsText(result).toUtf8().toStdString()
            == QJsonDocument(service::sttResultsFrame(result))
                   .toJson(QJsonDocument::Compact)
                   .toStdString();
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameText(c.result)) << c.name;

    // Numbers of every size and length, whole ones about where a double stops holding every
    // integer, and how many places a stretch of audio cut in equal parts has.
    SttResult numbers {.transcript = "n"};
    // A fixed start value makes the sequence the same on every run, so a failure can be repeated.
    // The multiplication below wraps, as unsigned arithmetic is defined to do.
    quint64 bits = 0x9e3779b97f4a7c15u;
    for (int exponent = -30; exponent <= 30; ++exponent) {
        for (int i = 0; i < 20; ++i) {
            bits = bits * 6364136223846793005u + 1442695040888963407u;
            // The shift leaves 53 bits, as many as a double holds exactly; divided by 2^53 they
            // give 0 up to 1, and so a mantissa from 1 up to 10.
            const double mantissa = 1 + double(bits >> 11) / double(1ull << 53) * 9;
            // Keeps i % 6 decimal places: with i = 2, 3.14159 becomes 3.14. This gives short
            // numbers beside the full-length ones.
            const double rounded
                = std::round(mantissa * std::pow(10.0, i % 6)) / std::pow(10.0, i % 6);
            // The divisor runs from 1 to 61 and is never zero. An exponent of -28 with i = 1 gives
            // 1/3, and the lowest exponents also give confidences above 1.
            numbers.words.append({"n", mantissa * std::pow(10.0, exponent),
                -rounded * std::pow(10.0, exponent), double(i) / double(exponent + 31)});
        }
    }
    // 9007199254740992 is 2^53; beyond it doubles are two apart, so the next one is ...994 and
    // adding 0.5 changes nothing, while 100000 becomes 100000.5.
    for (const double whole : {9007199254740992.0, 9007199254740994.0, -9007199254740992.0,
             -9007199254740994.0, 100000.0, 1e15, 1e16, 123456789012.0, 1e300})
        numbers.words.append({"w", whole, whole / 3, whole + 0.5});
    // One word to a result, stopping at the first mismatch, so that a failure prints one short
    // frame instead of all 1229 words.
    for (const SttWord& word : std::as_const(numbers.words)) {
        const SttResult one {.transcript = "n", .words = {word}};
        if (!sameText(one)) {
            ADD_FAILURE() << service::sttResultsText(one).toStdString();
            break;
        }
    }
}
