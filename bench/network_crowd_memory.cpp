// What the service holds while a crowd on the network pipelines the follow page's script on
// every connection it may open and reads none of the replies: 60 addresses (127.0.0.10 and up,
// counted as devices on the network) × 64 connections, each reopened when the service closes it,
// for `seconds` (the benchmark's first argument), then gone. With the second argument 1, they ask
// every route every way instead (everyDoor). Counters: the resident set at the start
// ("rss_start_mb"), its peak ("rss_peak_mb"), its growth from the end of the first fifth to the
// end ("rss_growth_mb"), 10 s and a minute after the crowd has gone ("rss_after_10s_mb",
// "rss_after_60s_mb"); what the service counted its network connections to hold at most
// ("network_held_peak_mb"), and at most for each of them on average ("held_per_connection_kb",
// sampled) and for one alone ("held_one_peak_kb"), the connections it held at the RSS peak, and
// what the system kept unsent in the service's sockets for them at most ("send_queued_peak_mb").

#include "fixtures/loopback_connection.h"
#include "service/follow/device_pairing.h"
#include "service/http/client_source.h"
#include "service/http/connection_budget.h"
#include "service/local_service.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAddresses = 60;
constexpr int kPerAddress = 64;

qint64 statusField(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong()
                * 1024;
    }
    return 0;
}

// What the system keeps in the send buffers of the service's connections from devices on `port`
// (both ends of each loopback connection are this process's: the service's are those whose own
// port is `port`).
qint64 serviceSendQueuedBytes(quint16 port)
{
    qint64 queued = 0;
    for (int fd = 0; fd < 65536; ++fd) {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        int bytes = 0;
        if (::ioctl(fd, SIOCOUTQ, &bytes) == 0)
            queued += bytes;
    }
    return queued;
}

