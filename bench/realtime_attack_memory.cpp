// The realtime endpoint under floods it must not buffer. The service runs in a child process of
// this program, so only its own memory counts; its peak resident set is reported. Goal: under
// 200 MB.
//
// BM_ServicePeakUnderAClientEventFloodToAReaderThatNeverReads: one connection of a user sends
// large client events on his channel as fast as it can, while another connection of his on that
// channel never reads (it only pings).
//
// BM_ServicePeakWhileDevicesPingWithoutReading/<n>: n devices on the network (127.0.0.3 and up,
// each counted as an address of its own), one connection each with the app key every paired
// phone is given, send WebSocket pings with the largest payload as fast as the service takes
// them and never read; a connection the service ends is opened again at once. 60 s, or until
// the service holds 3 GB (then "seconds" says when, and "growth_MB_per_s" how fast it grew).
// "handed_MB" is what the system took from the devices (much of it was on its way to a
// connection the service had already cut). Meanwhile, every two seconds, the operator asks for
// his user (the slowest answer in "operator_max_ms", failures in "operator_failed") and a phone
// elsewhere on the network (127.0.0.40) opens the realtime endpoint ("phone_opened" of
// "phone_tries").

#include "fixtures/local_service_fixture.h"
#include "service/http/client_source.h"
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
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto kFloodChildVariable = "ORLINDE_BENCH_REALTIME_FLOOD_CHILD";
// The child's mode (the variable's value) in which devices on the network are told apart.
constexpr auto kDevicesMode = "devices";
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
    service::LocalServiceOptions options;
    if (qEnvironmentVariable(kFloodChildVariable) == QLatin1String(kDevicesMode)) {
        // 127.0.0.2 and up stand in for devices on the church's network.
        options.connectionSourceOf = [](const QString& peer) {
            const QString plain = service::plainPeerAddress(peer);
            if (plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String("127.0.0.1"))
                return QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3);
            return service::clientSourceOf(peer);
        };
    }
    LocalServiceFixture service(std::move(options));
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

constexpr int kPingSeconds = 60;
constexpr long kPingStopKb = 3L * 1024 * 1024; // the machine is shared: stopped at 3 GB

long residentKbOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return floodStatusKb(status.readAll(), "VmRSS");
}

// A masked ping with the largest payload a control frame may carry, repeated to about 64 KiB.
QByteArray pingFlood()
{
    QByteArray ping;
    ping.append(char(0x89));
    ping.append(char(0x80 | 125));
    const char mask[4] = {0x0b, 0x1c, 0x2d, 0x3e};
    ping.append(mask, 4);
    for (int i = 0; i < 125; ++i)
        ping.append(char('p' ^ mask[i % 4]));
    return ping.repeated(64 * 1024 / ping.size());
}

