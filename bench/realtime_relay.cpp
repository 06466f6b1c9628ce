// The realtime endpoint and client on loopback, both ends in this process: a client event's
// round trip between two clients (goal: p95 under 5 ms); one client event reaching the 499
// other connections of a channel (goal: under 50 ms); and what each subscribed connection
// costs in memory, client and service end together (goal: under 100 KiB).

#include "core/services/realtime/reverb_client.h"
#include "service/realtime/realtime_server.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// In the Pusher protocol, which Reverb speaks, a "private-" channel takes only signed
// subscriptions, and client events need such an authenticated channel; the prefix is why every
// client here carries a signer.
const QString kChannel = QStringLiteral("private-bench.relay");

// The strings come by value because a coroutine keeps its parameters in its own frame, while a
// reference could dangle once the caller has returned. The server is a bare pointer and must
// outlive the task.
QCoro::Task<QString> sign(service::RealtimeServer* server, QString socketId, QString channel)
{
    co_return server->signature(socketId, channel);
}

std::unique_ptr<ReverbClient> makeClient(service::RealtimeServer& server)
{
    // The signing callback holds the server's address, so clients must go before the service. Both
    // benchmarks declare them after it, and locals are destroyed in reverse order.
    return std::make_unique<ReverbClient>(
        ReverbConfig {
            server.appKey(), QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("http")},
        [server = &server](QString socketId, QString channel) {
            return sign(server, std::move(socketId), std::move(channel));
        },
        ReverbClient::AbnormalClose {});
}

// Opens `count` clients subscribed to the channel; empty when they were not all confirmed.
std::vector<std::unique_ptr<ReverbClient>> openSubscribed(
    service::RealtimeServer& server, int count)
{
    std::vector<std::unique_ptr<ReverbClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(makeClient(server));
        clients.back()->subscribe(kChannel);
    }
    // Every subscription is requested before the first wait, so the handshakes overlap instead of
    // running one after another.
    const bool confirmed = spinUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
            [](const auto& client) { return client->isSubscribed(kChannel); });
    });
    // All or nothing: callers test only for empty, so a partial set must not reach them.
    if (!confirmed)
        clients.clear();
    return clients;
}

// Raises the soft limit to the hard one, which needs no privilege. With both ends in this process
// a connection takes two descriptors, so 500 need about 1,000. Failure is ignored here and shows
// up later as unconfirmed clients.
void raiseOpenFilesLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages: 25,000 pages of 4,096 bytes give
    // 102,400,000. An unreadable or short file gives 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

static void BM_ClientEventRoundTrip(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    service::RealtimeServer& server = service->localService().realtime();
    auto clients = openSubscribed(server, 2);
    if (clients.empty()) {
        state.SkipWithError("the clients were not confirmed");
        return;
    }
    ReverbClient& pinger = *clients[0];
    ReverbClient& ponger = *clients[1];
    RealtimeChannel* pongerStream = ponger.subscribe(kChannel);
    // Answers whatever arrives without checking its name, so it relies on the server not returning
    // a client's event to its sender; otherwise each pong would set off another.
    QObject::connect(pongerStream, &RealtimeChannel::received, [&](const RealtimeEvent& event) {
        ponger.emitEvent(kChannel, QStringLiteral("client-pong"), event.data);
    });
    int answered = 0;
    QObject::connect(pinger.subscribe(kChannel), &RealtimeChannel::received,
        [&](const RealtimeEvent&) { ++answered; });

    std::vector<double> roundTripsMs;
    QElapsedTimer timer;
    for (auto _ : state) {
        // Waiting for the count to pass its earlier value ties the wait to this ping's answer.
        const int before = answered;
        timer.start();
        pinger.emitEvent(kChannel, QStringLiteral("client-ping"), {{"n", before}});
        if (!spinUntil([&] { return answered > before; }, 5000)) {
            state.SkipWithError("no answer");
            break;
        }
        roundTripsMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (!roundTripsMs.empty()) {
        std::sort(roundTripsMs.begin(), roundTripsMs.end());
        // With 2,000 samples the index is 1999 * 0.95 = 1899.05, cut to 1899. The empty check
        // above matters because size() - 1 would wrap around.
        state.counters["p95_ms"] = roundTripsMs[size_t(double(roundTripsMs.size() - 1) * 0.95)];
        state.counters["median_ms"] = roundTripsMs[roundTripsMs.size() / 2];
    }
    state.SetLabel("goal: p95 under 5 ms");
}
BENCHMARK(BM_ClientEventRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

static void BM_FanOutToFiveHundred(benchmark::State& state)
{
    raiseOpenFilesLimit();
    const auto service = startLocalService(state);
    if (!service)
        return;
    constexpr int kConnections = 500;
    service::RealtimeServer& server = service->localService().realtime();
    // Taken once the service is running, so its fixed cost stays out of the per-connection figure.
    const qint64 before = residentBytes();
    auto clients = openSubscribed(server, kConnections);
    if (clients.empty()) {
        state.SkipWithError("the connections were not all confirmed (open-files limit?)");
        return;
    }
    // Let the allocations of the handshakes settle before measuring.
    spinUntil([] { return false; }, 200);
    // Growth of 40,960,000 bytes over 500 connections is 81,920 each, reported as 80 KiB.
    const qint64 perConnection = (residentBytes() - before) / kConnections;

    int reached = 0;
    // Starts at 1 because client 0 is the sender, which leaves 499 listeners.
    for (size_t i = 1; i < clients.size(); ++i) {
        QObject::connect(clients[i]->subscribe(kChannel), &RealtimeChannel::received,
            [&](const RealtimeEvent&) { ++reached; });
    }
    for (auto _ : state) {
        // Without the reset, the next round would find 499 already reached and end before its
        // event arrived.
        reached = 0;
        clients[0]->emitEvent(kChannel, QStringLiteral("client-live"), {{"verse", "John 3:16"}});
        if (!spinUntil([&] { return reached == kConnections - 1; }, 10000)) {
            state.SkipWithError("not every connection heard the event");
            break;
        }
    }
    state.counters["connections"] = kConnections;
    state.counters["KiB_per_connection"] = double(perConnection) / 1024.0;
    state.SetLabel("goal: under 50 ms to all; under 100 KiB per connection");
}
BENCHMARK(BM_FanOutToFiveHundred)->Unit(benchmark::kMillisecond)->Iterations(50);

ORLINDE_BENCHMARK_MAIN()
