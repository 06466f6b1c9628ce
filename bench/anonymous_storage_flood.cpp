// How much of the disk devices without an account fill. The service runs in this process with a
// database file of its own; devices bind 127.0.0.2 and up, each counted as a network address of
// its own (192.0.2.<n>). Time is the service's injected clock: each simulated minute every
// device posts as many event batches as its per-minute limit lets through (100 events of 16 KB
// metadata each, the largest taken), then the clock moves on a minute. A second phase has each
// device ask as fast as it can for an API route that answers every caller (GET /api/v1/user,
// 401 without a token), which the request log records.
//
// Arguments: the number of devices and the simulated minutes.
// Counters: "events_mb_per_hour" (the file's growth from the event posts over the simulated
// minutes, taken linearly to an hour: true of a store that nothing bounds, an overstatement of
// one that stops at its share, which "file_mb" shows), "requests_per_s" and
// "requests_mb_per_hour" (the request log's growth at the rate the devices reached, taken to an
// hour likewise), "file_mb" (the file, write-ahead log checkpointed, at the end),
// "posted_mb" (what the devices sent in all), "file_mb_after_prune" (the file after the
// devices' records are deleted, as the oldest go, and the service gives the space back).

#include "service/local_service.h"
#include "service/store/service_store.h"
#include "support/bench_main.h"
#include "support/bench_service.h"
#include "support/fake_clock.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kEventsPerBatch = 100;
constexpr int kMetadataBytes = 16 * 1024 - 16;
constexpr int kRequestsPerDevice = 3000;

QString deviceAddress(int device)
{
    return QStringLiteral("127.0.0.%1").arg(device + 2);
}

// A request on a connection of its own from `from`; the reply's status, 0 when none came.
int request(const QByteArray& from, quint16 port, const QByteArray& head, const QByteArray& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    timeval wait {.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return 0;
    }
    const QByteArray text = head + "Content-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    qsizetype sent = 0;
    while (sent < text.size()) {
        const ssize_t n
            = ::send(fd, text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray got;
    char buffer[4096];
    while (!got.contains("\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(fd);
    const QList<QByteArray> line = got.left(got.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line[1].toInt() : 0;
}

QByteArray eventBatch()
{
    QByteArrayList events;
    const QByteArray metadata = R"({"x":")" + QByteArray(kMetadataBytes, 'x') + R"("})";
    for (int i = 0; i < kEventsPerBatch; ++i) {
        events.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c",)"
                      R"("name":"flood-)"
            + QByteArray::number(i) + R"(","metadata":)" + metadata + '}');
    }
    return R"({"events":[)" + events.join(',') + "]}";
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void BM_DevicesWithoutAnAccountFillingTheDisk(benchmark::State& state)
{
    const int devices = int(state.range(0));
    const int minutes = int(state.range(1));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("service.sqlite"));
    FakeClock clock;
    service::LocalServiceOptions options;
    options.databasePath = path;
    options.timerClock = &clock;
    options.connectionSourceOf = [](const QString& peer) {
        const QString plain = peer.startsWith(QLatin1String("::ffff:")) ? peer.mid(7) : peer;
        return plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String("127.0.0.1")
            ? QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3)
            : QStringLiteral("loopback");
    };
    auto fixture = startLocalService(state, std::move(options));
    if (!fixture)
        return;
    service::LocalService& local = fixture->localService();
    SqlConnection& db = local.store().database();
    const quint16 port = local.port();
    const int postsPerMinute = service::TelemetryLimits {}.anonymousPostsPerMinute;
    const auto fileBytes = [&] {
        db.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return QFileInfo(path).size() + QFileInfo(path + "-wal").size();
    };
    const QByteArray batch = eventBatch();

    for (auto _ : state) {
        const qint64 startBytes = fileBytes();
        std::atomic<int> minutesPosted = 0;
        std::atomic<int> minutesPassed = 0;
        std::atomic<bool> done = false;
        std::atomic<qint64> posted = 0;
        std::atomic<qint64> refused = 0;
        std::thread poster([&] {
            for (int minute = 0; minute < minutes; ++minute) {
                for (int post = 0; post < postsPerMinute + 1; ++post) {
                    for (int device = 0; device < devices; ++device) {
                        const int status = request(deviceAddress(device).toLatin1(), port,
                            "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n",
                            batch);
                        if (status == 201)
                            posted += batch.size();
                        else
                            ++refused;
                    }
                }
                minutesPosted = minute + 1;
                while (minutesPassed.load() <= minute)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done = true;
        });
        spinUntil(
            [&] {
                if (minutesPosted.load() > minutesPassed.load()) {
                    clock.advance(60'000);
                    ++minutesPassed;
                }
                return done.load();
            },
            3'600'000);
        poster.join();
        const qint64 afterEvents = fileBytes();
        state.counters["events_mb_per_hour"] = megabytes(afterEvents - startBytes) / minutes * 60.0;
        state.counters["posted_mb"] = megabytes(posted);
        state.counters["refused_posts"] = double(refused);

        std::atomic<qint64> answered = 0;
        done = false;
        const auto requestsStarted = std::chrono::steady_clock::now();
        std::thread asker([&] {
            std::vector<std::thread> askers;
            for (int device = 0; device < devices; ++device) {
                askers.emplace_back([&, device] {
                    const QByteArray from = deviceAddress(device).toLatin1();
                    const QByteArray head = "GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "User-Agent: "
                        + QByteArray(400, 'u') + "\r\n";
                    for (int i = 0; i < kRequestsPerDevice / std::max(1, devices / 4); ++i) {
                        if (request(from, port, head, {}) == 401)
                            ++answered;
                    }
                });
            }
            for (std::thread& thread : askers)
                thread.join();
            done = true;
        });
        spinUntil([&] { return done.load(); }, 3'600'000);
        asker.join();
        // The last answered requests are logged once the service is idle.
        spinUntil([] { return false; }, 200);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - requestsStarted)
                  .count();
        const qint64 afterRequests = fileBytes();
        state.counters["requests_per_s"] = double(answered) / seconds;
        state.counters["requests_mb_per_hour"]
            = megabytes(afterRequests - afterEvents) / seconds * 3600.0;
        state.counters["file_mb"] = megabytes(afterRequests);

        // The devices' records go, as the oldest do, and the file gives their space back.
        db.executeScript(QStringLiteral("DELETE FROM client_events WHERE user_id IS NULL"));
        db.executeScript(QStringLiteral("PRAGMA incremental_vacuum"));
        state.counters["file_mb_after_prune"] = megabytes(fileBytes());
        state.counters["file_mb_at_start"] = megabytes(startBytes);
    }
}
BENCHMARK(BM_DevicesWithoutAnAccountFillingTheDisk)
    ->ArgNames({"devices", "minutes"})
    ->Args({1, 3})
    ->Args({60, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