// How long a request from `from` took to be answered whole, in ms; -1: it was not.
double timedRequest(const char* from, quint16 port, const QByteArray& request, int* status)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectFromLoopback(from, "127.0.0.1", port, {.sendTimeoutSeconds = 10});
    if (fd < 0)
        return -1;
    timeval wait {.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray got;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
            const qsizetype headEnd = got.indexOf("\r\n\r\n");
            if (headEnd < 0)
                continue;
            const qsizetype at = got.toLower().indexOf("content-length:");
            const qsizetype length = at < 0
                ? 0
                : got.mid(at + 15, got.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (got.size() >= headEnd + 4 + length)
                break;
        }
    }
    ::close(fd);
    *status = got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    if (*status == 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The operator's program and a paired phone (127.0.0.9, a device on the network) asking every
// 100 ms while the crowd goes on, each on a fresh connection, from a thread of their own.
struct Askers {
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::vector<double> operatorMs;
    std::vector<double> phoneMs;
    int failed = 0;
    std::thread thread;

    Askers(quint16 port, QByteArray operatorToken, QString pairingCode)
    {
        thread = std::thread([this, port, operatorToken, pairingCode] {
            int status = 0;
            const QByteArray body = R"({"code":")" + pairingCode.toUtf8() + R"("})";
            QByteArray phoneToken;
            for (int attempt = 0; attempt < 20 && phoneToken.isEmpty() && !stop; ++attempt) {
                const int fd = connectFromLoopback("127.0.0.9", "127.0.0.1", port, {});
                const QByteArray post = "POST /api/v1/follow/pair HTTP/1.1\r\nHost: x\r\n"
                                        "Connection: close\r\nContent-Type: application/json\r\n"
                                        "Content-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                QByteArray got;
                if (fd >= 0
                    && ::send(fd, post.constData(), size_t(post.size()), MSG_NOSIGNAL) > 0) {
                    char buffer[4096];
                    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                        got.append(buffer, n);
                }
                if (fd >= 0)
                    ::close(fd);
                const qsizetype at = got.indexOf("\"token\":\"");
                if (at >= 0)
                    phoneToken = got.mid(at + 9, got.indexOf('"', at + 9) - at - 9);
            }
            const QByteArray asOperator = "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                          "Bearer "
                + operatorToken + "\r\n\r\n";
            const QByteArray asPhone = "GET /api/v1/config/realtime HTTP/1.1\r\nHost: x\r\n"
                                       "Authorization: Bearer "
                + phoneToken + "\r\n\r\n";
            while (!stop) {
                const double op = timedRequest("127.0.0.1", port, asOperator, &status);
                const bool operatorOk = op >= 0 && status == 200;
                const double phone
                    = phoneToken.isEmpty() ? -1 : timedRequest("127.0.0.9", port, asPhone, &status);
                const bool phoneOk = phone >= 0 && status == 200;
                {
                    const std::scoped_lock lock(mutex);
                    if (operatorOk)
                        operatorMs.push_back(op);
                    if (phoneOk)
                        phoneMs.push_back(phone);
                    failed += int(!operatorOk) + int(!phoneOk);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Askers()
    {
        stop = true;
        thread.join();
    }
    static double p95(std::vector<double> values)
    {
        if (values.empty())
            return -1;
        std::sort(values.begin(), values.end());
        return values[size_t(double(values.size() - 1) * 0.95)];
    }
};

void runFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Every route the service has, asked every way by a stranger: each method, the path spelt with a
// trailing slash, doubled slashes and a query, with and without a small body, a bearer token that
// is not one, and the pairing and sign-in ways in with malformed forms.
QByteArray everyDoor()
{
    const char* paths[] = {"/api/v1/", "/api/v1/admin/events", "/api/v1/admin/events/stats",
        "/api/v1/admin/system", "/api/v1/admin/users", "/api/v1/admin/users/1",
        "/api/v1/auth/google", "/api/v1/auth/logout", "/api/v1/background-files/1/full",
        "/api/v1/background-images/search", "/api/v1/bible-versions", "/api/v1/broadcasting/auth",
        "/api/v1/client-errors", "/api/v1/client-events", "/api/v1/config/realtime",
        "/api/v1/config/stt-key", "/api/v1/detect-gemini", "/api/v1/detect-song-gemini",
        "/api/v1/follow/devices", "/api/v1/follow/devices/1", "/api/v1/follow/network",
        "/api/v1/follow/pair", "/api/v1/follow/pairing-codes", "/api/v1/follow/window-links",
        "/api/v1/image-collections", "/api/v1/image-collections/1/images", "/api/v1/media/items/1",
        "/api/v1/notes", "/api/v1/notes/1", "/api/v1/passage/lookup", "/api/v1/passage/lookup-fts",
        "/api/v1/sessions", "/api/v1/sessions/1/end", "/api/v1/sessions/1/transcript-batch",
        "/api/v1/strongs/verses/1/1", "/api/v1/strongs/1", "/api/v1/studio/generations",
        "/api/v1/studio/transcripts", "/api/v1/user", "/api/v1/user/display-settings",
        "/api/v1/user/transcription-engine", "/api/v1/verses", "/oauth/authorize",
        "/oauth/password", "/oauth/token", "/web/", "/web/follow.js", "/nowhere"};
    const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    QByteArray all;
    int n = 0;
    for (const char* path : paths) {
        const QByteArray plain(path);
        const QByteArray spellings[] = {plain, plain + "/", "/" + plain, plain + "?a=1&b=2"};
        for (const char* method : methods) {
            for (const QByteArray& spelt : spellings) {
                const QByteArray body = ++n % 3 == 0 ? QByteArray(R"({"code":"12x"})")
                    : n % 3 == 1                     ? QByteArray("email=a&password=b")
                                                     : QByteArray();
                all += QByteArray(method) + " " + spelt + " HTTP/1.1\r\nHost: x\r\n"
                    + (n % 5 == 0 ? "Authorization: Bearer not-a-token\r\n" : "")
                    + (body.isEmpty()
                            ? QByteArray()
                            : "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
                    + "\r\n" + body;
            }
        }
    }
    return all;
}

void BM_NetworkCrowdHolds(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    const bool everyRoute = state.range(1) != 0;
    service::LocalServiceOptions options;
    options.connectionSourceOf = [](const QString& peer) {
        const QString plain = service::plainPeerAddress(peer);
        if (plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String("127.0.0.1"))
            return QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3);
        return plain;
    };
    std::unique_ptr<LocalServiceFixture> fixture = startLocalService(state, std::move(options));
    if (!fixture)
        return;
    const service::ConnectionBudget& budget = *fixture->localService().connectionBudget();
    const quint16 port = fixture->localService().port();
    QByteArray payload;
    const QByteArray one
        = everyRoute ? everyDoor() : QByteArray("GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n");
    while (payload.size() < 256 * 1024)
        payload += one;
    for (auto _ : state) {
        Askers askers(port, fixture->token().toUtf8(),
            fixture->localService().pairing().issue(fixture->user().id).code);
        runFor(500);
        const qint64 rssStart = statusField("VmRSS:");
        struct Held {
            QByteArray from;
            int fd = -1;
            qsizetype at = 0;
        };
        std::vector<Held> crowd;
        for (int a = 0; a < kAddresses; ++a) {
            for (int i = 0; i < kPerAddress; ++i)
                crowd.push_back(Held {.from = "127.0.0." + QByteArray::number(10 + a)});
        }
        qint64 rssPeak = rssStart;
        qint64 tcpPeak = 0;
        qint64 rssFirstFifth = 0;
        int openAtPeak = 0;
        double perConnectionPeak = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto nextSample = start;
        // The crowd sends from a thread of its own: on the service's, its sweeps would hold up
        // the routes, and the operator's requests with them.
        std::atomic<bool> crowdStop = false;
        std::thread crowdThread([&] {
            while (!crowdStop) {
                for (Held& held : crowd) {
                    if (held.fd < 0) {
                        held.fd = connectFromLoopback(held.from.constData(), "127.0.0.1", port,
                            {.receiveBuffer = 4096, .nonBlocking = true});
                        held.at = 0;
                        if (held.fd < 0)
                            continue;
                    }
                    const ssize_t n = ::send(held.fd, payload.constData() + held.at,
                        size_t(payload.size() - held.at), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        held.at = (held.at + n) % payload.size();
                    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        ::close(held.fd);
                        held.fd = -1;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        while (std::chrono::steady_clock::now() < end) {
            runFor(20);
            if (std::chrono::steady_clock::now() >= nextSample) {
                nextSample += std::chrono::seconds(1);
                const qint64 rss = statusField("VmRSS:");
                if (rss > rssPeak) {
                    rssPeak = rss;
                    openAtPeak = budget.openConnections.load();
                }
                tcpPeak = std::max(tcpPeak, serviceSendQueuedBytes(port));
                if (const int open = budget.openConnections.load(); open > 0)
                    perConnectionPeak = std::max(
                        perConnectionPeak, double(budget.networkHeldBytes.load()) / open);
                if (rssFirstFifth == 0
                    && std::chrono::steady_clock::now() - start
                        >= std::chrono::seconds(seconds) / 5)
                    rssFirstFifth = rss;
            }
        }
        crowdStop = true;
        crowdThread.join();
        const qint64 rssEnd = statusField("VmRSS:");
        {
            const std::scoped_lock lock(askers.mutex);
            state.counters["operator_p95_ms"] = Askers::p95(askers.operatorMs);
            state.counters["phone_p95_ms"] = Askers::p95(askers.phoneMs);
            state.counters["phone_answered"] = double(askers.phoneMs.size());
            state.counters["askers_failed"] = askers.failed;
        }
        for (Held& held : crowd) {
            if (held.fd >= 0)
                ::close(held.fd);
        }
        runFor(10'000);
        const qint64 rssAfter10s = statusField("VmRSS:");
        runFor(50'000);
        state.counters["rss_start_mb"] = double(rssStart) / 1e6;
        state.counters["rss_peak_mb"] = double(rssPeak) / 1e6;
        state.counters["rss_growth_mb"] = double(rssEnd - rssFirstFifth) / 1e6;
        state.counters["rss_after_10s_mb"] = double(rssAfter10s) / 1e6;
        state.counters["rss_after_60s_mb"] = double(statusField("VmRSS:")) / 1e6;
        state.counters["held_per_connection_kb"] = perConnectionPeak / 1024.0;
        state.counters["held_one_peak_kb"] = double(budget.peakHeldBytes.load()) / 1024.0;
        state.counters["network_held_peak_mb"] = double(budget.peakNetworkHeldBytes.load()) / 1e6;
        state.counters["connections_at_peak"] = openAtPeak;
        state.counters["send_queued_peak_mb"] = double(tcpPeak) / 1e6;
    }
}
BENCHMARK(BM_NetworkCrowdHolds)
    ->ArgNames({"seconds", "every_route"})
    ->Args({20, 0})
    ->Args({60, 0})
    ->Args({300, 0})
    ->Args({20, 1})
    ->Args({60, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
