// The events dashboard's three aggregate replies over 1,000,000 stored events (a church's year),
// each a whole GET through the service (goal: under 200 ms each); and the aggregation alone,
// without the request and the logging of it, to tell the two costs apart. The service reads the
// log whole once: when it starts, beside the requests, and otherwise at the first aggregate
// request ("first_request_ms", here where the log was filled after the service started); after
// that a request reads only what was logged since. `BM_FirstReplyAfterRestart`: a service started
// on a log that already holds the events answers its first request once the log was read ahead
// ("read_ahead_ms" after the start).

#include "service/admin/event_aggregates.h"
#include "service/admin/event_stats.h"
#include "service/store/service_store.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <benchmark/benchmark.h>

namespace {

constexpr int kEvents = 1'000'000;

// A month of telemetry on a data file: detection calls with their round trips, key mints,
// failures, slow frames and a deploy now and then.
std::unique_ptr<LocalServiceFixture> seededService(benchmark::State& state, QTemporaryDir& home)
{
    service::LocalServiceOptions options;
    options.databasePath = home.filePath(QStringLiteral("service.db"));
    options.telemetry.storedEvents = kEvents * 2;
    std::unique_ptr<LocalServiceFixture> service;
    try {
        service = std::make_unique<LocalServiceFixture>(options);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
    service::ServiceStore& store = service->localService().store();
    SqlConnection& db = store.database();
    db.execute(QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service->user().id);
    const QDateTime now = store.now();
    const char* const names[] = {"gemini.detect_scripture", "roundtrip.detect-gemini",
        "roundtrip.config.stt-key", "roundtrip.sessions.end", "ndi_capture_slow",
        "roundtrip.define", "gemini.define_word", "ws_disconnect_abnormal"};
    const char* const statuses[] = {"success", "success", "success", "success", "success",
        "success", "success", "timeout", "error", "client_error"};
    SqlTransaction transaction(db);
    auto insert = db.prepare(QStringLiteral(
        "INSERT INTO client_events (user_id, client_created_at, category, name, duration_ms, "
        "status, metadata, received_at, provider) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    quint32 random = 7;
    for (int i = 0; i < kEvents; ++i) {
        random = random * 1103515245u + 12345u;
        const int pick = int((random >> 8) % 8);
        const QString at = now.addMSecs(-qint64(i) * 25'920).toUTC().toString(Qt::ISODateWithMs);
        const bool deploy = i % 5000 == 0;
        insert.reset();
        insert.bindAll(service->user().id, at,
            QString::fromLatin1(deploy ? "deploy"
                    : pick < 2         ? "external_call"
                                       : "api_call"),
            QString::fromLatin1(deploy ? "ship_prod_backend" : names[pick]),
            qint64(100 + (random >> 4) % 4000), QString::fromLatin1(statuses[(random >> 12) % 10]),
            QStringLiteral("{\"result_count\": %1}").arg((random >> 20) % 3), at,
            QStringLiteral("local"));
        insert.run();
    }
    transaction.commit();
    return service;
}

void BM_AggregateReply(benchmark::State& state, const char* path)
{
    QTemporaryDir home;
    std::unique_ptr<LocalServiceFixture> service = seededService(state, home);
    if (!service)
        return;
    QNetworkAccessManager network;
    const auto ask = [&] {
        std::unique_ptr<QNetworkReply> reply(
            network.get(authorizedRequest(*service, QString::fromLatin1(path))));
        const int status = awaitStatus(*reply);
        benchmark::DoNotOptimize(reply->readAll());
        return status == 200;
    };
    QElapsedTimer first;
    first.start();
    if (!ask()) {
        state.SkipWithError("the service did not answer 200");
        return;
    }
    state.counters["first_request_ms"] = double(first.nsecsElapsed()) / 1e6;
    {
        ProcessCpuPerIteration cpu(state);
        for (auto _ : state) {
            if (!ask()) {
                state.SkipWithError("the service did not answer 200");
                return;
            }
        }
    }
    state.SetLabel(
        QStringLiteral("%1 stored events; goal: under 200 ms").arg(kEvents).toStdString());
}

BENCHMARK_CAPTURE(BM_AggregateReply, stats_all, "/api/v1/admin/events/stats")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_AggregateReply, timeseries_1m, "/api/v1/admin/events/timeseries?range=1m")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_AggregateReply, timeseries_all, "/api/v1/admin/events/timeseries?range=all")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(
    BM_AggregateReply, detect_latency_1m, "/api/v1/admin/events/detect-latency?range=1m")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_FirstReplyAfterRestart(benchmark::State& state)
{
    QTemporaryDir home;
    std::unique_ptr<LocalServiceFixture> seeded = seededService(state, home);
    if (!seeded)
        return;
    service::LocalServiceOptions options;
    options.databasePath = home.filePath(QStringLiteral("service.db"));
    options.telemetry.storedEvents = kEvents * 2;
    const qint64 userId = seeded->user().id;
    seeded.reset();
    QThreadPool::globalInstance()->waitForDone();
    QNetworkAccessManager network;
    for (auto _ : state) {
        QElapsedTimer started;
        started.start();
        service::LocalService restarted(options);
        if (!restarted.listen(QHostAddress::LocalHost, 0).ok()) {
            state.SkipWithError("the service did not start");
            return;
        }
        // The read ahead runs on the global pool.
        QThreadPool::globalInstance()->waitForDone();
        state.counters["read_ahead_ms"] = double(started.nsecsElapsed()) / 1e6;
        QNetworkRequest request(
            QUrl(restarted.baseUrl() + QStringLiteral("/api/v1/admin/events/stats")));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader(
            "Authorization", "Bearer " + restarted.store().issueToken(userId).plainText.toUtf8());
        QElapsedTimer first;
        first.start();
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            return;
        }
        state.counters["first_request_ms"] = double(first.nsecsElapsed()) / 1e6;
        state.SetIterationTime(double(first.nsecsElapsed()) / 1e9);
    }
    state.SetLabel(QStringLiteral("%1 stored events, first request after the read ahead; goal: "
                                  "under 200 ms")
                       .arg(kEvents)
                       .toStdString());
}
BENCHMARK(BM_FirstReplyAfterRestart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_AggregateOnly(benchmark::State& state)
{
    QTemporaryDir home;
    std::unique_ptr<LocalServiceFixture> service = seededService(state, home);
    if (!service)
        return;
    SqlConnection& db = service->localService().store().database();
    const qint64 toMs = service->localService().store().now().toMSecsSinceEpoch();
    const qint64 fromMs = toMs - qint64(2592000) * 1000;
    const qint64 bucketMs = event_range::bucketSeconds(2592000) * 1000;
    service::EventAggregates aggregates(kEvents * 2);
    benchmark::DoNotOptimize(aggregates.stats(db, std::nullopt)); // the one read of the log
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(aggregates.stats(db, std::nullopt));
            break;
        case 1:
            benchmark::DoNotOptimize(aggregates.stats(db, fromMs));
            break;
        case 2:
            benchmark::DoNotOptimize(aggregates.timeseries(
                db, std::nullopt, QStringLiteral("1m"), fromMs, toMs, bucketMs));
            break;
        default:
            benchmark::DoNotOptimize(
                aggregates.detectLatency(db, QStringLiteral("1m"), fromMs, toMs, bucketMs));
        }
    }
}
// 0: statistics of the whole log, 1: of a month, 2: time series, 3: detection latency; a
// month of the log.
BENCHMARK(BM_AggregateOnly)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

ORLINDE_BENCHMARK_MAIN()
