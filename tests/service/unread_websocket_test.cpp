// Peers of the service's WebSocket ports that send and never read: whatever has the service queue
// bytes for them (a pong for each ping, which the WebSocket answers by itself, or a stream's
// results), what waits unsent stays within a bound and the connection is cut off. A device binds
// 127.0.0.2 (support/device_sources.h); 127.0.0.1 is the operator's computer.

#include "service/http/websocket_wire.h"
#include "service/realtime/realtime_server.h"
#include "service/stt/local_stt_server.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int kUnreadWaitMs = 20000;
// Far more than the system's buffers on both sides and any bound of the service together.
constexpr qint64 kMostSentUnread = 64 * 1024 * 1024;

// A client that takes a few kilobytes off the wire (the answer to its handshake) and then
// nothing: the system's buffers fill, and what the service sends it waits on the service's side.
struct SilentPeer {
    QTcpSocket socket;

    SilentPeer(const QString& from, quint16 port)
    {
        socket.setReadBufferSize(4096);
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // The status line of the answer to its opening request, which it leaves unread.
    QByteArray open(const QByteArray& target, const QByteArray& headers = {})
    {
        socket.write("GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            + headers + "\r\n");
        const bool answered = QTest::qWaitFor(
            [&] {
                return socket.peek(4096).contains("\r\n\r\n")
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            kUnreadWaitMs);
        if (!answered)
            return {};
        const QByteArray answer = socket.peek(4096);
        return answer.left(answer.indexOf("\r\n"));
    }

    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
};

// About 64 KiB of pings with the largest payload a ping may have.
QByteArray pingsToSend()
{
    const QByteArray ping = maskedClientFrame(0x9, QByteArray(125, 'p'));
    return ping.repeated(64 * 1024 / ping.size());
}

// About 64 KiB of audio (two seconds), in frames of a tenth of a second.
QByteArray audioToSend()
{
    return maskedClientFrame(0x2, QByteArray(3200, '\0')).repeated(20);
}

struct UnreadOutcome {
    bool cut = false;
    qint64 sent = 0;
    qint64 mostUnsent = 0;
};

// Sends `batch` after `batch`, each once the system has taken the last, until the service cuts
// the peer off or kMostSentUnread went; what the service held unsent is looked at after each.
UnreadOutcome sendWithoutReading(
    SilentPeer& peer, const QByteArray& batch, const std::function<qint64()>& unsent)
{
    UnreadOutcome outcome;
    while (outcome.sent < kMostSentUnread && peer.isConnected()) {
        peer.socket.write(batch);
        outcome.sent += batch.size();
        // Neither taken nor cut: the service stopped reading and holds the connection open.
        if (!QTest::qWaitFor([&] { return peer.socket.bytesToWrite() == 0 || !peer.isConnected(); },
                kUnreadWaitMs))
            break;
        outcome.mostUnsent = std::max(outcome.mostUnsent, unsent());
    }
    outcome.cut = !peer.isConnected();
    return outcome;
}

service::LocalServiceOptions devicesSeenOnTheNetwork(FakeClock& clock)
{
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    options.realtimeClock = &clock;
    options.connectionSourceOf = deviceSourceOf;
    return options;
}

struct UnreadCase {
    const char* name;
    bool speech;
    const char* from;
    // What the peer sends: pings, or audio whose results it never reads.
    bool sendsAudio;
};

} // namespace

TEST(UnreadWebSocketPeers, AreCutOffWithWhatWaitsUnsentForThemBounded)
{
    const UnreadCase cases[] = {
        // Held to the network's allowance, which counts every frame.
        {"a device's realtime connection pinging", false, "127.0.0.2", false},
        // Held to no allowance: only what waits unsent for it.
        {"the operator's realtime connection pinging", false, "127.0.0.1", false},
        {"a speech stream pinging", true, "127.0.0.1", false},
        {"a speech stream whose results go unread", true, "127.0.0.1", true},
    };
    for (const UnreadCase& test : cases) {
        SCOPED_TRACE(test.name);
        FakeClock clock;
        LocalServiceFixture fixture(devicesSeenOnTheNetwork(clock));
        service::LocalService& local = fixture.localService();

        std::function<qint64()> unsent;
        qint64 bound = 0;
        quint16 port = 0;
        QByteArray target;
        QByteArray headers;
        if (test.speech) {
            QNetworkAccessManager network;
            const HttpResult key = runTask(sendHttp(network, "GET",
                fixture.url("/api/v1/config/stt-key"), {}, jsonHeaders(fixture.token())));
            ASSERT_EQ(key.status, 200);
            // A quarter of a megabyte of results for each tenth of a second of audio.
            QList<service::SttScriptStep> steps;
            for (int i = 0; i < 200; ++i)
                steps.append(service::SttScriptStep::raw(100 * i, QString(256 * 1024, 'r')));
            local.stt().setScript({.connections = {steps}});
            port = local.stt().port();
            target = "/v1/listen?encoding=linear16&sample_rate=16000&channels=1";
            headers = "Sec-WebSocket-Protocol: bearer, " + key.json()["key"].toString().toUtf8()
                + "\r\n";
            unsent = [&] { return local.stt().unsentBytes(); };
            bound = service::LocalSttServer::kMaxUnsentBytes
                + service::LocalSttServer::kMaxFrameBytes;
        } else {
            port = local.realtime().port();
            target = "/app/" + local.realtime().appKey().toUtf8() + "?protocol=7";
            unsent = [&] { return local.realtime().unsentBytes(); };
            bound = service::RealtimeServer::kMaxQueuedBytes
                + service::RealtimeServer::kMaxFrameBytes;
        }
        // What the service answers to one read comes on top, and a read is a frame and its header
        // at most.
        bound += service::WebSocketWire::kMaxHeaderBytes;

        SilentPeer peer(test.from, port);
        ASSERT_EQ(peer.open(target, headers), "HTTP/1.1 101 Switching Protocols");
        const UnreadOutcome outcome
            = sendWithoutReading(peer, test.sendsAudio ? audioToSend() : pingsToSend(), unsent);
        EXPECT_TRUE(outcome.cut) << outcome.sent << " bytes sent, " << unsent() << " unsent";
        EXPECT_LE(outcome.mostUnsent, bound);
        EXPECT_EQ(unsent(), 0);
    }
}
