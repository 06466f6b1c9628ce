// One authenticated POST /api/v1/passage/lookup-fts against the in-process local service, with
// the whole King James text indexed, over a kept-alive connection: what each keystroke of the
// passage search costs. Goal: under 10 ms a round trip.

#include "service/passage/bible_index.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_LookupFtsRoundTrip(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    // Built (or read from the cache folder) before the clock runs.
    const service::BibleIndex* index
        = service::BibleIndex::forLibrary(service->localService().sword());
    if (!index || index->isEmpty()) {
        state.SkipWithError("the King James module is not installed");
        return;
    }

    QNetworkAccessManager network;
    const QNetworkRequest request
        = authorizedRequest(*service, QStringLiteral("/api/v1/passage/lookup-fts"));

    const QList<QByteArray> bodies {
        R"({"q":"shepherd"})",
        R"({"q":"for god so loved the world"})",
        R"({"q":"the lord is my shephe"})",
        R"({"q":"faith hope charity"})",
        R"({"q":"in the beginning"})",
    };
    qsizetype i = 0;
    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.post(request, bodies[i]));
        i = (i + 1) % bodies.size();
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()));
    }
}
BENCHMARK(BM_LookupFtsRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
