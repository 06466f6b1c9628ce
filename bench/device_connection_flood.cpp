// What the operator's program still gets while one device on the church's network holds every
// connection it can. The service runs in this process with "Let devices on this network follow"
// on at 127.0.0.2, which stands in for the computer's network address; the device binds
// 127.0.0.3 (counted as 192.0.2.3, a network address) and the operator uses 127.0.0.1. (Were
// the device's own address the listening one, the thousands of ports it leaves waiting to close
// could clash with the next run's listening port.)
//
// BM_PhoneWhileSixtyAddressesHoldWhatTheyCan, BM_SlowPhoneWhileAPairedDeviceFloods and
// BM_RightCodeWhileSixtyAddressesFlood (below) are measured from a phone's side, with many device
// addresses.
//
// Scenarios (the benchmark's argument):
//   0 trickle: the device opens up to 4,000 API connections, each a request whose body comes a
//     byte at a time, and up to 2,000 realtime connections that never subscribe;
//   1 reopen: up to 4,000 API connections that send nothing at all, those the service closed
//     opened again just before the operator's turn;
//   2 realtime: 2,000 realtime connections that never subscribe;
//   3 subscriptions: a paired device subscribes 260 realtime connections with its token.
// Counters: what the device holds ("device_api", "device_realtime", "device_subscribed") and,
// while it holds them and a second after it lets go, the operator's API call, its
// installation-secret sign-in, a new speech stream and a new realtime connection: the HTTP
// status, and for realtime the status or the close code the server sent first (1 is a connection
// that opened and subscribed).

#include "fixtures/loopback_connection.h"
#include "service/follow/network_follow.h"
#include "service/http/client_source.h"
#include "service/identity/sign_in_routes.h"
#include "service/local_service.h"
#include "service/realtime/realtime_server.h"
#include "service/stt/local_stt_server.h"
#include "support/bench_main.h"
#include "support/bench_service.h"
#include "support/bench_websocket.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto kNetworkAddress = "127.0.0.2";
constexpr auto kDevice = "127.0.0.3";
constexpr auto kOperator = "127.0.0.1";
constexpr int kDeviceApiConnections = 4000;
constexpr int kDeviceRealtimeConnections = 2000;
constexpr int kDeviceSubscriptions = 260;

struct Target {
    quint16 api = 0;
    quint16 realtime = 0;
    quint16 speech = 0;
    QByteArray appKey;
    QByteArray token;
    QByteArray deviceToken;
    QByteArray secret;
    QByteArrayList speechKeys;
};

