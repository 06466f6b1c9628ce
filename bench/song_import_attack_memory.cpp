// Peak memory of reading hostile song libraries, each built here and read by a child process of
// this program so that nothing else of the benchmark counts (peak resident set size, VmHWM of
// /proc/self/status: unlike getrusage's figure it starts afresh at exec, so the parent's fixture
// building does not count). The child runs the source's importer on the folder, which is where the
// songs are built; what the sync stores afterwards is the songs it returns. Goal: under 200 MB for
// each.
//   - repeated show: a FreeShow layout naming one 100,000-character slide 30,000 times (a file
//     of about 1 MB that would otherwise become 3 billion characters).
//   - huge show text: a show of 60 MB whose one lyric line is the whole file.
//   - long show texts: a show of 60 MB in 60 lines each just under a song's limit.
//   - shows at the limits: shows each just under a song's limit, more of them than an import
//     may hold; the largest a folder can make the importer keep.
//   - huge ProPresenter RTF: a presentation of one 60 MB RTF slide nested at the walker's depth
//     limit.
//   - ProPresenter at the limits: presentations each just under a song's limit, more of them
//     than an import may hold.
//   - huge EasyWorship words: a song row with 15 MB of RTF beside an ordinary one.

#include "features/songs/services/song_import_limits.h"
#include "features/songs/services/song_importer.h"
#include "fixtures/song_import_fixture.h"
#include "support/bench_main.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>

