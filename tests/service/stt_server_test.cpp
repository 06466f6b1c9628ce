#include "service/local_service.h"
#include "service/stt/local_stt_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtMath>
#include <memory>
#include <vector>

// The speech port as an attacker meets it: many streams at once.
namespace {

constexpr int sttWaitMs = 20000;

// A speech socket of the test, with what the service sent and how it closed.
struct SpeechClient {
    QWebSocket socket;
    QList<QJsonObject> frames;
    bool connected = false;
    bool closed = false;

    SpeechClient()
    {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    void open(LocalServiceFixture& fixture, const QString& key)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("bearer"), key});
        socket.open(QNetworkRequest(QUrl(fixture.localService().sttBaseUrl()
                        + "/v1/listen?encoding=linear16&sample_rate=16000&channels=1")),
            options);
    }
    bool waitUntilSettled()
    {
        return QTest::qWaitFor([this] { return connected || closed; }, sttWaitMs);
    }
    bool isOpen() const { return connected && !closed; }
};

QString sttKeyFor(LocalServiceFixture& fixture, QNetworkAccessManager& network, const QString& token)
{
    const HttpResult reply = runTask(sendHttp(
        network, "GET", fixture.url("/api/v1/config/stt-key"), {}, jsonHeaders(token)));
    return reply.json()["key"].toString();
}

// One second of a wavering tone: something for the recogniser to work on.
QByteArray oneSecondOfTone(int voice)
{
    QByteArray samples(16000 * 2, Qt::Uninitialized);
    auto* data = reinterpret_cast<qint16*>(samples.data());
    for (int i = 0; i < 16000; ++i)
        data[i] = qint16(6000 * qSin(i * (0.03 + 0.004 * voice) + qSin(i * 0.001) * 3));
    return samples;
}

} // namespace

// Each PocketSphinx stream decodes on a thread of its own; many made and ended at once must
// leave the heap whole (run it under the address sanitizer preset).
TEST(SttServerStreams, ManyConcurrentRecognisingStreamsEndCleanly)
{
    if (!service::PocketSphinxStream::isAvailable())
        GTEST_SKIP() << "needs PocketSphinx (scripts/setup installs it)";
    constexpr int streams = 10;
    service::LocalServiceOptions options;
    options.stt = {.engine = service::SttEngine::pocketSphinx};
    LocalServiceFixture fixture(std::move(options));
    QNetworkAccessManager network;

    std::vector<std::unique_ptr<SpeechClient>> clients;
    for (int i = 0; i < streams; ++i) {
        clients.push_back(std::make_unique<SpeechClient>());
        clients.back()->open(fixture, sttKeyFor(fixture, network, fixture.token()));
    }
    for (int i = 0; i < streams; ++i) {
        ASSERT_TRUE(clients[i]->waitUntilSettled());
        ASSERT_TRUE(clients[i]->isOpen()) << i;
    }
    for (int i = 0; i < streams; ++i) {
        const QByteArray audio = oneSecondOfTone(i);
        for (qsizetype at = 0; at < audio.size(); at += 3200)
            clients[i]->socket.sendBinaryMessage(audio.mid(at, 3200));
        clients[i]->socket.sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
    }
    for (int i = 0; i < streams; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clients[i]->closed; }, 60000));
        ASSERT_FALSE(clients[i]->frames.isEmpty());
        EXPECT_EQ(clients[i]->frames.last()["type"], "Metadata");
        EXPECT_EQ(clients[i]->frames.last()["duration"].toDouble(), 1.0);
        EXPECT_EQ(clients[i]->socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.localService().stt().openStreams() == 0; }));
    // A second round on the threads the first left behind.
    SpeechClient again;
    again.open(fixture, sttKeyFor(fixture, network, fixture.token()));
    ASSERT_TRUE(again.waitUntilSettled());
    EXPECT_TRUE(again.isOpen());
}
