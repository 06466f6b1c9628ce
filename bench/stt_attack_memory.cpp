// The local service's peak memory while its speech port is attacked. Each case runs in a child
// process of this program, which starts the service in-process (PocketSphinx listening, as the
// executable does) and attacks it from the same process, then reports the process's peak
// resident set (the attacker's sockets included):
//   - refused handshakes: 5,000 upgrades with a key nobody issued and 3,000 more
//     subprotocols, 100 at a time;
//   - streams of one user: 40 streams opened at once with one account's keys, each sending a
//     second of audio;
//   - streams of many users: 40 accounts opening one stream each, the same way.
// Goal: a peak of 200 MB or less whatever the attacker sends. The streams the service admits
// (two in all) each load PocketSphinx's general English model, about 93 MB a decoder.

#include "service/local_service.h"
#include "service/store/service_store.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtMath>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

constexpr auto kAttackVariable = "ORLINDE_BENCH_STT_ATTACK";
constexpr double kGoalMegabytes = 200;

long peakKbOfThisProcess()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

QString issueSttKey(
    LocalServiceFixture& fixture, QNetworkAccessManager& network, const QString& token)
{
    QNetworkRequest request(fixture.url(QStringLiteral("/api/v1/config/stt-key")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    spinUntil([&] { return reply->isFinished(); });
    return QJsonDocument::fromJson(reply->readAll()).object().value("key").toString();
}

void refusedHandshakes(LocalServiceFixture& fixture)
{
    const QByteArray upgrade
        = "GET /v1/listen?encoding=linear16&sample_rate=16000&channels=1 HTTP/1.1\r\n"
          "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Protocol: token, eyNeverIssued"
        + QByteArray(", x").repeated(3000) + "\r\n\r\n";
    const quint16 port = fixture.localService().stt().port();
    for (int batch = 0; batch < 50; ++batch) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 100; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = sockets.back().get();
            QObject::connect(socket, &QTcpSocket::connected, socket,
                [socket, &upgrade] { socket->write(upgrade); });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        spinUntil([&] {
            for (const auto& socket : sockets) {
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    return false;
            }
            return true;
        });
    }
}

// Opens one stream for each token (a token may repeat), sends each a second of audio and
// CloseStream, and waits until every one has ended.
void openStreams(LocalServiceFixture& fixture, const QStringList& tokens)
{
    QNetworkAccessManager network;
    QByteArray audio(16000 * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(audio.data());
    for (int i = 0; i < 16000; ++i)
        samples[i] = qint16(6000 * qSin(i * 0.03 + qSin(i * 0.001) * 3));
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int ended = 0;
    for (const QString& token : tokens) {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("bearer"), issueSttKey(fixture, network, token)});
        sockets.push_back(std::make_unique<QWebSocket>());
        QWebSocket* socket = sockets.back().get();
        QObject::connect(socket, &QWebSocket::connected, socket, [socket, &audio] {
            for (qsizetype at = 0; at < audio.size(); at += 3200)
                socket->sendBinaryMessage(audio.mid(at, 3200));
            socket->sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [&ended] { ++ended; });
        socket->open(QNetworkRequest(QUrl(fixture.localService().sttBaseUrl()
                         + "/v1/listen?encoding=linear16&sample_rate=16000&channels=1")),
            options);
    }
    spinUntil([&] { return ended == int(sockets.size()); }, 300'000);
}

QStringList accounts(LocalServiceFixture& fixture, int count)
{
    QStringList tokens;
    for (int i = 0; i < count; ++i) {
        service::NewAccount account;
        account.firstName = QStringLiteral("Caller");
        account.lastName = QString::number(i);
        account.email = QStringLiteral("caller%1@orlinde.local").arg(i);
        const qint64 id = fixture.localService().store().createAccount(account).id;
        tokens.append(fixture.localService().store().issueToken(id).plainText);
    }
    return tokens;
}

int attackInChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QByteArray attack = qgetenv(kAttackVariable);
    service::LocalServiceOptions options;
    options.stt.engine = service::SttEngine::pocketSphinx;
    LocalServiceFixture fixture(std::move(options));
    if (attack == "handshakes")
        refusedHandshakes(fixture);
    else if (attack == "one-user")
        openStreams(fixture, QStringList(40, fixture.token()));
    else if (attack == "many-users")
        openStreams(fixture, accounts(fixture, 40));
    else
        return 2;
    spinUntil([&] { return fixture.localService().stt().openConnections() == 0; });
    std::printf("peak_kb=%ld\n", peakKbOfThisProcess());
    return 0;
}

void runAttack(benchmark::State& state, const char* attack)
{
    if (!service::PocketSphinxStream::isAvailable()) {
        state.SkipWithError("built without PocketSphinx");
        return;
    }
    long peakKb = 0;
    for (auto _ : state) {
        const auto output
            = runSelfAsChild({{QLatin1String(kAttackVariable), QLatin1String(attack)}});
        if (!output || std::sscanf(output->constData(), "peak_kb=%ld", &peakKb) != 1) {
            state.SkipWithError("the attacked child failed");
            return;
        }
    }
    const double peakMegabytes = double(peakKb) / 1024;
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["goal_MB"] = kGoalMegabytes;
    state.SetLabel(peakMegabytes <= kGoalMegabytes ? "goal: peak <= 200 MB; within goal"
                                                   : "goal: peak <= 200 MB; OVER GOAL");
}

void BM_SttRefusedHandshakes(benchmark::State& state)
{
    runAttack(state, "handshakes");
}
BENCHMARK(BM_SttRefusedHandshakes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SttStreamsOfOneUser(benchmark::State& state)
{
    runAttack(state, "one-user");
}
BENCHMARK(BM_SttStreamsOfOneUser)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SttStreamsOfManyUsers(benchmark::State& state)
{
    runAttack(state, "many-users");
}
BENCHMARK(BM_SttStreamsOfManyUsers)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kAttackVariable))
        return attackInChild(argc, argv);
    return runBenchmarks(argc, argv);
}
