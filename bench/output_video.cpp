// A 1080p30 video on an output window for 10 s: frames libmpv dropped and pictures that were
// replaced before they were painted (target: none), time from libmpv's announcement of a
// picture to the painted window (target: under 10 ms), and the process's CPU time per painted
// picture (target: under 15 ms).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_output_video
// (needs ffmpeg, which scripts/setup installs).

#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/video/mpv_api.h"
#include "platform/video/player_worker.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/output_window.h"
#include "runner/video_views.h"
#include "support/bench_screens.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int playMs = 10000;

// libmpv itself, remembering the last handle made so the benchmark can read its counters.
std::atomic<mpv_handle*> lastHandle {nullptr};

mpv_handle* createRemembered()
{
    mpv_handle* handle = mpv_create();
    lastHandle = handle;
    return handle;
}

const MpvApi& rememberingApi()
{
    static const MpvApi api = [] {
        MpvApi table = MpvApi::real();
        table.create = &createRemembered;
        return table;
    }();
    return api;
}

void runToEnd(QCoro::Task<QVariant> task)
{
    bool done = false;
    auto driven = [](QCoro::Task<QVariant> inner, bool* finished) -> QCoro::Task<> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents();
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time by thread name, in clock ticks, to show where a picture's CPU time goes (threads
// take their creator's name: libavcodec's decoding threads count as "mpv/mpv core").
std::map<QString, qint64> threadTicks()
{
    std::map<QString, qint64> ticks;
    for (const QString& task :
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QString name = line.mid(open + 1, close - open - 1);
        const QStringList fields = line.mid(close + 2).split(' ');
        if (fields.size() > 12)
            ticks[name] += fields[11].toLongLong() + fields[12].toLongLong();
    }
    return ticks;
}

// Reads an integer property of the player on the worker, as every libmpv call is made.
qint64 readCounter(PlayerWorker& worker, const char* name)
{
    QSemaphore done;
    int64_t value = -1;
    worker.post([&] {
        if (mpv_handle* handle = lastHandle.load())
            mpv_get_property(handle, name, MPV_FORMAT_INT64, &value);
        done.release();
    });
    done.acquire();
    return value;
}

void BM_PlayOnOutputWindow1080p30(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString video = folder.filePath("1080p30.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30:duration=12", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", video});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        state.SkipWithError("ffmpeg could not make the test video");
        return;
    }

    ChannelMessenger messenger;
    DisplayRegistry registry(std::make_unique<GuiScreenSource>());
    auto worker = std::make_shared<PlayerWorker>();
    auto plugin = CastingPlugin::registerWith(messenger, registry, &rememberingApi(), worker);
    MethodChannel app(CastingPlugin::channelName, messenger, ChannelSide::app);
    // Position reports are answered as the application answers them.
    app.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> { co_return QVariant {}; });
    runToEnd(app.invokeMethod("getDisplays"));
    runToEnd(app.invokeMethod(
        "openCastWindow", QVariantMap {{"displayId", "2"}, {"displayName", "Projector"}}));

    for (auto _ : state) {
        std::vector<double> latenciesMs;
        latenciesMs.reserve(400);
        QElapsedTimer sinceGoLive;
        sinceGoLive.start();
        runToEnd(
            app.invokeMethod("videoGoLive", QVariantMap {{"displayId", "2"}, {"path", video}}));
        VideoView* view = plugin->videoOf("2").video;
        QObject::connect(view, &VideoView::framePainted, view, [&latenciesMs](qint64 announcedNs) {
            latenciesMs.push_back(double(steadyNowNs() - announcedNs) / 1e6);
        });
        // Measure from the first picture of the video on, so that starting the player is not
        // counted. The view gets a black picture as soon as the renderer exists, before the file
        // is even opened; libmpv's counters can be read once its video chain is built, and the
        // first picture after that is the video's. Drops are counted from the chain on, so that
        // one of the very first pictures counts too.
        qint64 droppedBefore = -1;
        while ((droppedBefore = readCounter(*worker, "frame-drop-count")) < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 decoderDroppedBefore = readCounter(*worker, "decoder-frame-drop-count");
        const quint64 shownAtChain = view->framesShown();
        while (view->framesShown() == shownAtChain)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double firstPictureMs = double(sinceGoLive.nsecsElapsed()) / 1e6;
        latenciesMs.clear();
        const quint64 shownBefore = view->framesShown();
        const quint64 unpaintedBefore = view->framesNeverPainted();
        const double cpuBefore = cpuSeconds();
        const std::map<QString, qint64> ticksBefore = threadTicks();

        QElapsedTimer played;
        played.start();
        // Drops in the first second (the decoder still warming up) apart from the rest.
        qint64 droppedAfterFirstSecond = -1;
        QTimer::singleShot(1000, Qt::PreciseTimer, view,
            [&] { droppedAfterFirstSecond = readCounter(*worker, "frame-drop-count"); });
        QEventLoop loop;
        QTimer::singleShot(playMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();

        const double cpu = cpuSeconds() - cpuBefore;
        const double playedMs = double(played.nsecsElapsed()) / 1e6;
        const std::map<QString, qint64> ticksAfter = threadTicks();
        const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        for (const auto& [name, after] : ticksAfter) {
            const auto before = ticksBefore.find(name);
            const qint64 spent = after - (before == ticksBefore.end() ? 0 : before->second);
            if (spent > 0)
                std::fprintf(stderr, "  thread %-16s %8.1f ms\n", qPrintable(name),
                    double(spent) * msPerTick);
        }
        const qint64 droppedAfter = readCounter(*worker, "frame-drop-count");
        const qint64 decoderDroppedAfter = readCounter(*worker, "decoder-frame-drop-count");
        const qint64 dropped = droppedAfter < 0 ? -1 : droppedAfter - droppedBefore;
        const qint64 decoderDropped
            = decoderDroppedAfter < 0 ? -1 : decoderDroppedAfter - decoderDroppedBefore;
        const quint64 shown = view->framesShown() - shownBefore;
        const quint64 unpainted = view->framesNeverPainted() - unpaintedBefore;
        runToEnd(app.invokeMethod("videoStop", QVariantMap {{"displayId", "2"}}));
        if (decoderDroppedBefore < 0 || dropped < 0 || decoderDropped < 0) {
            state.SkipWithError("libmpv's frame-drop counters could not be read");
            break;
        }

        std::sort(latenciesMs.begin(), latenciesMs.end());
        const auto percentile = [&latenciesMs](double share) {
            return latenciesMs.empty() ? 0.0
                                       : latenciesMs[std::min(latenciesMs.size() - 1,
                                           size_t(share * double(latenciesMs.size())))];
        };
        const double painted = double(latenciesMs.size());
        state.counters["pictures_painted"] = painted;
        state.counters["pictures_per_s"] = painted * 1000.0 / playedMs;
        state.counters["go_live_to_first_picture_ms"] = firstPictureMs;
        state.counters["mpv_frames_dropped"] = double(dropped);
        state.counters["mpv_frames_dropped_in_first_s"]
            = droppedAfterFirstSecond < 0 ? -1.0 : double(droppedAfterFirstSecond - droppedBefore);
        state.counters["decoder_frames_dropped"] = double(decoderDropped);
        state.counters["pictures_never_painted"] = double(unpainted);
        state.counters["pictures_arrived"] = double(shown);
        state.counters["update_to_paint_ms_median"] = percentile(0.5);
        state.counters["update_to_paint_ms_p95"] = percentile(0.95);
        state.counters["update_to_paint_ms_max"] = latenciesMs.empty() ? 0.0 : latenciesMs.back();
        state.counters["cpu_ms_per_picture"] = painted > 0 ? cpu * 1000.0 / painted : 0.0;
    }
    state.SetLabel("goal: 0 dropped or never painted, update_to_paint < 10 ms, "
                   "cpu_ms_per_picture < 15 ms");
}
BENCHMARK(BM_PlayOnOutputWindow1080p30)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    const auto screens = useLaptopAndProjectorScreens(options);
    return runBenchmarks(argc, argv, options);
}
