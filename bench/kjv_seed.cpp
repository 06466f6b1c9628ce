// The King James seed into a new bibles.db: all 31,102 verses of the shipped asset, from
// reading the asset to the committed copy. Goal: 200 ms or less.

#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/kjv_seeder.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

namespace {

QCoro::Task<bool> seedOnce()
{
    co_return co_await KjvSeeder::seedIfNeeded();
}

void BM_KjvSeedIntoNewDatabase(benchmark::State& state)
{
    // Made and dropped folders count too, but they are a small part of it.
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::optional<BiblesDb::Location> location;
        location.emplace(dir.filePath(QStringLiteral("bibles.db")));
        QSettings().remove(QLatin1String(KjvSeeder::kSeedVersionKey));
        state.ResumeTiming();

        const bool copied = QCoro::waitFor(seedOnce());
        if (!copied)
            state.SkipWithError("the seed copied nothing");

        state.PauseTiming();
        // The connection closes with its location; the folder goes with `dir`.
        location.reset();
        state.ResumeTiming();
    }
    state.counters["verses"] = 31102;
    state.SetLabel("goal: <= 200 ms");
}
BENCHMARK(BM_KjvSeedIntoNewDatabase)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("kjv-seed");
    return runBenchmarks(argc, argv, options);
}