// A blocking connection from `from` to 127.0.0.1:`port`, reads giving up after 3 s; -1 when it
// cannot be had.
int probeConnection(const char* from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait {.tv_sec = 3, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` and reads until `until` has come, the connection ends or a read gives up.
QByteArray probeExchange(int fd, const QByteArray& request, const QByteArray& until)
{
    QByteArray got;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
        != ssize_t(request.size()))
        return got;
    char buffer[4096];
    while (!got.contains(until)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// How long the operator waited for his user, in milliseconds; -1 when it did not come.
double operatorAsksForHisUser(int apiPort, const QByteArray& token)
{
    const auto started = std::chrono::steady_clock::now();
    const int fd = probeConnection("127.0.0.1", apiPort);
    if (fd < 0)
        return -1;
    const QByteArray answer = probeExchange(fd,
        "GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
            + "\r\nConnection: close\r\n\r\n",
        "\r\n\r\n");
    ::close(fd);
    if (!answer.startsWith("HTTP/1.1 200"))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

// A phone elsewhere on the network opens the realtime endpoint: its handshake is answered and
// its socket id comes.
bool phoneOpensRealtime(int port, const QByteArray& target)
{
    const int fd = probeConnection("127.0.0.40", port);
    if (fd < 0)
        return false;
    const QByteArray answer = probeExchange(fd,
        "GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
              "13\r\n\r\n",
        "socket_id");
    ::close(fd);
    return answer.startsWith("HTTP/1.1 101") && answer.contains("socket_id");
}

// One device: opens a realtime connection from `from`, sends pings until the service ends it or
// stops taking them for a second, and opens the next; never reads past the handshake's answer.
void pingFromDevice(const QByteArray from, int port, const QByteArray target,
    const std::atomic<bool>& stop, std::atomic<qint64>& sent, std::atomic<int>& opened)
{
    const QByteArray pings = pingFlood();
    const QByteArray opening = "GET " + target
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    while (!stop) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval wait {.tv_sec = 1, .tv_usec = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0
            || ::send(fd, opening.constData(), size_t(opening.size()), MSG_NOSIGNAL)
                != ssize_t(opening.size())) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        QByteArray answer;
        char buffer[4096];
        while (!answer.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
        if (!answer.startsWith("HTTP/1.1 101")) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ++opened;
        while (!stop) {
            const ssize_t n = ::send(fd, pings.constData(), size_t(pings.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(fd);
    }
}

void BM_ServicePeakWhileDevicesPingWithoutReading(benchmark::State& state)
{
    const int devices = int(state.range(0));
    double peakMegabytes = 0;
    double startMegabytes = 0;
    double seconds = 0;
    std::atomic<qint64> sent = 0;
    std::atomic<int> opened = 0;
    double operatorMaxMs = 0;
    int operatorFailed = 0;
    int phoneTries = 0;
    int phoneOpened = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kFloodChildVariable), QLatin1String(kDevicesMode));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForReadyRead(60000)) {
            state.SkipWithError("the service child did not start");
            return;
        }
        char auth[512] = {};
        char key[128] = {};
        char token[256] = {};
        int port = 0;
        long long userId = 0;
        if (std::sscanf(child.readLine().constData(),
                "ready auth=%511s port=%d key=%127s token=%255s user=%lld", auth, &port, key, token,
                &userId)
            != 5) {
            state.SkipWithError("the service child printed no address");
            return;
        }
        const QByteArray target = QByteArray("/app/") + key + "?protocol=7&client=bench";
        const int apiPort = QUrl(QString::fromLatin1(auth)).port();
        startMegabytes = double(residentKbOf(child.processId())) / 1024;

        std::atomic<bool> stop = false;
        std::vector<std::thread> pingers;
        for (int i = 0; i < devices; ++i) {
            pingers.emplace_back(pingFromDevice, QByteArray("127.0.0.") + QByteArray::number(3 + i),
                port, target, std::cref(stop), std::ref(sent), std::ref(opened));
        }
        const auto started = std::chrono::steady_clock::now();
        long peakKb = 0;
        for (int tick = 1;; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peakKb = std::max(peakKb, residentKbOf(child.processId()));
            if (tick % 20 == 0) {
                const double waitedMs = operatorAsksForHisUser(apiPort, token);
                operatorMaxMs = std::max(operatorMaxMs, waitedMs);
                operatorFailed += waitedMs < 0 ? 1 : 0;
                ++phoneTries;
                phoneOpened += phoneOpensRealtime(port, target) ? 1 : 0;
            }
            seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (seconds >= kPingSeconds || peakKb >= kPingStopKb)
                break;
        }
        stop = true;
        for (std::thread& pinger : pingers)
            pinger.join();

        child.write("done\n");
        child.closeWriteChannel();
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            child.kill();
            state.SkipWithError("the service child did not report");
            return;
        }
        long residentKb = 0;
        long childPeakKb = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "rss_kb=%ld peak_kb=%ld",
                &residentKb, &childPeakKb)
            == 2)
            peakKb = std::max(peakKb, childPeakKb);
        peakMegabytes = double(peakKb) / 1024;
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["start_MB"] = startMegabytes;
    state.counters["seconds"] = seconds;
    state.counters["growth_MB_per_s"] = (peakMegabytes - startMegabytes) / std::max(seconds, 0.1);
    state.counters["handed_MB"] = double(sent.load()) / (1024 * 1024);
    state.counters["operator_max_ms"] = operatorMaxMs;
    state.counters["operator_failed"] = operatorFailed;
    state.counters["phone_tries"] = phoneTries;
    state.counters["phone_opened"] = phoneOpened;
    state.counters["connections"] = opened.load();
    state.counters["goal_MB"] = kFloodGoalMegabytes;
    state.SetLabel(peakMegabytes < kFloodGoalMegabytes ? "goal: peak under 200 MB; within goal"
                                                       : "goal: peak under 200 MB; OVER GOAL");
}
BENCHMARK(BM_ServicePeakWhileDevicesPingWithoutReading)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kFloodChildVariable))
        return serveFloodedChild(argc, argv);
    return runBenchmarks(argc, argv);
}