namespace {

constexpr auto kChildFolderVariable = "ORLINDE_BENCH_SONG_ATTACK_FOLDER";
constexpr auto kChildSourceVariable = "ORLINDE_BENCH_SONG_ATTACK_SOURCE";
constexpr double kGoalMegabytes = 200;

long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The child: reads one folder with one source's importer and prints what it held at most.
int readInChild(const QString& folder, int source)
{
    int songs = 0;
    int refused = 0;
    try {
        const std::unique_ptr<SongImporter> importer = importerFor(SongSource(source));
        const ScanResult result = runTask(importer->parseFromDirectory(folder));
        songs = int(result.songs.size());
        refused = int(result.refused.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        return 1;
    }
    std::printf("peak_kb=%ld songs=%d refused=%d\n", peakResidentKb(), songs, refused);
    return 0;
}

void measure(benchmark::State& state, SongSource source,
    const std::function<bool(const QString& folder)>& writeLibrary)
{
    QTemporaryDir dir;
    if (!writeLibrary(dir.path())) {
        state.SkipWithError("the library could not be written");
        return;
    }
    double peakMegabytes = 0;
    int songs = 0;
    int refused = 0;
    for (auto _ : state) {
        const auto output = runSelfAsChild({{QLatin1String(kChildFolderVariable), dir.path()},
            {QLatin1String(kChildSourceVariable), QString::number(int(source))}});
        if (!output) {
            state.SkipWithError("the importing child failed");
            return;
        }
        long peakKb = 0;
        if (std::sscanf(
                output->constData(), "peak_kb=%ld songs=%d refused=%d", &peakKb, &songs, &refused)
            != 3) {
            state.SkipWithError("the importing child printed no result");
            return;
        }
        peakMegabytes = double(peakKb) / 1024;
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["goal_MB"] = kGoalMegabytes;
    state.counters["songs"] = songs;
    state.counters["refused"] = refused;
    state.SetLabel(peakMegabytes < kGoalMegabytes ? "within goal" : "OVER GOAL");
}

QString fileIn(const QString& folder, const QString& name)
{
    return folder + u'/' + name;
}

void BM_RepeatedSlideShowPeakMemory(benchmark::State& state)
{
    measure(state, SongSource::freeshow, [](const QString& folder) {
        return writeFixtureFile(fileIn(folder, QStringLiteral("Repeated.show")),
                   freeShowShow(QStringLiteral("Repeated"),
                       {{QStringLiteral("s"), QStringLiteral("Chorus"), {QString(100'000, u'x')}}},
                       QStringList(30'000, QStringLiteral("s"))))
            && writeFixtureFile(fileIn(folder, QStringLiteral("Good.show")),
                freeShowShow(QStringLiteral("Good"),
                    {{QStringLiteral("v"), QStringLiteral("Verse"), {QStringLiteral("Grace")}}},
                    {QStringLiteral("v")}));
    });
}
BENCHMARK(BM_RepeatedSlideShowPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HugeTextShowPeakMemory(benchmark::State& state)
{
    measure(state, SongSource::freeshow, [](const QString& folder) {
        return writeFixtureFile(fileIn(folder, QStringLiteral("Huge.show")),
            freeShowShow(QStringLiteral("Huge"),
                {{QStringLiteral("s"), QStringLiteral("Verse"), {QString(60 * 1024 * 1024, u'x')}}},
                {QStringLiteral("s")}));
    });
}
BENCHMARK(BM_HugeTextShowPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongShowTextsPeakMemory(benchmark::State& state)
{
    measure(state, SongSource::freeshow, [](const QString& folder) {
        std::vector<FreeShowSlideFixture> slides;
        QStringList order;
        for (int i = 0; i < 60; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            slides.push_back({id, QStringLiteral("Verse"), {id + QString(999'000, u'x')}});
            order.append(id);
        }
        return writeFixtureFile(fileIn(folder, QStringLiteral("Long.show")),
            freeShowShow(QStringLiteral("Long"), slides, order));
    });
}
BENCHMARK(BM_LongShowTextsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShowsAtTheLimitsPeakMemory(benchmark::State& state)
{
    const SongImportLimits limits;
    const qsizetype shows = limits.maxImportTextChars / limits.maxSongTextChars + 10;
    measure(state, SongSource::freeshow, [shows](const QString& folder) {
        // 999 references to a 1,000-character slide: just under a song's limit.
        for (qsizetype i = 0; i < shows; ++i) {
            const QString title = QStringLiteral("Show %1").arg(i, 3, 10, QLatin1Char('0'));
            if (!writeFixtureFile(fileIn(folder, title + QStringLiteral(".show")),
                    freeShowShow(title,
                        {{QStringLiteral("s"), QStringLiteral("Verse"), {QString(1'000, u'x')}}},
                        QStringList(999, QStringLiteral("s")))))
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_ShowsAtTheLimitsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HugeProPresenterRtfPeakMemory(benchmark::State& state)
{
    measure(state, SongSource::propresenter, [](const QString& folder) {
        return writeFixtureFile(fileIn(folder, QStringLiteral("Huge.pro")),
            proPresentation({.groups = {QStringLiteral("Verse")},
                .slides = {{QString(60 * 1024 * 1024, u'x')}},
                .depth = 20}));
    });
}
BENCHMARK(BM_HugeProPresenterRtfPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ProPresenterAtTheLimitsPeakMemory(benchmark::State& state)
{
    const SongImportLimits limits;
    const qsizetype files = limits.maxImportTextChars / limits.maxSongTextChars + 10;
    measure(state, SongSource::propresenter, [files](const QString& folder) {
        // One slide just under a song's limit each.
        for (qsizetype i = 0; i < files; ++i) {
            const QString title = QStringLiteral("Song %1").arg(i, 3, 10, QLatin1Char('0'));
            if (!writeFixtureFile(fileIn(folder, title + QStringLiteral(".pro")),
                    proPresentation({.groups = {QStringLiteral("Verse")},
                        .slides = {{title + QString(999'000, u'y')}}})))
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_ProPresenterAtTheLimitsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HugeEasyWorshipWordsPeakMemory(benchmark::State& state)
{
    measure(state, SongSource::easyworship, [](const QString& folder) {
        return writeEwLibrary(folder,
            {{.songUid = QStringLiteral("huge"),
                 .title = QStringLiteral("Huge"),
                 .words = rtfLyrics({QString(15 * 1024 * 1024, u'x')})},
                {.songUid = QStringLiteral("good"),
                    .title = QStringLiteral("Good"),
                    .words = rtfLyrics({QStringLiteral("Grace")})}});
    });
}
BENCHMARK(BM_HugeEasyWorshipWordsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const QString childFolder = qEnvironmentVariable(kChildFolderVariable);
    if (!childFolder.isEmpty()) {
        QCoreApplication application(argc, argv);
        return readInChild(childFolder, qEnvironmentVariableIntValue(kChildSourceVariable));
    }
    return runBenchmarks(argc, argv);
}