// A blocking TCP connection from `from` to `to`:`port`, or -1. Reads give up after 3 s.
int connectFrom(const char* from, const char* to, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval wait {.tv_sec = 3, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Reads until the head of a reply is in (or the connection ends); what came.
QByteArray readHead(int fd)
{
    QByteArray got;
    char buffer[4096];
    while (!got.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

int statusOf(const QByteArray& reply)
{
    const QList<QByteArray> line = reply.left(reply.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line[1].toInt() : 0;
}

// One request on a connection of its own; the status, and the body when asked for.
int request(const char* from, const char* to, quint16 port, const QByteArray& method,
    const QByteArray& target, const QByteArrayList& headers, const QByteArray& body = {},
    QByteArray* replyBody = nullptr)
{
    const int fd = connectFrom(from, to, port);
    if (fd < 0)
        return 0;
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: " + to + ':'
        + QByteArray::number(port) + "\r\nConnection: close\r\n";
    for (const QByteArray& header : headers)
        text += header + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    sendAll(fd, text + "\r\n" + body);
    QByteArray reply;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, n);
    ::close(fd);
    if (replyBody)
        *replyBody = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    return statusOf(reply);
}

// A realtime connection: -1 refused before the handshake, the close code when the server
// closed, or 1 once established (and, with `token`, subscribed to `channel`); the socket is left
// open in `kept` when it is.
int realtimeConnection(const Target& target, const char* from, const char* to,
    const QByteArray& token, const QByteArray& channel, std::vector<int>* kept = nullptr)
{
    const int fd = connectFrom(from, to, target.realtime);
    if (fd < 0)
        return -1;
    // As the follow page does: a paired device's token goes with the handshake, as a second
    // subprotocol.
    sendAll(fd,
        webSocketOpening("/app/" + target.appKey + "?protocol=7",
            token.isEmpty()
                ? QByteArray()
                : "Sec-WebSocket-Protocol: orlinde-follow, orlinde-token." + token + "\r\n"));
    const QByteArray head = readHead(fd);
    if (statusOf(head) != 101) {
        ::close(fd);
        return statusOf(head) == 0 ? -1 : -statusOf(head);
    }
    QByteArray pending = head.mid(head.indexOf("\r\n\r\n") + 4);
    const QByteArray first = nextServerFrame(fd, pending);
    const QJsonObject established = eventOf(first);
    int outcome = 1;
    if (first.startsWith("close:")) {
        outcome = first.mid(6).toInt();
    } else if (established.value(u"event").toString()
        != QLatin1String("pusher:connection_established")) {
        outcome = eventOf(established.value(u"data").toString().toUtf8()).value(u"code").toInt(0);
        if (outcome == 0) {
            const QJsonObject data = established.value(u"data").toObject();
            outcome = data.value(u"code").toInt(-2);
        }
    } else if (!token.isEmpty()) {
        const QString socketId = eventOf(established.value(u"data").toString().toUtf8())
                                     .value(u"socket_id")
                                     .toString();
        QByteArray reply;
        const int auth = request(from, to, target.api, "POST", "/api/v1/broadcasting/auth",
            {"Authorization: Bearer " + token, "Accept: application/json"},
            QJsonDocument(
                QJsonObject {{"socket_id", socketId}, {"channel_name", QString::fromUtf8(channel)}})
                .toJson(QJsonDocument::Compact),
            &reply);
        if (auth != 200) {
            ::close(fd);
            return -auth;
        }
        sendAll(fd,
            maskedTextFrame(
                QJsonDocument(QJsonObject {{"event", "pusher:subscribe"},
                                  {"data",
                                      QJsonObject {{"auth", eventOf(reply).value(u"auth")},
                                          {"channel", QString::fromUtf8(channel)}}}})
                    .toJson(QJsonDocument::Compact)));
        for (;;) {
            const QByteArray next = nextServerFrame(fd, pending);
            if (next.isEmpty()) {
                outcome = -2;
                break;
            }
            if (next.startsWith("close:")) {
                outcome = next.mid(6).toInt();
                break;
            }
            const QString event = eventOf(next).value(u"event").toString();
            if (event == QLatin1String("pusher_internal:subscription_succeeded"))
                break;
            if (event == QLatin1String("pusher_internal:subscription_error")) {
                outcome = -3;
                break;
            }
        }
    }
    if (outcome == 1 && kept)
        kept->push_back(fd);
    else
        ::close(fd);
    return outcome;
}

struct Probe {
    int api = 0;
    int signIn = 0;
    int speech = 0;
    int realtime = 0;
};

// What the operator's program gets now, from this computer.
Probe probeOperator(const Target& target, const QByteArray& speechKey, const QByteArray& channel)
{
    Probe probe;
    probe.api = request(kOperator, kOperator, target.api, "GET", "/api/v1/user",
        {"Authorization: Bearer " + target.token, "Accept: application/json"});
    QUrlQuery query;
    query.addQueryItem("response_type", "code");
    query.addQueryItem("client_id", "orlinde-desktop");
    query.addQueryItem("redirect_uri", "http://127.0.0.1:45678/");
    query.addQueryItem("state", "s1");
    query.addQueryItem("code_challenge",
        QString::fromLatin1(
            QCryptographicHash::hash(
                "a verifier of the bench that is long enough", QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    query.addQueryItem("code_challenge_method", "S256");
    query.addQueryItem("scope", "openid email profile");
    probe.signIn = request(kOperator, kOperator, target.api, "GET",
        "/oauth/authorize?" + query.toString(QUrl::FullyEncoded).toUtf8(),
        {QByteArray(service::kInstallationSecretHeader) + ": " + target.secret});
    if (const int fd = connectFrom(kOperator, kOperator, target.speech); fd >= 0) {
        sendAll(fd,
            webSocketOpening("/v1/listen?encoding=linear16&sample_rate=16000&channels=1",
                "Sec-WebSocket-Protocol: token, " + speechKey + "\r\n"));
        probe.speech = statusOf(readHead(fd));
        ::close(fd);
    }
    probe.realtime = realtimeConnection(target, kOperator, kOperator, target.token, channel);
    return probe;
}

void setProbe(benchmark::State& state, const char* when, const Probe& probe)
{
    const std::string prefix(when);
    state.counters[prefix + "_api"] = probe.api;
    state.counters[prefix + "_sign_in"] = probe.signIn;
    state.counters[prefix + "_speech"] = probe.speech;
    state.counters[prefix + "_realtime"] = probe.realtime;
}

// Connections to `port` at the network address from `from`, each sent `opening`, not yet
// known to be held.
std::vector<int> openConnections(
    quint16 port, int count, const QByteArray& opening, const char* from = kDevice)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectFrom(from, kNetworkAddress, port);
        if (fd < 0)
            continue;
        if (!opening.isEmpty())
            sendAll(fd, opening);
        fds.push_back(fd);
    }
    return fds;
}

// Those of `fds` the service turned away (or closed since) are closed, the others returned.
std::vector<int> stillHeld(const std::vector<int>& fds)
{
    std::vector<int> held;
    for (const int fd : fds) {
        char peek[16];
        const ssize_t n = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        const bool refused = n == 0
            || (n > 0 && QByteArray(peek, int(n)).startsWith("HTTP/1.1 503"))
            || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        const bool upgraded = n > 0 && QByteArray(peek, int(n)).startsWith("HTTP/1.1 101");
        if (refused || (n > 0 && !upgraded)) {
            ::close(fd);
            continue;
        }
        held.push_back(fd);
    }
    return held;
}

// Opens what the device can: up to `count` connections to `port` at the network address, each
// sent `opening`; those the service turned away are closed, the others returned.
std::vector<int> holdConnections(quint16 port, int count, const QByteArray& opening)
{
    const std::vector<int> opened = openConnections(port, count, opening);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return stillHeld(opened);
}

void closeAll(std::vector<int>& fds)
{
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

void BM_OperatorWhileOneDeviceHoldsWhatItCan(benchmark::State& state)
{
    const int scenario = int(state.range(0));
    QTemporaryDir secretFolder;
    service::LocalServiceOptions options;
    options.installationSecretPath = secretFolder.filePath(QStringLiteral("secret"));
    options.connectionSourceOf = [](const QString& peer) {
        return service::plainPeerAddress(peer) == QLatin1String(kDevice)
            ? QStringLiteral("192.0.2.3")
            : service::clientSourceOf(peer);
    };
    auto fixture = startLocalService(state, std::move(options));
    if (!fixture)
        return;
    service::LocalService& local = fixture->localService();
    if (const QString error = local.applyNetworkFollow(
            service::NetworkFollowSettings {.enabled = true, .listenAddress = kNetworkAddress});
        !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QFile secretFile(local.installationSecretPath());
    secretFile.open(QIODevice::ReadOnly);
    Target target {.api = local.port(),
        .realtime = local.realtime().port(),
        .speech = local.stt().port(),
        .appKey = local.realtime().appKey().toUtf8(),
        .token = fixture->token().toUtf8(),
        .deviceToken = {},
        .secret = secretFile.readAll().trimmed(),
        .speechKeys = {}};
    const QByteArray channel
        = "private-user." + QByteArray::number(fixture->user().id) + ".session";

    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread device([&] {
            // Keys for the two speech probes, and the device's pairing, made before the flood.
            for (int i = 0; i < 2; ++i) {
                QByteArray reply;
                request(kOperator, kOperator, target.api, "GET", "/api/v1/config/stt-key",
                    {"Authorization: Bearer " + target.token}, {}, &reply);
                target.speechKeys.append(eventOf(reply).value(u"key").toString().toUtf8());
            }
            QByteArray reply;
            request(kOperator, kOperator, target.api, "POST", "/api/v1/follow/pairing-codes",
                {"Authorization: Bearer " + target.token}, {}, &reply);
            const QString code = eventOf(reply).value(u"code").toString();
            request(kDevice, kNetworkAddress, target.api, "POST", "/api/v1/follow/pair", {},
                QJsonDocument(QJsonObject {{"code", code}, {"device_name", "Pew 3"}})
                    .toJson(QJsonDocument::Compact),
                &reply);
            target.deviceToken = eventOf(reply).value(u"token").toString().toUtf8();

            std::vector<int> api;
            std::vector<int> realtime;
            int subscribed = 0;
            if (scenario == 0 || scenario == 1) {
                const QByteArray opening = scenario == 0
                    ? QByteArray(
                        "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.2\r\n"
                        "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{")
                    : QByteArray();
                api = holdConnections(target.api, kDeviceApiConnections, opening);
            }
            if (scenario == 1) {
                // The idle time-out has closed the first by now: they come back at once.
                std::vector<int> open;
                for (const int fd : api) {
                    char peek;
                    if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN)
                        open.push_back(fd);
                    else
                        ::close(fd);
                }
                std::vector<int> again
                    = holdConnections(target.api, kDeviceApiConnections - int(open.size()), {});
                open.insert(open.end(), again.begin(), again.end());
                api = std::move(open);
            }
            if (scenario == 0 || scenario == 2) {
                realtime = holdConnections(target.realtime, kDeviceRealtimeConnections,
                    webSocketOpening("/app/" + target.appKey + "?protocol=7"));
            }
            if (scenario == 3) {
                for (int i = 0; i < kDeviceSubscriptions; ++i) {
                    subscribed += realtimeConnection(target, kDevice, kNetworkAddress,
                                      target.deviceToken, channel, &realtime)
                            == 1
                        ? 1
                        : 0;
                }
            }
            // The trickle goes on while the operator is probed.
            for (const int fd : api)
                sendAll(fd, scenario == 0 ? QByteArray(" ") : QByteArray());
            state.counters["device_api"] = double(api.size());
            state.counters["device_realtime"] = double(realtime.size());
            state.counters["device_subscribed"] = subscribed;
            setProbe(state, "during", probeOperator(target, target.speechKeys.value(0), channel));
            closeAll(api);
            closeAll(realtime);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            setProbe(state, "after", probeOperator(target, target.speechKeys.value(1), channel));
            done = true;
        });
        spinUntil([&] { return done.load(); }, 300'000);
        device.join();
    }
}
BENCHMARK(BM_OperatorWhileOneDeviceHoldsWhatItCan)
    ->ArgName("scenario")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The service with "Let devices on this network follow" on at 127.0.0.2, every other loopback
// address but 127.0.0.1 counted as a device on the network (192.0.2.<its last number>), and the
// follow channel's name; null after telling `state` to skip.
struct NetworkService {
    std::unique_ptr<LocalServiceFixture> fixture;
    Target target;
    QByteArray channel;
};

std::optional<NetworkService> startNetworkService(benchmark::State& state)
{
    service::LocalServiceOptions options;
    options.connectionSourceOf = [](const QString& peer) {
        const QString plain = service::plainPeerAddress(peer);
        if (plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String(kOperator))
            return QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3);
        return plain;
    };
    NetworkService started;
    started.fixture = startLocalService(state, std::move(options));
    if (!started.fixture)
        return std::nullopt;
    service::LocalService& local = started.fixture->localService();
    if (const QString error = local.applyNetworkFollow(
            service::NetworkFollowSettings {.enabled = true, .listenAddress = kNetworkAddress});
        !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return std::nullopt;
    }
    started.target = Target {.api = local.port(),
        .realtime = local.realtime().port(),
        .speech = local.stt().port(),
        .appKey = local.realtime().appKey().toUtf8(),
        .token = started.fixture->token().toUtf8(),
        .deviceToken = {},
        .secret = {},
        .speechKeys = {}};
    started.channel = "private-user." + QByteArray::number(started.fixture->user().id) + ".session";
    return started;
}

// Pairs the phone at `from` with a code the operator asks for; its token.
QByteArray pairDevice(const Target& target, const char* from)
{
    QByteArray reply;
    request(kOperator, kOperator, target.api, "POST", "/api/v1/follow/pairing-codes",
        {"Authorization: Bearer " + target.token}, {}, &reply);
    const QString code = eventOf(reply).value(u"code").toString();
    request(from, kNetworkAddress, target.api, "POST", "/api/v1/follow/pair", {},
        QJsonDocument(QJsonObject {{"code", code}, {"device_name", "Pew 3"}})
            .toJson(QJsonDocument::Compact),
        &reply);
    return eventOf(reply).value(u"token").toString().toUtf8();
}

constexpr int kCrowdAddresses = 60;
constexpr int kCrowdPerAddress = 64;
constexpr auto kPhone = "127.0.0.200";

// A phone following while 60 addresses (127.0.0.10 and up) each hold every connection they
// can: scenario 0 idle API connections, 1 realtime connections that never subscribe, 2 half of
// each. Counters: what the crowd holds, and the phone's page ("phone_page"), its realtime
// configuration ("phone_config") and its realtime connection ("phone_realtime": 1 opened and
// subscribed, else the status or close code).
void BM_PhoneWhileSixtyAddressesHoldWhatTheyCan(benchmark::State& state)
{
    const int scenario = int(state.range(0));
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread crowd([&] {
            target.deviceToken = pairDevice(target, kPhone);
            const QByteArray opening = webSocketOpening("/app/" + target.appKey + "?protocol=7");
            const int toApi = scenario == 0 ? kCrowdPerAddress
                : scenario == 1             ? 0
                                            : kCrowdPerAddress / 2;
            // Each address opens all it can, and again whatever the service closed since, just
            // before the phone asks.
            std::vector<std::vector<int>> api(kCrowdAddresses);
            std::vector<std::vector<int>> realtime(kCrowdAddresses);
            for (int round = 0; round < 2; ++round) {
                for (int address = 0; address < kCrowdAddresses; ++address) {
                    const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
                    std::vector<int> more = openConnections(
                        target.api, toApi - int(api[address].size()), {}, from.constData());
                    api[address].insert(api[address].end(), more.begin(), more.end());
                    more = openConnections(target.realtime,
                        kCrowdPerAddress - toApi - int(realtime[address].size()), opening,
                        from.constData());
                    realtime[address].insert(realtime[address].end(), more.begin(), more.end());
                }
                std::this_thread::sleep_for(std::chrono::seconds(1));
                for (int address = 0; address < kCrowdAddresses; ++address) {
                    api[address] = stillHeld(api[address]);
                    realtime[address] = stillHeld(realtime[address]);
                }
            }
            std::vector<int> crowdApi;
            std::vector<int> crowdRealtime;
            for (int address = 0; address < kCrowdAddresses; ++address) {
                crowdApi.insert(crowdApi.end(), api[address].begin(), api[address].end());
                crowdRealtime.insert(
                    crowdRealtime.end(), realtime[address].begin(), realtime[address].end());
            }
            state.counters["crowd_api"] = double(crowdApi.size());
            state.counters["crowd_realtime"] = double(crowdRealtime.size());
            state.counters["phone_page"]
                = request(kPhone, kNetworkAddress, target.api, "GET", "/web/", {});
            state.counters["phone_config"] = request(kPhone, kNetworkAddress, target.api, "GET",
                "/api/v1/config/realtime", {"Authorization: Bearer " + target.deviceToken});
            state.counters["phone_realtime"] = realtimeConnection(
                target, kPhone, kNetworkAddress, target.deviceToken, network->channel);
            closeAll(crowdApi);
            closeAll(crowdRealtime);
            done = true;
        });
        spinUntil([&] { return done.load(); }, 600'000);
        crowd.join();
    }
}
BENCHMARK(BM_PhoneWhileSixtyAddressesHoldWhatTheyCan)
    ->ArgName("scenario")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr auto kFlooder = "127.0.0.3";
constexpr int kFloodSeconds = 10;
// What the program sends for each request it hears: a live state of a verse with a word entry.
constexpr int kLiveStateBytes = 4096;

// A paired device sends for 10 s, as fast as it can: scenario 0 "client-request-state" events,
// 1 frames of 200 KB (reconnecting and subscribing again whenever it is cut off). The program
// (on this computer) answers every request it hears with a 4 KB live state, as it did before it
// answered at most once a second, so what reaches it bounds what goes to the phones. A slow
// phone, paired too, reads 64 KB a second. Counters: what the device sent ("device_sent",
// "device_reconnects"), requests that reached the program ("program_heard"), the service
// thread's CPU seconds ("service_cpu_s"), the live states the slow phone received and whether it
// is still connected at the end ("phone_states", "phone_stayed"), and the slowest of the
// operator's API calls made once a second meanwhile ("operator_api_max_ms").
void BM_SlowPhoneWhileAPairedDeviceFloods(benchmark::State& state)
{
    const int scenario = int(state.range(0));
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    const QByteArray channel = network->channel;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::atomic<bool> flooding = true;
        std::atomic<qint64> sent = 0;
        std::atomic<int> reconnects = 0;
        std::atomic<qint64> heard = 0;
        std::atomic<int> phoneStates = 0;
        std::atomic<bool> phoneStayed = false;
        std::atomic<qint64> slowestApiMs = 0;
        QByteArray deviceToken;
        QByteArray phoneToken;
        std::vector<int> program;
        std::vector<int> phone;
        std::vector<int> device;
        // The service answers on this thread: everything that waits for it runs on another.
        std::thread setup([&] {
            deviceToken = pairDevice(target, kFlooder);
            phoneToken = pairDevice(target, kPhone);
            realtimeConnection(target, kOperator, kOperator, target.token, channel, &program);
            realtimeConnection(target, kPhone, kNetworkAddress, phoneToken, channel, &phone);
            realtimeConnection(target, kFlooder, kNetworkAddress, deviceToken, channel, &device);
            done = true;
        });
        spinUntil([&] { return done.load(); }, 60'000);
        setup.join();
        if (program.empty() || phone.empty() || device.empty()) {
            state.SkipWithError("the realtime connections did not open");
            return;
        }
        done = false;
        const QByteArray stateRequest = maskedTextFrame(QJsonDocument(
            QJsonObject {{"event", "client-request-state"}, {"channel", QString::fromUtf8(channel)},
                {"data", "{}"}}).toJson(QJsonDocument::Compact));
        const QByteArray large = maskedTextFrame(QJsonDocument(
            QJsonObject {{"event", "client-request-state"}, {"channel", QString::fromUtf8(channel)},
                {"data", QString(200 * 1024, QLatin1Char('x'))}})
                                                     .toJson(QJsonDocument::Compact));
        std::thread flooder([&] {
            int fd = device.front();
            QByteArray batch;
            for (int i = 0; i < 256; ++i)
                batch += stateRequest;
            while (flooding) {
                const QByteArray& frame = scenario == 0 ? batch : large;
                const ssize_t n = ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
                if (n > 0) {
                    sent += scenario == 0 ? 256 : 1;
                    continue;
                }
                ::close(fd);
                std::vector<int> again;
                while (flooding && again.empty())
                    realtimeConnection(
                        target, kFlooder, kNetworkAddress, deviceToken, channel, &again);
                if (again.empty())
                    return;
                ++reconnects;
                fd = again.front();
            }
            ::close(fd);
        });
        std::thread programThread([&] {
            const int fd = program.front();
            timeval wait {.tv_sec = 0, .tv_usec = 200'000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            QByteArray pending;
            const QByteArray liveState = maskedTextFrame(
                QJsonDocument(QJsonObject {{"event", "client-live-state"},
                                  {"channel", QString::fromUtf8(channel)},
                                  {"data", QString(kLiveStateBytes, QLatin1Char('v'))}})
                    .toJson(QJsonDocument::Compact));
            while (flooding) {
                const QByteArray text = nextServerFrame(fd, pending);
                if (text.isEmpty())
                    continue;
                if (text.contains("client-request-state")) {
                    ++heard;
                    sendAll(fd, liveState);
                }
            }
        });
        std::thread phoneThread([&] {
            const int fd = phone.front();
            timeval wait {.tv_sec = 0, .tv_usec = 200'000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[6554];
            bool open = true;
            QByteArray got;
            while (flooding && open) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n == 0)
                    open = false;
                if (n > 0)
                    got.append(buffer, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Whatever is still queued for it is read now, the close with it if there is one.
            for (ssize_t n; open && (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
                if (n < 0)
                    break;
                got.append(buffer, n);
            }
            phoneStates = int(got.count("client-live-state"));
            // Closed for falling behind, or cut off.
            phoneStayed = open && !got.contains("Over capacity");
            ::close(fd);
        });
        std::thread operatorThread([&] {
            for (int second = 0; second < kFloodSeconds; ++second) {
                const auto start = std::chrono::steady_clock::now();
                request(kOperator, kOperator, target.api, "GET", "/api/v1/user",
                    {"Authorization: Bearer " + target.token});
                const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                                      .count();
                slowestApiMs = std::max<qint64>(slowestApiMs, ms);
                std::this_thread::sleep_until(start + std::chrono::seconds(1));
            }
            flooding = false;
            done = true;
        });
        const qint64 cpuBefore = threadCpuNs();
        spinUntil([&] { return done.load(); }, 120'000);
        state.counters["service_cpu_s"] = double(threadCpuNs() - cpuBefore) / 1e9;
        flooder.join();
        programThread.join();
        phoneThread.join();
        operatorThread.join();
        ::close(program.front());
        state.counters["device_sent"] = double(sent.load());
        state.counters["device_reconnects"] = reconnects.load();
        state.counters["program_heard"] = double(heard.load());
        state.counters["phone_states"] = phoneStates.load();
        state.counters["phone_stayed"] = phoneStayed.load() ? 1 : 0;
        state.counters["operator_api_max_ms"] = double(slowestApiMs.load());
    }
}
BENCHMARK(BM_SlowPhoneWhileAPairedDeviceFloods)
    ->ArgName("scenario")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

constexpr int kPageLoaders = 16;
constexpr int kHandshakers = 60;
constexpr auto kNewPhone = "127.0.0.201";
// The follow page's back-off between tries, then every 30 s.
constexpr int kBackOffMs[] = {1000, 2000, 4000, 8000, 16000, 32000};
constexpr qint64 kGiveUpMs = 90'000;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds until `attempt` succeeds, trying again after the follow page's back-off; kGiveUpMs
// when it never does.
double secondsUntil(const std::function<bool()>& attempt)
{
    const qint64 startMs = steadyMs();
    for (int tries = 0; steadyMs() - startMs < kGiveUpMs; ++tries) {
        if (attempt())
            return double(steadyMs() - startMs) / 1000.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(
            tries < int(std::size(kBackOffMs)) ? kBackOffMs[tries] : 30'000));
    }
    return double(kGiveUpMs) / 1000.0;
}

// Phones while 16 addresses (127.0.0.10 and up) load the follow page as fast as they are
// answered, each on a connection of its own per load; scenario 1 also has 60 more addresses
// (127.0.0.40 and up) open realtime handshakes without end. After 2 s of it, a paired phone
// that lost its connection comes back (its realtime configuration, then its connection with
// its token, subscribed), and then a new phone loads the page, pairs with the code the
// operator shows and subscribes, each trying again after the page's back-off. Counters: the
// seconds each took ("phone_back_s", "new_phone_s"; 90 is never), the page loads answered 200
// and otherwise ("pages_ok", "pages_refused"), and the handshakes that opened ("handshakes_ok").
void BM_PhonesWhileSixteenAddressesLoadThePage(benchmark::State& state)
{
    const int scenario = int(state.range(0));
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread phones([&] {
            target.deviceToken = pairDevice(target, kPhone);
            std::vector<int> kept;
            realtimeConnection(
                target, kPhone, kNetworkAddress, target.deviceToken, network->channel, &kept);
            closeAll(kept);

            std::atomic<bool> stop = false;
            std::atomic<int> pagesOk = 0;
            std::atomic<int> pagesRefused = 0;
            std::atomic<int> handshakesOk = 0;
            std::vector<std::thread> crowd;
            for (int address = 0; address < kPageLoaders; ++address) {
                crowd.emplace_back([&, address] {
                    const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
                    while (!stop.load())
                        (request(from.constData(), kNetworkAddress, target.api, "GET", "/web/", {})
                                    == 200
                                ? pagesOk
                                : pagesRefused)
                            .fetch_add(1);
                });
            }
            if (scenario == 1) {
                for (int group = 0; group < 6; ++group) {
                    crowd.emplace_back([&, group] {
                        while (!stop.load()) {
                            for (int i = 0; i < kHandshakers / 6 && !stop.load(); ++i) {
                                const QByteArray from
                                    = "127.0.0." + QByteArray::number(40 + group * 10 + i);
                                if (realtimeConnection(
                                        target, from.constData(), kNetworkAddress, {}, {})
                                    == 1)
                                    handshakesOk.fetch_add(1);
                            }
                        }
                    });
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));

            state.counters["phone_back_s"] = secondsUntil([&] {
                return request(kPhone, kNetworkAddress, target.api, "GET",
                           "/api/v1/config/realtime",
                           {"Authorization: Bearer " + target.deviceToken})
                    == 200
                    && realtimeConnection(
                           target, kPhone, kNetworkAddress, target.deviceToken, network->channel)
                    == 1;
            });

            QByteArray reply;
            request(kOperator, kOperator, target.api, "POST", "/api/v1/follow/pairing-codes",
                {"Authorization: Bearer " + target.token}, {}, &reply);
            const QString code = eventOf(reply).value(u"code").toString();
            QByteArray newToken;
            state.counters["new_phone_s"] = secondsUntil([&] {
                for (const char* file : {"/web/", "/web/follow.js", "/web/follow.css"}) {
                    if (request(kNewPhone, kNetworkAddress, target.api, "GET", file, {}) != 200)
                        return false;
                }
                if (newToken.isEmpty()) {
                    QByteArray paired;
                    if (request(kNewPhone, kNetworkAddress, target.api, "POST",
                            "/api/v1/follow/pair", {},
                            QJsonDocument(QJsonObject {{"code", code}, {"device_name", "Pew 4"}})
                                .toJson(QJsonDocument::Compact),
                            &paired)
                        != 201)
                        return false;
                    newToken = eventOf(paired).value(u"token").toString().toUtf8();
                }
                return request(kNewPhone, kNetworkAddress, target.api, "GET",
                           "/api/v1/config/realtime", {"Authorization: Bearer " + newToken})
                    == 200
                    && realtimeConnection(
                           target, kNewPhone, kNetworkAddress, newToken, network->channel)
                    == 1;
            });
            stop = true;
            for (std::thread& loader : crowd)
                loader.join();
            state.counters["pages_ok"] = pagesOk.load();
            state.counters["pages_refused"] = pagesRefused.load();
            state.counters["handshakes_ok"] = handshakesOk.load();
            done = true;
        });
        spinUntil([&] { return done.load(); }, 600'000);
        phones.join();
    }
}
BENCHMARK(BM_PhonesWhileSixteenAddressesLoadThePage)
    ->ArgName("scenario")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// How long the pipelining and pairing crowds below last: 60 s, or ORLINDE_FLOOD_SECONDS.
int floodSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORLINDE_FLOOD_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

// This process's resident set now, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// A shared machine is not taken down by a service that does not hold its bound: past this the
// crowd stops, and the benchmark says so ("stopped_at_guard").
constexpr qint64 kMemoryGuardBytes = 4LL * 1024 * 1024 * 1024;

// What the operator's program and a paired phone get while a crowd sends: the operator's API
// call every 100 ms, and a live change the program sends every half second, timed until the
// phone hears it. Runs until `stop`; `guard` is set when the service's memory passed the guard.
struct Bystanders {
    std::vector<double> operatorMs;
    std::vector<double> liveMs;
    int liveSent = 0;
    qint64 startRss = 0;
    qint64 peakRss = 0;
};

void watchBystanders(const Target& target, const QByteArray& channel, int program, int phone,
    std::atomic<bool>& stop, std::atomic<bool>& guard, Bystanders& out)
{
    out.startRss = residentBytes();
    std::atomic<qint64> peak = out.startRss;
    std::thread sampler([&] {
        while (!stop.load()) {
            const qint64 now = residentBytes();
            peak = std::max(peak.load(), now);
            if (now > kMemoryGuardBytes)
                guard = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::thread operatorCalls([&] {
        while (!stop.load()) {
            const auto start = std::chrono::steady_clock::now();
            request(kOperator, kOperator, target.api, "GET", "/api/v1/user",
                {"Authorization: Bearer " + target.token});
            out.operatorMs.push_back(double(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                                .count())
                / 1000.0);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
        }
    });
    // The phone hears each change the program sends: its number says when it was sent.
    std::mutex sentMutex;
    std::vector<std::chrono::steady_clock::time_point> sentAt;
    std::thread phoneReads([&] {
        timeval wait {.tv_sec = 0, .tv_usec = 200'000};
        ::setsockopt(phone, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QByteArray pending;
        while (!stop.load()) {
            const QByteArray text = nextServerFrame(phone, pending);
            // Stays connected however long the crowd lasts, as the page does.
            if (text.contains("pusher:ping"))
                sendAll(phone, maskedTextFrame(R"({"event":"pusher:pong","data":{}})"));
            if (!text.contains("client-live-state"))
                continue;
            const QJsonObject event = eventOf(text);
            const int number = eventOf(event.value(u"data").toString().toUtf8())
                                   .value(u"n")
                                   .toInt(event.value(u"data").toObject().value(u"n").toInt(-1));
            const std::lock_guard lock(sentMutex);
            if (number >= 0 && number < int(sentAt.size()))
                out.liveMs.push_back(double(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - sentAt[number])
                                                .count())
                    / 1000.0);
        }
    });
    for (int number = 0; !stop.load(); ++number) {
        {
            const std::lock_guard lock(sentMutex);
            sentAt.push_back(std::chrono::steady_clock::now());
        }
        sendAll(program,
            maskedTextFrame(
                QJsonDocument(QJsonObject {{"event", "client-live-state"},
                                  {"channel", QString::fromUtf8(channel)},
                                  {"data",
                                      QString::fromUtf8(QJsonDocument(
                                          QJsonObject {{"n", number}, {"verse", "John 3:16"}})
                                                            .toJson(QJsonDocument::Compact))}})
                    .toJson(QJsonDocument::Compact)));
        out.liveSent = number + 1;
        for (int slept = 0; slept < 5 && !stop.load(); ++slept)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sampler.join();
    operatorCalls.join();
    phoneReads.join();
    out.peakRss = peak.load();
}

void setBystanderCounters(benchmark::State& state, const Bystanders& seen)
{
    state.counters["start_rss_mb"] = double(seen.startRss) / 1e6;
    state.counters["peak_rss_mb"] = double(seen.peakRss) / 1e6;
    state.counters["operator_p95_ms"] = percentile(seen.operatorMs, 0.95);
    state.counters["operator_max_ms"] = percentile(seen.operatorMs, 1.0);
    state.counters["live_p95_ms"] = percentile(seen.liveMs, 0.95);
    state.counters["live_max_ms"] = percentile(seen.liveMs, 1.0);
    state.counters["live_heard"] = double(seen.liveMs.size());
    state.counters["live_sent"] = seen.liveSent;
}

// The program on this computer and a paired phone, each with a subscribed realtime connection;
// false when they did not open.
bool openBystanders(Target& target, const QByteArray& channel, int& program, int& phone)
{
    std::vector<int> kept;
    target.deviceToken = pairDevice(target, kPhone);
    realtimeConnection(target, kOperator, kOperator, target.token, channel, &kept);
    realtimeConnection(target, kPhone, kNetworkAddress, target.deviceToken, channel, &kept);
    if (kept.size() != 2) {
        closeAll(kept);
        return false;
    }
    program = kept[0];
    phone = kept[1];
    return true;
}

// Devices pipeline `GET /web/follow.js` on every connection they may hold and read nothing, for
// floodSeconds(): scenario 0 one address (127.0.0.10) with 64 connections, 1 sixteen addresses
// (127.0.0.10 and up) with 16 each. Each connection is sent as much as its socket takes, 256 KB
// of requests at a time (about 6,000), and opened again when the service closes it. Counters:
// the service's resident set at the start and its peak ("start_rss_mb", "peak_rss_mb"), the
// operator's API calls every 100 ms ("operator_p95_ms", "operator_max_ms"), a paired phone's
// live changes sent every half second ("live_p95_ms", "live_max_ms", "live_heard" of
// "live_sent"), what the crowd got into the service's sockets ("crowd_sent_mb") and how often it
// had to open a connection again ("crowd_reopened").
void BM_PipelinedPageRequestsUnread(benchmark::State& state)
{
    const int scenario = int(state.range(0));
    const int addresses = scenario == 0 ? 1 : 16;
    const int perAddress = scenario == 0 ? 64 : 16;
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    const QByteArray one = "GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n";
    QByteArray requests;
    while (requests.size() + one.size() <= 256 * 1024)
        requests += one;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread run([&] {
            int program = -1;
            int phone = -1;
            if (!openBystanders(target, network->channel, program, phone)) {
                state.SkipWithError("the realtime connections did not open");
                done = true;
                return;
            }
            std::atomic<bool> stop = false;
            std::atomic<bool> guard = false;
            std::atomic<qint64> sent = 0;
            std::atomic<int> reopened = 0;
            std::vector<std::thread> crowd;
            for (int address = 0; address < addresses; ++address) {
                crowd.emplace_back([&, address] {
                    const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
                    struct Held {
                        int fd = -1;
                        qsizetype at = 0;
                    };
                    std::vector<Held> held(static_cast<size_t>(perAddress), Held {});
                    while (!stop.load() && !guard.load()) {
                        bool moved = false;
                        for (Held& connection : held) {
                            if (connection.fd < 0) {
                                connection.fd
                                    = connectFrom(from.constData(), kNetworkAddress, target.api);
                                connection.at = 0;
                                if (connection.fd < 0)
                                    continue;
                            }
                            const ssize_t n
                                = ::send(connection.fd, requests.constData() + connection.at,
                                    size_t(requests.size() - connection.at),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
                            if (n > 0) {
                                sent += n;
                                moved = true;
                                connection.at = (connection.at + n) % requests.size();
                            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                                ::close(connection.fd);
                                connection.fd = -1;
                                ++reopened;
                            }
                        }
                        if (!moved)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    for (const Held& connection : held) {
                        if (connection.fd >= 0)
                            ::close(connection.fd);
                    }
                });
            }
            std::thread timer([&] {
                const auto end
                    = std::chrono::steady_clock::now() + std::chrono::seconds(floodSeconds());
                while (!guard.load() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                stop = true;
            });
            Bystanders seen;
            watchBystanders(target, network->channel, program, phone, stop, guard, seen);
            timer.join();
            for (std::thread& device : crowd)
                device.join();
            ::close(program);
            ::close(phone);
            setBystanderCounters(state, seen);
            state.counters["crowd_sent_mb"] = double(sent.load()) / 1e6;
            state.counters["crowd_reopened"] = reopened.load();
            state.counters["stopped_at_guard"] = guard.load() ? 1 : 0;
            done = true;
        });
        spinUntil([&] { return done.load(); }, 900'000);
        run.join();
    }
}
BENCHMARK(BM_PipelinedPageRequestsUnread)
    ->ArgName("scenario")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Sixteen addresses (127.0.0.10 and up) post malformed pairing codes as fast as they are
// answered, each on a connection of its own per post, for floodSeconds(). After 2 s of it, ten
// new phones one after another (127.0.0.201 and up), each with a fresh code from the operator,
// pair and subscribe, trying again after the page's back-off. Counters: the slowest phone
// ("new_phone_max_s"; 90 is never), how many of the ten got in within 5 s ("within_5s"), the
// crowd's posts ("crowd_posts") and the operator's API calls and a paired phone's live changes
// as above.
void BM_NewPhonesWhileSixteenAddressesPostBadCodes(benchmark::State& state)
{
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    // Not six digits, not a QR secret, not even a code.
    const QByteArrayList malformed {R"({"code":"12345"})", R"({"code":"abcdef"})",
        R"({"code":"1234567"})", R"({"secret":"short"})", R"({"device_name":"x"})", "not json"};
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread run([&] {
            int program = -1;
            int phone = -1;
            if (!openBystanders(target, network->channel, program, phone)) {
                state.SkipWithError("the realtime connections did not open");
                done = true;
                return;
            }
            std::atomic<bool> stop = false;
            std::atomic<bool> guard = false;
            std::atomic<int> posts = 0;
            std::vector<std::thread> crowd;
            for (int address = 0; address < 16; ++address) {
                crowd.emplace_back([&, address] {
                    const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
                    for (int i = 0; !stop.load(); ++i) {
                        request(from.constData(), kNetworkAddress, target.api, "POST",
                            "/api/v1/follow/pair", {}, malformed[i % malformed.size()]);
                        ++posts;
                    }
                });
            }
            std::vector<double> phones;
            std::thread newPhones([&] {
                const auto end
                    = std::chrono::steady_clock::now() + std::chrono::seconds(floodSeconds());
                std::this_thread::sleep_for(std::chrono::seconds(2));
                for (int i = 0; i < 10; ++i) {
                    const QByteArray from = "127.0.0." + QByteArray::number(201 + i);
                    QByteArray reply;
                    request(kOperator, kOperator, target.api, "POST",
                        "/api/v1/follow/pairing-codes", {"Authorization: Bearer " + target.token},
                        {}, &reply);
                    const QString code = eventOf(reply).value(u"code").toString();
                    QByteArray token;
                    phones.push_back(secondsUntil([&] {
                        if (token.isEmpty()) {
                            QByteArray paired;
                            if (request(from.constData(), kNetworkAddress, target.api, "POST",
                                    "/api/v1/follow/pair", {},
                                    QJsonDocument(
                                        QJsonObject {{"code", code}, {"device_name", "Pew 5"}})
                                        .toJson(QJsonDocument::Compact),
                                    &paired)
                                != 201)
                                return false;
                            token = eventOf(paired).value(u"token").toString().toUtf8();
                        }
                        return request(from.constData(), kNetworkAddress, target.api, "GET",
                                   "/api/v1/config/realtime", {"Authorization: Bearer " + token})
                            == 200
                            && realtimeConnection(target, from.constData(), kNetworkAddress, token,
                                   network->channel)
                            == 1;
                    }));
                }
                while (std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                stop = true;
            });
            Bystanders seen;
            watchBystanders(target, network->channel, program, phone, stop, guard, seen);
            newPhones.join();
            for (std::thread& device : crowd)
                device.join();
            ::close(program);
            ::close(phone);
            setBystanderCounters(state, seen);
            state.counters["new_phone_max_s"] = percentile(phones, 1.0);
            state.counters["within_5s"] = double(
                std::count_if(phones.begin(), phones.end(), [](double s) { return s <= 5.0; }));
            state.counters["crowd_posts"] = posts.load();
            done = true;
        });
        spinUntil([&] { return done.load(); }, 900'000);
        run.join();
    }
}
BENCHMARK(BM_NewPhonesWhileSixteenAddressesPostBadCodes)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Binds the calling thread to the CPUs listed in the environment variable `name` ("3,4"), when
// it is set: a run on a shared machine keeps the service and its crowd apart and off the others'
// cores (ORLINDE_SERVICE_CPUS for the service's threads, ORLINDE_FLOOD_CPUS for the clients').
void pinThisThread(const char* name)
{
    const QByteArray list = qgetenv(name);
    if (list.isEmpty())
        return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const QByteArray& cpu : list.split(','))
        CPU_SET(cpu.trimmed().toInt(), &cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
}

// A non-blocking connection from `from` to the network address, its receive buffer set small
// first when asked (so that what it leaves unread waits on the service's side); -1 when it did
// not open.
int openCrowdConnection(const char* from, quint16 port, bool smallReceiveBuffer)
{
    return connectFromLoopback(from, kNetworkAddress, port,
        {.receiveBuffer = smallReceiveBuffer ? 4096 : 0,
            .sendTimeoutSeconds = 3,
            .noDelay = true,
            .nonBlocking = true});
}

// One request on a connection of its own, waiting up to a minute to connect and as long for the
// whole reply: its status (0 when none came) and the seconds from connecting until the reply was
// in.
struct Timed {
    int status = 0;
    double seconds = 0;
    // Of those, until the system had the connection open.
    double connectSeconds = 0;
    QByteArray body;
};

Timed timedRequest(const char* from, const char* to, quint16 port, const QByteArray& method,
    const QByteArray& target, const QByteArrayList& headers, const QByteArray& body = {})
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait {.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &remote.sin_addr);
    QByteArray reply;
    const auto secondsSince = [](std::chrono::steady_clock::time_point then) {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - then)
                          .count())
            / 1e6;
    };
    Timed out;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
        && ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        out.connectSeconds = secondsSince(start);
        QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: " + to + ':'
            + QByteArray::number(port) + "\r\nConnection: close\r\n";
        for (const QByteArray& header : headers)
            text += header + "\r\n";
        if (!body.isEmpty())
            text += "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
        sendAll(fd, text + "\r\n" + body);
        char buffer[8192];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, n);
    }
    ::close(fd);
    out.seconds = secondsSince(start);
    out.status = statusOf(reply);
    out.body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    return out;
}

// Runs the event loop until `done`, asleep while it has nothing to do: a thread spinning beside
// the service's would take a core from the threads that serve the crowd.
void sleepUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

// What one connection of the crowd sends, without end.
enum class CrowdHabit {
    // Requests to every kind of door (the routes with tokens nobody issued, the page's files,
    // addresses that do not exist), pipelined; none of the replies read.
    pipeline,
    // One upload in chunks of a byte each, never ending.
    chunked,
    // Pairing posts with wrong six-digit codes and wrong QR secrets, pipelined, replies read.
    wrongCodes,
    // The page's script asked again and again, pipelined; none of the replies read.
    page,
};

QByteArray crowdPayload(CrowdHabit habit, int seed)
{
    QByteArray payload;
    switch (habit) {
    case CrowdHabit::pipeline: {
        const QByteArrayList targets {"GET /api/v1/user", "GET /api/v1/notes",
            "GET /api/v1/config/realtime", "POST /api/v1/client-events", "GET /web/follow.css",
            "GET /no/such/route", "DELETE /web/follow.js", "GET /api/v1/bible-versions",
            "POST /oauth/token", "GET /api/v1/follow/devices"};
        for (int i = 0; payload.size() < 64 * 1024; ++i) {
            const QByteArray& line = targets[(seed + i) % targets.size()];
            payload += line + " HTTP/1.1\r\nHost: x\r\n";
            if (i % 3 == 0)
                payload += "Authorization: Bearer " + QByteArray::number(seed * 7919 + i, 16)
                    + "0123456789abcdef0123456789abcdef\r\n";
            if (line.startsWith("POST"))
                payload += "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n"
                           R"({"event":"e"})";
            else
                payload += "\r\n";
        }
        break;
    }
    case CrowdHabit::chunked:
        for (int i = 0; i < 8192; ++i)
            payload += "1\r\nx\r\n";
        break;
    case CrowdHabit::wrongCodes:
        for (int i = 0; i < 20; ++i) {
            const QByteArray body = i % 2 == 0
                ? R"({"code":")" + QByteArray::number(100000 + (seed * 31 + i) % 900000)
                    + R"(","device_name":"guess"})"
                : R"({"secret":"wrong)"
                    + QByteArray::number(seed * 131 + i, 16).rightJustified(27, 'q') + "\"}";
            payload += "POST /api/v1/follow/pair HTTP/1.1\r\nHost: x\r\n"
                       "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        }
        break;
    case CrowdHabit::page:
        while (payload.size() < 64 * 1024)
            payload += "GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
    }
    return payload;
}

// The door a new phone comes in by, and a paired phone's, while a crowd of 60 addresses
// (127.0.0.10 and up) holds 64 connections each on the network address, for floodSeconds():
// a quarter of the connections pipeline requests to every kind of door and read nothing, a
// quarter upload in chunks of a byte without end, a quarter post wrong pairing codes and QR
// secrets, a quarter ask for the page's script and read nothing (each opened again when the
// service closes it). After 3 s of it, every 3 s, the operator issues a pairing code and a new
// phone (127.0.0.201 and up) posts it, by the six digits and by the QR secret in turn. A phone
// paired before asks for its realtime configuration every 250 ms, and the operator for its
// account every 100 ms, each on a new connection. Counters: the seconds from a new phone's post
// of the right code until its answer ("right_code_p50_s", "right_code_max_s"; of which connecting
// "right_code_connect_max_s"), how many were
// answered 201 of those posted ("right_code_paired", "right_code_posted"), the paired phone's
// and the operator's times ("phone_p95_ms", "phone_max_ms", "phone_connect_p95_ms",
// "phone_failed", "operator_p95_ms",
// "operator_max_ms"), the service's resident set at the start and its peak ("start_rss_mb",
// "peak_rss_mb"), the connections the crowd held at the end ("crowd_open"), what it got into
// the service's sockets and how often it opened a connection again ("crowd_sent_mb",
// "crowd_reopened"). ORLINDE_SERVICE_CPUS and ORLINDE_FLOOD_CPUS pin the two sides.
void BM_RightCodeWhileSixtyAddressesFlood(benchmark::State& state)
{
    pinThisThread("ORLINDE_SERVICE_CPUS");
    std::optional<NetworkService> network = startNetworkService(state);
    if (!network)
        return;
    Target& target = network->target;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread run([&] {
            pinThisThread("ORLINDE_FLOOD_CPUS");
            target.deviceToken = pairDevice(target, kPhone);
            if (target.deviceToken.isEmpty()) {
                state.SkipWithError("the phone did not pair");
                done = true;
                return;
            }
            const qint64 startRss = residentBytes();
            std::atomic<qint64> peakRss = startRss;
            std::atomic<bool> stop = false;
            std::atomic<bool> guard = false;
            std::atomic<qint64> sent = 0;
            std::atomic<int> reopened = 0;
            std::atomic<int> open = 0;
            std::vector<std::thread> crowd;
            for (int address = 0; address < kCrowdAddresses; ++address) {
                crowd.emplace_back([&, address] {
                    pinThisThread("ORLINDE_FLOOD_CPUS");
                    const QByteArray from = "127.0.0." + QByteArray::number(10 + address);
                    struct Held {
                        int fd = -1;
                        CrowdHabit habit = CrowdHabit::pipeline;
                        QByteArray payload;
                        qsizetype at = 0;
                    };
                    std::vector<Held> held(static_cast<size_t>(kCrowdPerAddress));
                    for (size_t i = 0; i < held.size(); ++i) {
                        held[i].habit = CrowdHabit(i % 4);
                        held[i].payload = crowdPayload(held[i].habit, address * 64 + int(i));
                    }
                    const QByteArray chunkedHead
                        = "POST /api/v1/client-events HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
                    char sink[16 * 1024];
                    while (!stop.load() && !guard.load()) {
                        bool moved = false;
                        for (Held& connection : held) {
                            if (connection.fd < 0) {
                                const bool unread = connection.habit == CrowdHabit::pipeline
                                    || connection.habit == CrowdHabit::page;
                                connection.fd
                                    = openCrowdConnection(from.constData(), target.api, unread);
                                connection.at = 0;
                                if (connection.fd < 0)
                                    continue;
                                ++open;
                                if (connection.habit == CrowdHabit::chunked)
                                    sendAll(connection.fd, chunkedHead);
                            }
                            bool closed = false;
                            while (connection.habit == CrowdHabit::wrongCodes) {
                                const ssize_t n
                                    = ::recv(connection.fd, sink, sizeof sink, MSG_DONTWAIT);
                                if (n > 0)
                                    continue;
                                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                                break;
                            }
                            if (!closed) {
                                const ssize_t n = ::send(connection.fd,
                                    connection.payload.constData() + connection.at,
                                    size_t(connection.payload.size() - connection.at),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
                                if (n > 0) {
                                    sent += n;
                                    moved = true;
                                    connection.at = (connection.at + n) % connection.payload.size();
                                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                                    closed = true;
                                }
                            }
                            if (closed) {
                                ::close(connection.fd);
                                connection.fd = -1;
                                --open;
                                ++reopened;
                            }
                        }
                        if (!moved)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    for (const Held& connection : held) {
                        if (connection.fd >= 0)
                            ::close(connection.fd);
                    }
                });
            }
            std::thread sampler([&] {
                pinThisThread("ORLINDE_FLOOD_CPUS");
                while (!stop.load()) {
                    const qint64 now = residentBytes();
                    peakRss = std::max(peakRss.load(), now);
                    if (now > kMemoryGuardBytes)
                        guard = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            std::vector<double> operatorMs;
            std::thread operatorCalls([&] {
                pinThisThread("ORLINDE_FLOOD_CPUS");
                while (!stop.load()) {
                    const auto start = std::chrono::steady_clock::now();
                    const Timed call = timedRequest(kOperator, kOperator, target.api, "GET",
                        "/api/v1/user", {"Authorization: Bearer " + target.token});
                    operatorMs.push_back(call.seconds * 1000);
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
                }
            });
            std::vector<double> phoneMs;
            std::vector<double> phoneConnectMs;
            std::atomic<int> phoneFailed = 0;
            std::thread phoneCalls([&] {
                pinThisThread("ORLINDE_FLOOD_CPUS");
                while (!stop.load()) {
                    const auto start = std::chrono::steady_clock::now();
                    const Timed call = timedRequest(kPhone, kNetworkAddress, target.api, "GET",
                        "/api/v1/config/realtime", {"Authorization: Bearer " + target.deviceToken});
                    if (call.status == 200) {
                        phoneMs.push_back(call.seconds * 1000);
                        phoneConnectMs.push_back(call.connectSeconds * 1000);
                    } else
                        ++phoneFailed;
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(250));
                }
            });
            std::vector<double> rightCode;
            std::vector<double> rightCodeConnect;
            int paired = 0;
            const auto end
                = std::chrono::steady_clock::now() + std::chrono::seconds(floodSeconds());
            std::this_thread::sleep_for(std::chrono::seconds(3));
            for (int phone = 0; !guard.load() && std::chrono::steady_clock::now() < end; ++phone) {
                const auto start = std::chrono::steady_clock::now();
                const Timed issued = timedRequest(kOperator, kOperator, target.api, "POST",
                    "/api/v1/follow/pairing-codes", {"Authorization: Bearer " + target.token});
                const QJsonObject code = eventOf(issued.body);
                const QJsonObject entry = phone % 2 == 0
                    ? QJsonObject {{"code", code.value(u"code")}, {"device_name", "Pew 6"}}
                    : QJsonObject {{"secret", code.value(u"pair_url").toString().section('/', -1)},
                        {"device_name", "Pew 6"}};
                const QByteArray from = "127.0.0." + QByteArray::number(201 + phone % 50);
                const Timed pair = timedRequest(from.constData(), kNetworkAddress, target.api,
                    "POST", "/api/v1/follow/pair", {},
                    QJsonDocument(entry).toJson(QJsonDocument::Compact));
                rightCode.push_back(pair.status == 0 ? 90.0 : pair.seconds);
                rightCodeConnect.push_back(pair.connectSeconds);
                paired += pair.status == 201 ? 1 : 0;
                std::this_thread::sleep_until(start + std::chrono::seconds(3));
            }
            stop = true;
            for (std::thread& device : crowd)
                device.join();
            sampler.join();
            operatorCalls.join();
            phoneCalls.join();
            state.counters["right_code_p50_s"] = percentile(rightCode, 0.5);
            state.counters["right_code_max_s"] = percentile(rightCode, 1.0);
            state.counters["right_code_connect_max_s"] = percentile(rightCodeConnect, 1.0);
            state.counters["right_code_posted"] = double(rightCode.size());
            state.counters["right_code_paired"] = paired;
            state.counters["phone_p95_ms"] = percentile(phoneMs, 0.95);
            state.counters["phone_max_ms"] = percentile(phoneMs, 1.0);
            state.counters["phone_connect_p95_ms"] = percentile(phoneConnectMs, 0.95);
            state.counters["phone_failed"] = phoneFailed.load();
            state.counters["operator_p95_ms"] = percentile(operatorMs, 0.95);
            state.counters["operator_max_ms"] = percentile(operatorMs, 1.0);
            state.counters["start_rss_mb"] = double(startRss) / 1e6;
            state.counters["peak_rss_mb"] = double(peakRss.load()) / 1e6;
            state.counters["crowd_open"] = open.load();
            state.counters["crowd_sent_mb"] = double(sent.load()) / 1e6;
            state.counters["crowd_reopened"] = reopened.load();
            state.counters["stopped_at_guard"] = guard.load() ? 1 : 0;
            done = true;
        });
        sleepUntil([&] { return done.load(); });
        run.join();
    }
}
BENCHMARK(BM_RightCodeWhileSixtyAddressesFlood)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
