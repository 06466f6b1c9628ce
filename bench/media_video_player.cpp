// The console's in-window player at 640 × 360 playing a 1080p30 clip for 6 s: time from
// libmpv's announcement of a picture to the painted widget (target: under 8 ms), as the
// median and the 95th percentile.
//
// Run: build with -DORLINDE_BUILD_BENCH=ON, then build/bench/bin/bench_media_video_player
// (needs ffmpeg, which scripts/setup installs).

#include "features/media/widgets/media_video_player.h"

#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

// The steady clock's epoch is arbitrary, so a value means something only when subtracted from
// another reading of the same clock.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_InWindowPlayerUpdateToPaint(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess::execute(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30:duration=8", "-pix_fmt", "yuv420p", clip});
    if (!QFile::exists(clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // Declared before the player, because the slot below writes here through a reference for as
    // long as the player lives.
    std::vector<double> latenciesMs;
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        MediaVideoPlayer player({.path = clip, .muted = true, .loop = true});
        player.resize(640, 360);
        player.show();
        // Paints with no announcement time (zero or less) are left out. The rest go from
        // nanoseconds to milliseconds: 3,500,000 ns is stored as 3.5.
        QObject::connect(&player, &MediaVideoPlayer::framePainted, [&](qint64 announcedNs) {
            if (announcedNs > 0)
                latenciesMs.push_back(double(steadyNowNs() - announcedNs) / 1e6);
        });
        QElapsedTimer elapsed;
        elapsed.start();
        // Six seconds at 30 pictures a second give about 180 samples, and the 8 s clip does not
        // reach its loop point in that time.
        while (elapsed.elapsed() < 6000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Thirty samples are about one second of video. Returning here also keeps the indexing below
    // away from an empty vector.
    if (latenciesMs.size() < 30) {
        state.SkipWithError("too few pictures were painted");
        return;
    }
    // The percentiles are read by position, so the order matters. With 180 samples the median is
    // index 90 and the 95th percentile index 180 * 95 / 100 = 171; with the minimum of 30 they are
    // 15 and 28, still in range.
    std::sort(latenciesMs.begin(), latenciesMs.end());
    state.counters["pictures"] = double(latenciesMs.size());
    state.counters["update_to_paint_median_ms"] = latenciesMs[latenciesMs.size() / 2];
    state.counters["update_to_paint_p95_ms"] = latenciesMs[latenciesMs.size() * 95 / 100];
    state.SetLabel("goal: update_to_paint under 8 ms");
}
// One iteration is enough, since it already gathers many samples. Its own time is just the 6 s of
// playback; the result is in the counters.
BENCHMARK(BM_InWindowPlayerUpdateToPaint)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
