// Peak memory of importing hostile .ewb files, each built here and imported by a child process
// of this program so that nothing else of the benchmark counts (peak resident set size, from
// getrusage). Goal: under 200 MB for each.
//   - amplified: 8 MB of verse index (eight books of 131,072 records) all pointing at one
//     kilobyte of text; it compresses to a few kilobytes, and every record would be a verse.
//   - at the limits: books of as many kilobyte verses as a book may have, until the file's
//     share of text is used up; the largest a file can make the importer hold.

#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/ewb_decoder.h"
#include "features/bibles/services/ewb_importer.h"
#include "fixtures/ewb_fixture.h"
#include "support/bench_main.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr auto kChildFileVariable = "ORLINDE_BENCH_EWB_IMPORT_FILE";
constexpr double kGoalMegabytes = 200;

// The child: imports one file into a new Bible database and prints what it held at most.
int importInChild(const QString& file)
{
    const BiblesDb::Location location(file + QStringLiteral(".bibles.db"));
    EwbImporter importer;
    const EwbImportResult result = runTask(importer.importFile(file));
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kb=%ld verses=%d skipped=%d\n", usage.ru_maxrss, result.versesImported,
        result.booksSkipped);
    return 0;
}

void measure(benchmark::State& state, const QList<ewb_fixture::Book>& books)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hostile.ewb"));
    ewb_fixture::write(file, QStringLiteral("Hostile"), QStringLiteral("HOST"), books);
    double peakMegabytes = 0;
    int verses = 0;
    int skipped = 0;
    for (auto _ : state) {
        const auto output = runSelfAsChild({{QLatin1String(kChildFileVariable), file}});
        if (!output) {
            state.SkipWithError("the importing child failed");
            return;
        }
        long peakKb = 0;
        if (std::sscanf(
                output->constData(), "peak_kb=%ld verses=%d skipped=%d", &peakKb, &verses, &skipped)
            != 3) {
            state.SkipWithError("the importing child printed no result");
            return;
        }
        peakMegabytes = double(peakKb) / 1024;
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["goal_MB"] = kGoalMegabytes;
    state.counters["verses"] = verses;
    state.counters["books_skipped"] = skipped;
    state.SetLabel(peakMegabytes < kGoalMegabytes ? "within goal" : "OVER GOAL");
}

void BM_AmplifiedEwbPeakMemory(benchmark::State& state)
{
    QList<ewb_fixture::Book> books;
    for (int b = 0; b < 8; ++b)
        books.append(ewb_fixture::amplifiedBook(QStringLiteral("Book %1").arg(b + 1), 131'072));
    measure(state, books);
}
BENCHMARK(BM_AmplifiedEwbPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EwbAtTheLimitsPeakMemory(benchmark::State& state)
{
    const EwbImportLimits limits;
    const int verses = int(limits.maxVersesPerBook);
    const qsizetype books = limits.maxTextPerFile / (qsizetype(verses) * 1023) + 2;
    QList<ewb_fixture::Book> list;
    for (qsizetype b = 0; b < books; ++b)
        list.append(ewb_fixture::amplifiedBook(QStringLiteral("Book %1").arg(b + 1), verses));
    measure(state, list);
}
BENCHMARK(BM_EwbAtTheLimitsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const QString childFile = qEnvironmentVariable(kChildFileVariable);
    if (!childFile.isEmpty()) {
        QCoreApplication application(argc, argv);
        return importInChild(childFile);
    }
    return runBenchmarks(argc, argv);
}
