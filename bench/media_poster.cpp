// A poster frame of a 2 s 1080p clip: from the call to the JPEG on disk, the 150 ms settle
// included (target: under 800 ms).
//
// Run: build with -DORLINDE_BUILD_BENCH=ON, then build/bench/bin/bench_media_poster (needs
// ffmpeg, which scripts/setup installs).

#include "features/media/services/media_poster.h"

#include "platform/time/clock.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The path comes back whether or not ffmpeg succeeded, so a caller learns of a failure only by
// looking for the file.
QString makeClip(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip-1080p.mp4"));
    QProcess::execute(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30:duration=2", "-pix_fmt", "yuv420p", path});
    return path;
}

void BM_PosterOf1080pClip(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString clip = makeClip(dir);
    if (!QFile::exists(clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const MediaPoster poster(systemClock(), dir.filePath(QStringLiteral("posters")));
    ProcessCpuPerIteration cpu(state);
    int made = 0;
    for (auto _ : state) {
        bool done = false;
        std::optional<QString> path;
        // The lambda captures nothing and takes all it needs as parameters: the closure is a
        // temporary that dies with this statement, while a coroutine's parameters live on in its
        // frame. The reference and the two pointers lead to locals that the wait below keeps in
        // scope until the task has finished.
        auto driven = [](const MediaPoster& maker, QString video, bool* finished,
                          std::optional<QString>* result) -> QCoro::Task<> {
            *result = co_await maker.generate(video, QStringLiteral("bench"));
            *finished = true;
        }(poster, clip, &done, &path);
        // The flag is set last, after the result is stored, so `path` is complete once this loop
        // ends.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Adds 1 for a poster and 0 for an empty result, so after 10 good iterations the sum is 10
        // and matches the check below.
        made += path.has_value();
    }
    if (made != state.iterations())
        state.SkipWithError("a poster was not made");
    state.SetLabel("goal: under 800 ms");
}
// Wall time is what counts here, as the settle is spent waiting and hardly shows in CPU time.
BENCHMARK(BM_PosterOf1080pClip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
