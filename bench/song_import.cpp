// The song import on generated libraries of 1,000 songs: each importer parsing its folder (goal
// at most 1 s each), and storing the 1,000 parsed songs in songs.db one transaction per song as
// a sync does (goal at most 5 s). Beside them the text work underneath: stripRtf on 100 KB of
// RTF (goal at most 20 ms) and the wire walker on a 5 MB file nested to its depth limit (goal at
// most 250 ms).

#include "features/songs/data/songs_db.h"
#include "features/songs/data/songs_repository.h"
#include "features/songs/services/easyworship_importer.h"
#include "features/songs/services/freeshow_importer.h"
#include "features/songs/services/lyric_text_cleaning.h"
#include "features/songs/services/pp_wire_walker.h"
#include "features/songs/services/propresenter_importer.h"
#include "fixtures/song_import_fixture.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kSongs = 1'000;

QString g_home;

QString folderOf(const char* name)
{
    return QDir(g_home).filePath(QString::fromLatin1(name));
}

// Four sections of four lines, some with accents and Korean.
QList<QStringList> songLines(int song)
{
    QList<QStringList> sections;
    for (int section = 0; section < 4; ++section) {
        QStringList lines;
        for (int line = 0; line < 4; ++line) {
            lines.append(QStringLiteral("Song %1 line %2 of part %3, grâce über alles 은혜 %4")
                             .arg(song)
                             .arg(line)
                             .arg(section)
                             .arg((song * 7 + line) % 97));
        }
        sections.append(lines);
    }
    return sections;
}

bool writeLibraries()
{
    std::vector<EwSongFixture> ewSongs;
    for (int i = 0; i < kSongs; ++i) {
        QStringList lines;
        for (const QStringList& section : songLines(i)) {
            lines.append(QStringLiteral("Verse %1").arg(lines.size() / 5 + 1));
            lines.append(section);
        }
        ewSongs.push_back({.songUid = QStringLiteral("uid-%1").arg(i),
            .title = QStringLiteral("Song %1").arg(i),
            .author = QStringLiteral("Author %1").arg(i % 40),
            .words = rtfLyrics(lines)});
        const QList<QStringList> sections = songLines(i);
        const std::vector<QStringList> slides(sections.begin(), sections.end());
        if (!writeFixtureFile(folderOf("propresenter") + QStringLiteral("/Song %1.pro").arg(i),
                proPresentation({.groups = {"Verse 1", "Chorus"}, .slides = slides, .depth = 6})))
            return false;
        std::vector<FreeShowSlideFixture> showSlides;
        QStringList order;
        for (size_t s = 0; s < slides.size(); ++s) {
            showSlides.push_back(
                {QStringLiteral("s%1").arg(s), QStringLiteral("Verse"), slides[s]});
            order.append(QStringLiteral("s%1").arg(s));
        }
        if (!writeFixtureFile(folderOf("freeshow") + QStringLiteral("/Song %1.show").arg(i),
                freeShowShow(QStringLiteral("Song %1").arg(i), showSlides, order)))
            return false;
    }
    return writeEwLibrary(folderOf("easyworship"), ewSongs);
}

void parseWith(benchmark::State& state, SongImporter& importer, const QString& folder)
{
    ProcessCpuPerIteration cpu(state);
    qsizetype songs = 0;
    for (auto _ : state)
        songs = QCoro::waitFor(importer.parseFromDirectory(folder)).songs.size();
    if (songs != kSongs)
        state.SkipWithError("not every song was read");
}

void BM_ParseEasyWorship(benchmark::State& state)
{
    EasyWorshipImporter importer;
    parseWith(state, importer, folderOf("easyworship"));
}
BENCHMARK(BM_ParseEasyWorship)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseProPresenter(benchmark::State& state)
{
    ProPresenterImporter importer;
    parseWith(state, importer, folderOf("propresenter"));
}
BENCHMARK(BM_ParseProPresenter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseFreeShow(benchmark::State& state)
{
    FreeShowImporter importer;
    parseWith(state, importer, folderOf("freeshow"));
}
BENCHMARK(BM_ParseFreeShow)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<void> storeAll(const QList<ParsedSong>& songs)
{
    SongsRepository repository;
    co_await repository.deleteAllFromSource(SongSource::easyworship);
    for (const ParsedSong& parsed : songs)
        co_await repository.insertSong(parsed.song, parsed.sections);
}

void BM_StoreThousandSongs(benchmark::State& state)
{
    EasyWorshipImporter importer;
    const ScanResult result = QCoro::waitFor(importer.parseFromDirectory(folderOf("easyworship")));
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state)
        QCoro::waitFor(storeAll(result.songs));
}
BENCHMARK(BM_StoreThousandSongs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StripRtf100KB(benchmark::State& state)
{
    QString rtf;
    int song = 0;
    while (rtf.size() < 100 * 1024) {
        QStringList lines;
        for (const QStringList& section : songLines(song++))
            lines.append(section);
        rtf += rtfLyrics(lines);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(stripRtf(rtf));
    state.counters["input_kb"] = double(rtf.size()) / 1024.0;
}
BENCHMARK(BM_StripRtf100KB)->Unit(benchmark::kMillisecond);

// Slides of RTF in the deepest message the walker reads, 5 MB in all: every level above is
// checked as text and walked again.
void BM_WalkNestedFiveMegabytes(benchmark::State& state)
{
    WireWriter slides;
    int song = 0;
    while (slides.data().size() < 5 * 1024 * 1024 - 64) {
        QStringList lines;
        for (const QStringList& section : songLines(song++))
            lines.append(section);
        slides.message(
            2, WireWriter().varint(1, quint64(song)).fixed32(2, 0).text(3, rtfLyrics(lines)));
    }
    WireWriter file = slides;
    for (int level = 0; level < PpWireWalker::kMaxDepth - 1; ++level)
        file = WireWriter().varint(1, quint64(level)).message(4, file);
    const QByteArray bytes = file.data();
    qsizetype texts = 0;
    const PpWireWalker walker([&](qint64, const QString&) { ++texts; });
    for (auto _ : state)
        walker.walk(bytes);
    state.counters["input_mb"] = double(bytes.size()) / (1024.0 * 1024.0);
    state.counters["texts"] = double(texts) / double(state.iterations());
}
BENCHMARK(BM_WalkNestedFiveMegabytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("song-import");
    options.prepare = [](const QString& home) {
        g_home = home;
        static SongsDb::Location location(QDir(home).filePath(QStringLiteral("songs.db")));
        return writeLibraries();
    };
    return runBenchmarks(argc, argv, options);
}
