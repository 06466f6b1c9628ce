// The events dashboard's three aggregate replies over 100,000 stored events, each a whole GET
// through the service (goal: under 200 ms each); and the aggregation alone, without the request
// and the logging of it, to tell the two costs apart.

#include "service/admin/event_stats.h"
#include "service/store/service_store.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kEvents = 100'000;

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
    service::SqliteDatabase& db = store.database();
    db.execute(QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service->user().id);
    const QDateTime now = store.now();
    const char* const names[] = {"gemini.detect_scripture", "roundtrip.detect-gemini",
        "roundtrip.config.stt-key", "roundtrip.sessions.end", "ndi_capture_slow",
        "roundtrip.define", "gemini.define_word", "ws_disconnect_abnormal"};
    const char* const statuses[] = {"success", "success", "success", "success", "success",
        "success", "success", "timeout", "error", "client_error"};
    service::SqliteTransaction transaction(db);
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
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(
            network.get(authorizedRequest(*service, QString::fromLatin1(path))));
        const int status = awaitStatus(*reply);
        if (status != 200) {
            state.SkipWithError("the service did not answer 200");
            return;
        }
        benchmark::DoNotOptimize(reply->readAll());
    }
    state.SetLabel(QStringLiteral("%1 stored events").arg(kEvents).toStdString());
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

void BM_AggregateOnly(benchmark::State& state)
{
    QTemporaryDir home;
    std::unique_ptr<LocalServiceFixture> service = seededService(state, home);
    if (!service)
        return;
    service::SqliteDatabase& db = service->localService().store().database();
    const qint64 toMs = service->localService().store().now().toMSecsSinceEpoch();
    const qint64 fromMs = toMs - qint64(2592000) * 1000;
    const qint64 bucketMs = service::event_stats::bucketSeconds(2592000) * 1000;
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        service::event_stats::Selection selection;
        selection.fromMs = fromMs;
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(
                service::event_stats::stats(service::event_stats::readGroups(db, selection)));
            break;
        case 1:
            benchmark::DoNotOptimize(service::event_stats::timeseries(
                service::event_stats::readCells(db, selection, fromMs, toMs, bucketMs), {},
                QStringLiteral("1m"), fromMs, toMs, bucketMs));
            break;
        default:
            selection.names = {QString::fromLatin1(service::event_stats::kDetectEvent)};
            benchmark::DoNotOptimize(
                service::event_stats::detectLatency(service::event_stats::read(db, selection),
                    QStringLiteral("1m"), fromMs, toMs, bucketMs));
        }
    }
}
// 0: statistics, 1: time series, 2: detection latency; a month of the log.
BENCHMARK(BM_AggregateOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

ORLINDE_BENCHMARK_MAIN()
