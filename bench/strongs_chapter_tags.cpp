// One authenticated GET /api/v1/strongs/verses/<book>/<chapter> against the in-process local
// service, over a kept-alive connection: the Strong's tags of a whole chapter, what the verse
// reader asks for when the overlay is on. Psalms 119 is the largest reply (about 64 KB), John 3
// a common one (about 32 KB), asked again and again; the service keeps recent replies, so the
// first fetch of each chapter of Psalms is shown on its own. Goal: 5 ms or less a round trip.

#include "service/local_service.h"
#include "service/sword/sword_library.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_StrongsChapterTagsRoundTrip(benchmark::State& state, const QString& path)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    if (!service->localService().sword().module(QStringLiteral("engKJV2006eb"))) {
        state.SkipWithError("the King James module is not installed");
        return;
    }
    QNetworkAccessManager network;
    const QNetworkRequest request = authorizedRequest(*service, path);
    qint64 bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        bytes = reply->readAll().size();
    }
    state.counters["reply_KB"] = double(bytes) / 1024;
    state.SetLabel("goal: <= 5 ms");
}
BENCHMARK_CAPTURE(
    BM_StrongsChapterTagsRoundTrip, psalms_119, QStringLiteral("/api/v1/strongs/verses/Psalms/119"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    BM_StrongsChapterTagsRoundTrip, john_3, QStringLiteral("/api/v1/strongs/verses/John/3"))
    ->Unit(benchmark::kMillisecond);

// Each chapter of Psalms once, none kept yet.
void BM_StrongsChapterTagsFirstFetch(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    if (!service->localService().sword().module(QStringLiteral("engKJV2006eb"))) {
        state.SkipWithError("the King James module is not installed");
        return;
    }
    QNetworkAccessManager network;
    int chapter = 0;
    for (auto _ : state) {
        const QNetworkRequest request = authorizedRequest(
            *service, QStringLiteral("/api/v1/strongs/verses/Psalms/%1").arg(++chapter));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (awaitStatus(*reply) != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(reply->readAll());
    }
    state.SetLabel("goal: <= 5 ms");
}
BENCHMARK(BM_StrongsChapterTagsFirstFetch)->Unit(benchmark::kMillisecond)->Iterations(150);

} // namespace

ORLINDE_BENCHMARK_MAIN()
