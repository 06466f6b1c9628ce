// One authenticated GET /api/v1/user against the in-process local service on loopback, over a
// kept-alive connection: the floor under every service request the program makes.

#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>
#include <memory>

static void BM_AuthenticatedUserRoundTrip(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;

    QNetworkAccessManager network;
    const QNetworkRequest request = authorizedRequest(*service, QStringLiteral("/api/v1/user"));

    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(reply->readAll());
    }
}
BENCHMARK(BM_AuthenticatedUserRoundTrip)->Unit(benchmark::kMicrosecond);

ORLINDE_BENCHMARK_MAIN()
