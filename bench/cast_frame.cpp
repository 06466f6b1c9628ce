// From a pushed 1920 × 1080 frame to a painted output window on a 1080p screen (goal: 2 ms), on
// a 4K screen (goal: 6 ms) and on a 720p screen (held to the 1080p goal); the window's own
// repaint; and from a captured frame through the frame pump and the channel to the painted
// window.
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
#include <benchmark/benchmark.h>
#include <string>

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
    return rows == 2160 ? "goal: <= 6 ms (4K screen)" : "goal: <= 2 ms";
}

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
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        runToEnd(host.app.invokeMethod("pushCastFrame", arguments));
        host.window->repaint();
    }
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
    frame.rgba = liveFrame();
    frame.width = frameWidth;
    frame.height = frameHeight;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const QImage before = host.window->frame();
        source.deliver(frame);
        while (host.window->frame().constBits() == before.constBits())
            QCoreApplication::processEvents();
        host.window->repaint();
    }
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
