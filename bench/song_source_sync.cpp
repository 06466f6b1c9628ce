// The song sources' disk work: the folder search walking 100,000 generated files (goal at most
// 2 s), and the longest stall of the UI loop while 2,000 generated ProPresenter files are synced
// into songs.db (goal at most 50 ms: parsing runs off the loop, inserts on the database worker).

#include "features/songs/data/songs_db.h"
#include "features/songs/providers/song_import_provider.h"
#include "features/songs/services/song_importer.h"
#include "features/songs/services/song_source_discovery.h"
#include "fixtures/song_import_fixture.h"
#include "platform/state/provider_container.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

// Folders times files gives the 100,000 that the walk benchmark checks its scanned count against,
// so both constants can change without touching that check.
constexpr int kWalkFolders = 1'000;
constexpr int kWalkFilesPerFolder = 100;
constexpr int kSyncFiles = 2'000;

// Set once in prepare, before either library is written; walkRoot and syncFolder build their paths
// from it on each call.
QString g_home;

QString walkRoot()
{
    return QDir(g_home).filePath(QStringLiteral("walk"));
}

QString syncFolder()
{
    return QDir(g_home).filePath(QStringLiteral("propresenter"));
}

// 100,000 empty files in nested folders, a few of them named like presentations.
bool writeWalkTree()
{
    // Fifty folders share a group, so folder 120 lies in group2 and the 1,000 folders spread over
    // 20 groups.
    for (int folder = 0; folder < kWalkFolders; ++folder) {
        const QString path
            = walkRoot() + QStringLiteral("/group%1/folder%2").arg(folder / 50).arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < kWalkFilesPerFolder; ++file) {
            // Folders 0, 100, 200 and so on up to 900 get five .pro files each, 50 in all. The
            // search is expected to return one candidate per such folder, hence kWalkFolders / 100
            // = 10 in the benchmark's check.
            const bool named = folder % 100 == 0 && file < 5;
            QFile out(path + QStringLiteral("/file%1.%2").arg(file).arg(named ? "pro" : "txt"));
            if (!out.open(QIODevice::WriteOnly))
                return false;
            if (named)
                out.write("\x8f\x01\xff\xfe\x13\x37\x0a\x92\x81\x00\x12\xc4 song");
        }
    }
    return true;
}

bool writeSyncLibrary()
{
    for (int song = 0; song < kSyncFiles; ++song) {
        std::vector<QStringList> slides;
        for (int slide = 0; slide < 4; ++slide)
            slides.push_back({QStringLiteral("Song %1 slide %2 first line").arg(song).arg(slide),
                QStringLiteral("and its second line %1").arg(song * 7 % 97)});
        if (!writeFixtureFile(syncFolder() + QStringLiteral("/Song %1.pro").arg(song),
                proPresentation({.groups = {"Verse 1", "Chorus"}, .slides = slides, .depth = 5})))
            return false;
    }
    return true;
}

void BM_SearchWalk100kFiles(benchmark::State& state)
{
    auto importer = importerFor(SongSource::propresenter);
    ProcessCpuPerIteration cpu(state);
    int candidates = 0;
    int scanned = 0;
    for (auto _ : state) {
        SongSourceSearch search({walkRoot()});
        // The callback overwrites the count, so after the wait it holds the last progress report,
        // which must be the full total for the check below to pass.
        const auto found = QCoro::waitFor(search.findCandidates(SongSource::propresenter, *importer,
            [&scanned](const SearchProgress& p) { scanned = p.filesScanned; }));
        candidates = int(found.size());
    }
    if (scanned != kWalkFolders * kWalkFilesPerFolder || candidates != kWalkFolders / 100)
        state.SkipWithError("the walk did not see every file");
    state.counters["files"] = scanned;
}
// Wall time is what counts, since the CPU time of the benchmark's own thread would leave out work
// done on other threads.
BENCHMARK(BM_SearchWalk100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SyncLongestLoopStall(benchmark::State& state)
{
    double worstMs = 0;
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        ProviderContainer container;
        SongImportNotifier& notifier = container.read(songImportProvider(SongSource::propresenter));
        // A tick every millisecond; the longest gap between two is the loop's longest stall.
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // An idle loop gives gaps of about 1 ms; a slot that holds the loop for 30 ms delays the
        // next tick and makes the longest gap about 30. Both captured variables are declared
        // before the timer and so outlive it.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        bool done = false;
        // The coroutine reaches its captures through this closure, so the closure has to be a
        // named variable that lives until the task is done, not a temporary.
        auto run = [&notifier, &done]() -> QCoro::Task<void> {
            co_await notifier.runOverride(syncFolder());
            done = true;
        };
        // Clock and ticker start before the task, because a QCoro task runs at once up to its
        // first suspension and that stretch must count as a stall too.
        sinceTick.start();
        ticker.start();
        QCoro::Task<void> task = run();
        spinUntil([&done] { return done; }, 600000);
        ticker.stop();
        // The result of the wait above is not looked at; a sync that fails or runs out of time
        // shows here as a lower count.
        if (notifier.state().done != kSyncFiles)
            state.SkipWithError("not every song was stored");
        worstMs = std::max(worstMs, longest);
    }
    state.counters["longest_stall_ms"] = worstMs;
}
BENCHMARK(BM_SyncLongestLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("song-source-sync");
    options.prepare = [](const QString& home) {
        // Both writers below derive their folders from this, so it has to be set first.
        g_home = home;
        // Static, so that the location outlives this lambda and still holds while the benchmarks
        // run.
        static SongsDb::Location location(QDir(home).filePath(QStringLiteral("songs.db")));
        return writeWalkTree() && writeSyncLibrary();
    };
    return runBenchmarks(argc, argv, options);
}
