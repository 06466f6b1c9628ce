// From a pushed 1920 × 1080 frame to a painted output window on a 720p and a 1080p screen (goal:
// 1.5 ms) and on a 4K screen (goal: 5 ms), with the process's CPU time per pushed frame at most
// twice one copy of the larger of the frame and the screen's picture (`cpu_per_copy` <= 2; the
// copy is timed in the same run, `copy_ms`); the window's own repaint; and from a captured frame
// through the frame pump and the channel to the painted window. A frame counts as painted when
// the window has handled the paint its push asked for, as the program paints it: once
// (`paints_per_frame`).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_cast_frame
// (add --benchmark_repetitions=10 --benchmark_report_aggregates_only=true for medians)

#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_frame_source.h"
#include "features/casting/services/cast_window_manager.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/output_window.h"
#include "support/bench_live.h"
#include "support/bench_screens.h"

#include <QCoroTask>
#include <QEvent>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

QByteArray liveFrame()
{
    QByteArray rgba(qsizetype(frameWidth) * frameHeight * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < rgba.size(); i += 4) {
        rgba[i] = char(i / 4 % 251);
        rgba[i + 1] = char(i / 4 % 241);
        rgba[i + 2] = char(i / 4 % 239);
        rgba[i + 3] = char(0xff);
    }
    return rgba;
}

const char* goalFor(int rows)
{
    return rows == 2160 ? "goal: <= 5 ms (4K screen), cpu_per_copy <= 2"
                        : "goal: <= 1.5 ms, cpu_per_copy <= 2";
}

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One copy of `bytes` between two buffers written before (no page faults), the median of a few.
double warmCopyMs(qsizetype bytes)
{
    std::vector<char> from(size_t(bytes), '\x40');
    std::vector<char> to(size_t(bytes), '\0');
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const double start = processCpuMs();
        std::memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        times.push_back(processCpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The copy a pushed frame is held to on a screen of `rows` rows: the frame's, or the screen's
// picture's where that is larger (16:9).
double referenceCopyMs(int rows)
{
    const qsizetype screenBytes = qsizetype(rows) * 16 / 9 * rows * 4;
    return warmCopyMs(std::max(qsizetype(frameWidth) * frameHeight * 4, screenBytes));
}

// Watches a window's paint events: which frame it last painted and how many times it painted,
// so a loop can wait for the window's own paint of a pushed frame (the one the program makes)
// instead of forcing one more on top of it.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(OutputWindow* window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }

    // Runs the event loop until the window has painted a frame other than `shown`.
    void waitForPaintAfter(qint64 shown) const
    {
        while (m_paintedFrame == shown)
            QCoreApplication::processEvents();
    }

    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            m_paintedFrame = m_window->frame().cacheKey();
        }
        return false;
    }

private:
    OutputWindow* m_window;
    qint64 m_paintedFrame = 0;
    int m_paints = 0;
};

// The executable's plug-in with one output window open on the projector with `rows` rows.
struct Host {
    explicit Host(int rows)
        : registry(std::make_unique<GuiScreenSource>())
        , plugin(CastingPlugin::registerWith(messenger, registry))
        , app(CastingPlugin::channelName, messenger, ChannelSide::app)
        , displayId(projectorId(runToEnd(app.invokeMethod("getDisplays")), rows))
    {
        runToEnd(app.invokeMethod("openCastWindow",
            QVariantMap {{"displayId", displayId}, {"displayName", "Projector"}}));
        window = plugin->windowFor(displayId);
    }

    ChannelMessenger messenger;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    MethodChannel app;
    QString displayId;
    OutputWindow* window = nullptr;
};

void BM_PushCastFrameToPaintedWindow(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Host host(rows);
    const QByteArray rgba = liveFrame();
    const QVariantMap arguments {{"displayId", host.displayId}, {"rgba", rgba},
        {"width", frameWidth}, {"height", frameHeight}};
    const double copyMs = referenceCopyMs(rows);
    const double cpuStartMs = processCpuMs();
    const PaintWatch watch(host.window);
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const qint64 shown = host.window->frame().cacheKey();
        runToEnd(host.app.invokeMethod("pushCastFrame", arguments));
        // The push asks the window for a paint; the frame is painted once that paint is done.
        watch.waitForPaintAfter(shown);
    }
    state.counters["paints_per_frame"] = double(watch.paints()) / double(state.iterations());
    const double cpuPerFrameMs
        = (processCpuMs() - cpuStartMs) / double(std::max<qint64>(1, state.iterations()));
    state.counters["copy_ms"] = copyMs;
    state.counters["cpu_per_copy"] = copyMs > 0 ? cpuPerFrameMs / copyMs : 0;
    state.SetBytesProcessed(state.iterations() * rgba.size());
    state.SetLabel(goalFor(rows));
}
BENCHMARK(BM_PushCastFrameToPaintedWindow)
    ->ArgName("screen_rows")
    ->Arg(720)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

// The window's share once a frame is there: painting it again (an expose, the cover lifted).
void BM_RepaintOutputWindow(benchmark::State& state)
{
    Host host(int(state.range(0)));
    runToEnd(host.app.invokeMethod("pushCastFrame",
        QVariantMap {{"displayId", host.displayId}, {"rgba", liveFrame()}, {"width", frameWidth},
            {"height", frameHeight}}));
    host.window->repaint();
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state)
        host.window->repaint();
    state.SetLabel(std::string("part of ") + goalFor(int(state.range(0))));
}
BENCHMARK(BM_RepaintOutputWindow)
    ->ArgName("screen_rows")
    ->Arg(720)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

class OneShotSource final : public CastFrameSource {
public:
    class Subscription final : public CastFrameSubscription {
    public:
        void cancel() override { }
    };

    std::unique_ptr<CastFrameSubscription> subscribe(
        const QString&, std::function<void(const CapturedFrame&)> onFrame) override
    {
        m_onFrame = std::move(onFrame);
        return std::make_unique<Subscription>();
    }

    void deliver(const CapturedFrame& frame) { m_onFrame(frame); }

private:
    std::function<void(const CapturedFrame&)> m_onFrame;
};

void BM_CapturedFrameThroughPumpToPaintedWindow(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Host host(rows);
    CastWindowManager windows(host.app, [](auto&&...) {});
    OneShotSource source;
    CastFramePump pump(source, windows);
    pump.start(host.displayId);

    CapturedFrame frame;
    frame.bgra = liveFrame();
    frame.width = frameWidth;
    frame.height = frameHeight;
    const double copyMs = referenceCopyMs(rows);
    const double cpuStartMs = processCpuMs();
    const PaintWatch watch(host.window);
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const qint64 shown = host.window->frame().cacheKey();
        source.deliver(frame);
        watch.waitForPaintAfter(shown);
    }
    const double cpuPerFrameMs
        = (processCpuMs() - cpuStartMs) / double(std::max<qint64>(1, state.iterations()));
    state.counters["copy_ms"] = copyMs;
    state.counters["cpu_per_copy"] = copyMs > 0 ? cpuPerFrameMs / copyMs : 0;
    state.counters["paints_per_frame"] = double(watch.paints()) / double(state.iterations());
    state.SetLabel(goalFor(rows));
}
BENCHMARK(BM_CapturedFrameThroughPumpToPaintedWindow)
    ->ArgName("screen_rows")
    ->Arg(720)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    const auto screens = useLaptopAndProjectorScreens(options);
    return runBenchmarks(argc, argv, options);
}
