// The song library on 10,000 generated songs (200,000 indexed lines), through the repository
// and the database worker as the songs panel and song detection use it. Goals: searchSongs and
// lyricMatchesWithScore each with a 95th percentile of at most 5 ms, the first search after a
// change included (measured apart: it reads the lengths of the lines written since); cutting a
// 40-line song into chunks and resolving the live song at most 20 µs.

#include "features/songs/data/songs_db.h"
#include "features/songs/data/songs_repository.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/services/chunk_lyric_lines.h"
#include "fixtures/song_corpus.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int kSongs = 10'000;

void reportPercentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// Queries a person types: one or two prefixes of words of the library.
QStringList searchQueries()
{
    QStringList queries;
    for (int i = 0; i < 64; ++i) {
        const QStringList words = songCorpusLine(i * 131 % kSongs, i % 4, i % 5).split(' ');
        queries.append(i % 2 ? words.at(0).left(4) : words.at(0) + ' ' + words.at(1).left(3));
    }
    return queries;
}

// Sung text: a whole line, or its middle words.
QStringList sungTexts()
{
    QStringList texts;
    for (int i = 0; i < 64; ++i) {
        const QString line = songCorpusLine(i * 977 % kSongs, i % 4, (i + 2) % 5);
        texts.append(i % 2 ? line : line.split(' ').mid(1, 4).join(' '));
    }
    return texts;
}

QCoro::Task<void> search(benchmark::State& state)
{
    SongsRepository repository;
    const QStringList queries = searchQueries();
    std::vector<double> micros;
    qsizetype found = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<SongListItem> items = co_await repository.searchSongs(queries.at(i++ % 64));
        micros.push_back(timer.nsecsElapsed() / 1000.0);
        found += items.size();
    }
    state.counters["songs_per_query"] = double(found) / double(std::max<size_t>(1, micros.size()));
    reportPercentiles(state, micros);
}

QCoro::Task<void> lyrics(benchmark::State& state)
{
    SongsRepository repository;
    const QStringList texts = sungTexts();
    std::vector<double> micros;
    qsizetype found = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<SongLyricMatch> rows
            = co_await repository.lyricMatchesWithScore(texts.at(i++ % 64), 5);
        micros.push_back(timer.nsecsElapsed() / 1000.0);
        found += rows.size();
    }
    state.counters["rows_per_query"] = double(found) / double(std::max<size_t>(1, micros.size()));
    reportPercentiles(state, micros);
}

void BM_SearchSongs(benchmark::State& state)
{
    ProcessCpuPerIteration cpu(state);
    QCoro::waitFor(search(state));
}
BENCHMARK(BM_SearchSongs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LyricMatchesWithScore(benchmark::State& state)
{
    ProcessCpuPerIteration cpu(state);
    QCoro::waitFor(lyrics(state));
}
BENCHMARK(BM_LyricMatchesWithScore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The first search after the library changed (a sync, a song added) reads the lengths of the
// lines written since before ranking. Each iteration adds a song, then searches once.
QCoro::Task<void> searchAfterAWrite(benchmark::State& state)
{
    SongsRepository repository;
    const QStringList queries = searchQueries();
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        Song song;
        song.title = QStringLiteral("Added %1").arg(i);
        const QList<SongSection> sections {{QStringLiteral("Verse 1"), 0, queries.at(0)}};
        co_await repository.insertSong(song, sections);
        QElapsedTimer timer;
        timer.start();
        co_await repository.searchSongs(queries.at(i++ % 64));
        micros.push_back(timer.nsecsElapsed() / 1000.0);
    }
    reportPercentiles(state, micros);
    state.SetLabel("goal: p95_us <= 5000");
}

void BM_SearchSongsAfterAWrite(benchmark::State& state)
{
    QCoro::waitFor(searchAfterAWrite(state));
}
BENCHMARK(BM_SearchSongsAfterAWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

QString fortyLines()
{
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines.append(songCorpusLine(7, i / 10, i % 10));
    return lines.join('\n');
}

void BM_ChunkFortyLines(benchmark::State& state)
{
    const QString text = fortyLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(chunkLyricLines(text, 2));
}
BENCHMARK(BM_ChunkFortyLines)->Unit(benchmark::kMicrosecond);

// The last chunk of a 40-line song of eight sections: every section cut on the way.
void BM_ResolveLiveSong(benchmark::State& state)
{
    SongDetail detail;
    detail.song.id = 7;
    detail.song.title = QStringLiteral("Song 7");
    for (int section = 0; section < 8; ++section) {
        QStringList lines;
        for (int line = 0; line < 5; ++line)
            lines.append(songCorpusLine(7, section, line));
        detail.sections.append({QStringLiteral("Verse"), section, lines.join('\n')});
    }
    const SongsPanelLayout layout;
    const SongChunkRef last {7, 23};
    for (auto _ : state)
        benchmark::DoNotOptimize(songChunkAsLiveSong(last, detail, layout));
}
BENCHMARK(BM_ResolveLiveSong)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("songs-library");
    options.prepare = [](const QString& home) {
        const QString path = QDir(home).filePath(QStringLiteral("songs.db"));
        writeSongCorpus(path, {.songs = kSongs, .sectionsPerSong = 4, .linesPerSection = 5});
        static SongsDb::Location location(path);
        return true;
    };
    return runBenchmarks(argc, argv, options);
}
