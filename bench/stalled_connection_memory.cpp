// What the service's heap holds for each connection of a device without an account that sends
// requests of one kind, pipelined, and reads none of the replies: 64 such connections from
// 127.0.0.10 (counted as a device on the network), each sent as much as it takes until nothing
// more goes in for a second. The heap is counted by the allocator (every thread's arena and its
// mapped blocks), so the figures are the bytes held, not the resident pages the allocator kept.
//
// Kinds (the benchmark's argument): 0 the follow page's script (its reply some 24 KB), 1 a file
// the page does not have (404), 2 the routes with a bearer token nobody issued, 3 a long request
// target (8 KB), 4 a head of 100 short header lines, 5 bodies of 16 KB, 6 bodies in chunks of a
// byte (2 KB each), 7 a head of 60 KB that never ends.
// Counters: the heap held per connection while they are stalled ("heap_per_connection_kb"), the
// resident set's growth per connection ("rss_per_connection_kb"), the most one connection was
// counted to hold ("peak_held_kb"), the connections that waited on their clients
// ("waiting_on_client"), and the heap still held per connection after they closed
// ("heap_after_close_per_connection_kb").

#include "fixtures/loopback_connection.h"
#include "service/http/client_source.h"
#include "service/http/connection_budget.h"
#include "service/local_service.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kConnections = 64;

qint64 heapBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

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

// What one connection of the kind sends; `cycles`: sent again and again.
QByteArray payloadOf(int kind, bool& cycles)
{
    cycles = true;
    QByteArray one;
    switch (kind) {
    case 0:
        one = "GET /web/follow.js HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
    case 1:
        one = "GET /web/missing.js HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
    case 2:
        one = "GET /api/v1/user HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
              "0123456789abcdef0123456789abcdef\r\n\r\n";
        break;
    case 3:
        one = "GET /web/missing.js?q=" + QByteArray(8 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
    case 4:
        one = "GET /web/follow.js HTTP/1.1\r\n";
        for (int i = 0; i < 100; ++i)
            one += "X-" + QByteArray::number(i) + ": v\r\n";
        one += "\r\n";
        break;
    case 5:
        one = "POST /api/v1/client-events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              "Content-Length: 16384\r\n\r\n"
            + QByteArray(16384, 'b');
        break;
    case 6:
        one = "POST /api/v1/client-events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 2048; ++i)
            one += "1\r\nb\r\n";
        one += "0\r\n\r\n";
        break;
    default:
        cycles = false;
        one = "GET /web/follow.js HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(60 * 1024, 'p');
        return one;
    }
    QByteArray payload;
    while (payload.size() < 256 * 1024)
        payload += one;
    return payload;
}

int openStalling(quint16 port)
{
    return connectFromLoopback(
        "127.0.0.10", "127.0.0.1", port, {.receiveBuffer = 4096, .nonBlocking = true});
}

// Runs the service's thread for `ms`.
void runFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void BM_StalledConnectionHolds(benchmark::State& state)
{
    const int kind = int(state.range(0));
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
    bool cycles = true;
    const QByteArray payload = payloadOf(kind, cycles);
    for (auto _ : state) {
        runFor(200);
        const qint64 heapBefore = heapBytes();
        const qint64 rssBefore = residentBytes();
        struct Held {
            int fd;
            qsizetype at = 0;
        };
        std::vector<Held> held;
        for (int i = 0; i < kConnections; ++i) {
            const int fd = openStalling(fixture->localService().port());
            if (fd >= 0)
                held.push_back({fd});
        }
        auto lastMoved = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - lastMoved < std::chrono::seconds(1)) {
            for (Held& connection : held) {
                if (!cycles && connection.at == payload.size())
                    continue;
                const ssize_t n = ::send(connection.fd, payload.constData() + connection.at,
                    size_t(payload.size() - connection.at), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    connection.at += n;
                    if (cycles)
                        connection.at %= payload.size();
                    lastMoved = std::chrono::steady_clock::now();
                }
            }
            runFor(5);
        }
        runFor(500);
        const qint64 heapStalled = heapBytes();
        const qint64 rssStalled = residentBytes();
        state.counters["heap_per_connection_kb"]
            = double(heapStalled - heapBefore) / double(held.size()) / 1024.0;
        state.counters["rss_per_connection_kb"]
            = double(rssStalled - rssBefore) / double(held.size()) / 1024.0;
        state.counters["peak_held_kb"] = double(budget.peakHeldBytes.load()) / 1024.0;
        state.counters["waiting_on_client"] = budget.waitingOnClients.load();
        state.counters["connections"] = double(held.size());
        for (const Held& connection : held)
            ::close(connection.fd);
        runFor(1000);
        state.counters["heap_after_close_per_connection_kb"]
            = double(heapBytes() - heapBefore) / double(held.size()) / 1024.0;
    }
}
BENCHMARK(BM_StalledConnectionHolds)
    ->ArgName("kind")
    ->DenseRange(0, 7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
