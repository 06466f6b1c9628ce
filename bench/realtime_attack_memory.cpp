// The realtime endpoint under a flood it must not buffer: one connection of a user sends large
// client events on his channel as fast as it can, while another connection of his on that
// channel never reads (it only pings). The service runs in a child process of this program,
// so only its own memory counts; its peak resident set is reported. Goal: under 200 MB.

#include "fixtures/local_service_fixture.h"
#include "service/realtime/realtime_server.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QWebSocket>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr auto kFloodChildVariable = "ORLINDE_BENCH_REALTIME_FLOOD_CHILD";
constexpr double kFloodGoalMegabytes = 200;
constexpr qint64 kFloodEventBytes = 250 * 1024;
constexpr int kFloodEvents = 1600; // 400 MB in all

long floodStatusKb(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The child: the service with its signed-in user, told to the parent on one line; it serves
// until the parent writes a line, then prints its peak memory.
int serveFloodedChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    LocalServiceFixture service;
    const service::RealtimeServer& realtime = service.localService().realtime();
    std::printf("ready auth=%s port=%d key=%s token=%s user=%lld\n",
        qPrintable(service.url(QStringLiteral("/api/v1/broadcasting/auth")).toString()),
        int(realtime.port()), qPrintable(realtime.appKey()), qPrintable(service.token()),
        static_cast<long long>(service.user().id));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    application.exec();
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 3;
    const QByteArray text = status.readAll();
    std::printf(
        "rss_kb=%ld peak_kb=%ld\n", floodStatusKb(text, "VmRSS"), floodStatusKb(text, "VmHWM"));
    return 0;
}

struct FloodTarget {
    QString authUrl;
    int port = 0;
    QString key;
    QString token;
    qint64 userId = 0;
};

// One client connection, subscribed to the user's channel through the auth route.
class FloodClient {
public:
    FloodClient(const FloodTarget& target, QNetworkAccessManager& network)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& t) {
            const QJsonObject frame = QJsonDocument::fromJson(t.toUtf8()).object();
            const QString event = frame.value(u"event").toString();
            if (event == QLatin1String("pusher:connection_established")) {
                m_socketId = QJsonDocument::fromJson(frame.value(u"data").toString().toUtf8())
                                 .object()
                                 .value(u"socket_id")
                                 .toString();
            } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
                m_subscribed = true;
            }
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/app/%2?protocol=7&client=bench")
                               .arg(target.port)
                               .arg(target.key)));
        if (!spinUntil([this] { return !m_socketId.isEmpty(); }, 10000))
            return;
        const QString channel = QStringLiteral("private-user.%1.session").arg(target.userId);
        QNetworkRequest request {QUrl(target.authUrl)};
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer " + target.token.toUtf8());
        QNetworkReply* reply = network.post(request,
            QJsonDocument(QJsonObject {{"socket_id", m_socketId}, {"channel_name", channel}})
                .toJson());
        spinUntil([reply] { return reply->isFinished(); }, 10000);
        const QString auth
            = QJsonDocument::fromJson(reply->readAll()).object().value(u"auth").toString();
        reply->deleteLater();
        send({{"event", "pusher:subscribe"},
            {"data", QJsonObject {{"auth", auth}, {"channel", channel}}}});
        spinUntil([this] { return m_subscribed; }, 10000);
    }

    bool isSubscribed() const { return m_subscribed; }
    QWebSocket& socket() { return m_socket; }
    void send(const QJsonObject& frame)
    {
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    // Takes nothing more off the wire: the system's buffers fill, then the service's queue.
    void stopReading()
    {
        if (QTcpSocket* wire = m_socket.findChild<QTcpSocket*>()) {
            wire->blockSignals(true);
            wire->setReadBufferSize(1);
        }
    }

private:
    QWebSocket m_socket;
    QString m_socketId;
    bool m_subscribed = false;
};

void BM_ServicePeakUnderAClientEventFloodToAReaderThatNeverReads(benchmark::State& state)
{
    double peakMegabytes = 0;
    double sentMegabytes = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kFloodChildVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForReadyRead(60000)) {
            state.SkipWithError("the service child did not start");
            return;
        }
        char auth[512] = {};
        char key[128] = {};
        char token[256] = {};
        FloodTarget target;
        long long userId = 0;
        if (std::sscanf(child.readLine().constData(),
                "ready auth=%511s port=%d key=%127s token=%255s user=%lld", auth, &target.port, key,
                token, &userId)
            != 5) {
            state.SkipWithError("the service child printed no address");
            return;
        }
        target.authUrl = QString::fromLatin1(auth);
        target.key = QString::fromLatin1(key);
        target.token = QString::fromLatin1(token);
        target.userId = userId;

        QNetworkAccessManager network;
        FloodClient sender(target, network);
        FloodClient stuck(target, network);
        if (!sender.isSubscribed() || !stuck.isSubscribed()) {
            state.SkipWithError("the connections were not subscribed");
            return;
        }
        stuck.stopReading();
        const QJsonObject event {{"event", "client-flood"},
            {"channel", QStringLiteral("private-user.%1.session").arg(target.userId)},
            {"data", QJsonObject {{"pad", QString(kFloodEventBytes, QLatin1Char('x'))}}}};
        for (int i = 0; i < kFloodEvents; ++i) {
            sender.send(event);
            // As fast as the service takes them, and a ping now and then from the stuck one.
            spinUntil([&] { return sender.socket().bytesToWrite() < 2 * kFloodEventBytes; });
            if (i % 50 == 0)
                stuck.send({{"event", "pusher:ping"}, {"data", QJsonObject {}}});
        }
        sentMegabytes = double(kFloodEvents) * double(kFloodEventBytes) / (1024 * 1024);
        spinUntil([&] { return sender.socket().bytesToWrite() == 0; });
        spinUntil([] { return false; }, 500); // the last events reach the service

        child.write("done\n");
        child.closeWriteChannel();
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            state.SkipWithError("the service child did not report");
            return;
        }
        long residentKb = 0;
        long peakKb = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "rss_kb=%ld peak_kb=%ld",
                &residentKb, &peakKb)
            != 2) {
            state.SkipWithError("the service child printed no memory");
            return;
        }
        peakMegabytes = double(peakKb) / 1024;
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["sent_MB"] = sentMegabytes;
    state.counters["goal_MB"] = kFloodGoalMegabytes;
    state.SetLabel(peakMegabytes < kFloodGoalMegabytes ? "goal: peak under 200 MB; within goal"
                                                       : "goal: peak under 200 MB; OVER GOAL");
}
BENCHMARK(BM_ServicePeakUnderAClientEventFloodToAReaderThatNeverReads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kFloodChildVariable))
        return serveFloodedChild(argc, argv);
    return runBenchmarks(argc, argv);
}
