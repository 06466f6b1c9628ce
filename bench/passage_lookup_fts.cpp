// One authenticated POST /api/v1/passage/lookup-fts (and /lookup) against the in-process local
// service, with the whole King James text indexed, over a kept-alive connection: what each
// keystroke of the passage search costs. Mixed queries, and the commonest words on their own
// and in phrases, each timed alone so that the p95 over them shows. Goal: 5 ms or less p95.

#include "service/passage/bible_index.h"
#include "service/passage/passage_lookup.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

namespace {

const QList<QByteArray> kMixedQueries {
    "shepherd",
    "for god so loved the world",
    "the lord is my shephe",
    "faith hope charity",
    "in the beginning",
};

// Words found in most verses, alone, as beginnings being typed, and strung together.
const QList<QByteArray> kCommonQueries {
    "the",
    "and",
    "lord",
    "the lord",
    "and the",
    "of the lord",
    "unto",
    "shall",
    "thou",
    "the and of",
    "and it came to pass",
    "th",
};

void lookUp(benchmark::State& state, const QString& path, const QList<QByteArray>& queries)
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
    const QNetworkRequest request = authorizedRequest(*service, path);
    std::vector<double> latenciesMs;
    qsizetype i = 0;
    // The service answers in this process: client and service both count.
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const QByteArray body = R"({"q":")" + queries[i] + R"("})";
        i = (i + 1) % queries.size();
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<QNetworkReply> reply(network.post(request, body));
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()));
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    if (!latenciesMs.empty()) {
        state.counters["p50_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["p95_ms"]
            = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 95 / 100)];
        state.counters["max_ms"] = latenciesMs.back();
    }
    state.SetLabel("goal: p95_ms <= 5");
}

void BM_LookupFtsRoundTrip(benchmark::State& state)
{
    lookUp(state, QStringLiteral("/api/v1/passage/lookup-fts"), kMixedQueries);
}
BENCHMARK(BM_LookupFtsRoundTrip)->Unit(benchmark::kMillisecond);

void BM_LookupFtsCommonWords(benchmark::State& state)
{
    lookUp(state, QStringLiteral("/api/v1/passage/lookup-fts"), kCommonQueries);
}
BENCHMARK(BM_LookupFtsCommonWords)->Unit(benchmark::kMillisecond);

// The submitted look-up searches word stems too, and "some of the words" after them.
void BM_LookupCommonWords(benchmark::State& state)
{
    lookUp(state, QStringLiteral("/api/v1/passage/lookup"), kCommonQueries);
}
BENCHMARK(BM_LookupCommonWords)->Unit(benchmark::kMillisecond);

// Each common query on its own, to show which of them the p95 above comes from.
void BM_LookupFtsEachCommonQuery(benchmark::State& state)
{
    const QByteArray& query = kCommonQueries[state.range(0)];
    lookUp(state, QStringLiteral("/api/v1/passage/lookup-fts"), {query});
    state.SetLabel("\"" + query.toStdString() + "\"; goal: p95_ms <= 5");
}
BENCHMARK(BM_LookupFtsEachCommonQuery)
    ->DenseRange(0, 11)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// The index's search alone for each common query, without the round trip: the share of the
// time above that is the search's own.
void BM_IndexSearchEachCommonQuery(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    service::BibleIndex* index = service::BibleIndex::forLibrary(service->localService().sword());
    if (!index || index->isEmpty()) {
        state.SkipWithError("the King James module is not installed");
        return;
    }
    const QString query = QString::fromLatin1(kCommonQueries[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            index->search(query, service::kLookupLimit, service::BibleIndex::Matching::exactWords));
    }
    state.SetLabel("\"" + query.toStdString() + "\"");
}
BENCHMARK(BM_IndexSearchEachCommonQuery)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
