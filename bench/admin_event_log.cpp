// The event log's own cost per answered request, with an administrator's connection
// subscribed to the channel that announces it (goal: under 0.2 ms); and filtering 10,000 users
// by one keystroke of the people page's search (goal: under 16 ms).

#include "core/services/realtime/reverb_client.h"
#include "features/admin/providers/admin_people.h"
#include "service/admin/event_log.h"
#include "service/api/api_router.h"
#include "service/realtime/realtime_server.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QCoro::Task<QString> sign(service::RealtimeServer* server, QString socketId, QString channel)
{
    co_return server->signature(socketId, channel);
}

void BM_LogOneRequestWithASubscriber(benchmark::State& state)
{
    // On a data file, as the executable keeps it: in memory would hide the writes.
    QTemporaryDir home;
    service::LocalServiceOptions options;
    options.databasePath = home.filePath(QStringLiteral("service.db"));
    std::unique_ptr<LocalServiceFixture> service;
    try {
        service = std::make_unique<LocalServiceFixture>(options);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    service::RealtimeServer& realtime = service->localService().realtime();
    ReverbClient client(
        ReverbConfig {realtime.appKey(), QStringLiteral("127.0.0.1"), realtime.port(),
            QStringLiteral("http")},
        [server = &realtime](QString socketId, QString channel) {
            return sign(server, std::move(socketId), std::move(channel));
        },
        ReverbClient::AbnormalClose {});
    client.subscribe(QString::fromLatin1(service::EventLog::kChannel));
    QElapsedTimer waited;
    waited.start();
    while (!client.isSubscribed(QString::fromLatin1(service::EventLog::kChannel))
        && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!client.isSubscribed(QString::fromLatin1(service::EventLog::kChannel))) {
        state.SkipWithError("the subscription was not confirmed");
        return;
    }
    service::EventLog& log = service->localService().events();
    const service::HandledRequest request {.pattern = QStringLiteral("/api/v1/sessions/{id}/end"),
        .method = service::HttpMethod::Post,
        .path = QStringLiteral("/api/v1/sessions/42/end"),
        .status = 200,
        .durationMs = 3,
        .userId = service->user().id,
        .userAgent = QByteArrayLiteral("Orlinde/1.0 (Linux)")};
    qint64 done = 0;
    for (auto _ : state) {
        log.recordRequest(request);
        // The frames go out from the event loop; drain them now and then, outside the timing.
        if (++done % 256 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogOneRequestWithASubscriber)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_FilterTenThousandUsers(benchmark::State& state)
{
    AdminPeopleState people;
    people.loading = false;
    for (int i = 0; i < 10000; ++i) {
        AdminUser user;
        user.id = QString::number(i);
        user.firstName = QStringLiteral("Member%1").arg(i);
        user.lastName = i % 2 ? QStringLiteral("Bethlehem") : QStringLiteral("Moab");
        user.email = QStringLiteral("member%1@gracechapel.org").arg(i);
        user.isBlocked = i % 7 == 0;
        people.users.append(user);
    }
    people.query = {QStringLiteral("ber12 beth"), AdminFilter::active};
    for (auto _ : state)
        benchmark::DoNotOptimize(people.filtered());
}
BENCHMARK(BM_FilterTenThousandUsers)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

ORLINDE_BENCHMARK_MAIN()
