// Reading one chapter of the built-in King James Version from bibles.db, the way the verses
// controller does (through the database worker). Goal: under 1 ms.

#include "features/bibles/data/bibles_db.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/services/kjv_seeder.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QDir>
#include <benchmark/benchmark.h>

namespace {

// The prepare hook in main seeds the database and stores the first listed version's id here. The
// timed loops pass that id to each chapter read, so the hook has to run before them.
qint64 seededVersionId = 0;

QCoro::Task<qint64> seed()
{
    co_await KjvSeeder::seedIfNeeded();
    const LocalBiblesRepository bibles {};
    const QList<BibleVersion> versions = co_await bibles.listVersions();
    // An empty list and a first version without an id both give 0, which prepare turns into false.
    co_return versions.isEmpty() ? 0 : versions.constFirst().id.value_or(0);
}

QCoro::Task<void> readChapters(benchmark::State& state, QString book, int chapter)
{
    const LocalBiblesRepository repository;
    qsizetype verses = 0;
    for (auto _ : state) {
        const QMap<int, QString> text
            = co_await repository.fetchChapter(book, chapter, seededVersionId);
        // Only the last pass's count is kept; a reported 0 shows that the timing covered an empty
        // result.
        verses = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["verses"] = double(verses);
}

void BM_ReadChapter(benchmark::State& state, const char* book, int chapter)
{
    QCoro::waitFor(readChapters(state, QString::fromLatin1(book), chapter));
}
// Wall-clock time is used because this thread's CPU time would leave out work done on the database
// worker.
BENCHMARK_CAPTURE(BM_ReadChapter, john3, "John", 3)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The longest chapter of the Bible.
BENCHMARK_CAPTURE(BM_ReadChapter, psalm119, "Psalms", 119)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bible-chapter-read");
    options.prepare = [](const QString& home) {
        // Static, so the location lives on after this hook returns; it is built before seed()
        // runs.
        static BiblesDb::Location location(QDir(home).filePath(QStringLiteral("bibles.db")));
        seededVersionId = QCoro::waitFor(seed());
        return seededVersionId != 0;
    };
    return runBenchmarks(argc, argv, options);
}
