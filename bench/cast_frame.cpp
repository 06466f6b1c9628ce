// From a pushed 1920 × 1080 frame to a painted output window (target: under 4 ms), and from a
// captured frame through the frame pump and the channel to the painted window.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_cast_frame

#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_frame_source.h"
#include "features/casting/services/cast_window_manager.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/output_window.h"
#include "support/bench_screens.h"

#include <QCoroTask>
#include <benchmark/benchmark.h>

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

// The executable's plug-in with one output window open on the second screen.
struct Host {
    Host()
        : registry(std::make_unique<GuiScreenSource>())
        , plugin(CastingPlugin::registerWith(messenger, registry))
        , app(CastingPlugin::channelName, messenger, ChannelSide::app)
    {
        runToEnd(app.invokeMethod("getDisplays"));
        runToEnd(app.invokeMethod(
            "openCastWindow", QVariantMap {{"displayId", "2"}, {"displayName", "Projector"}}));
        window = plugin->windowFor("2");
    }

    ChannelMessenger messenger;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    MethodChannel app;
    OutputWindow* window = nullptr;
};

void BM_PushCastFrameToPaintedWindow(benchmark::State& state)
{
    Host host;
    const QByteArray rgba = liveFrame();
    const QVariantMap arguments {
        {"displayId", "2"}, {"rgba", rgba}, {"width", frameWidth}, {"height", frameHeight}};
    for (auto _ : state) {
        runToEnd(host.app.invokeMethod("pushCastFrame", arguments));
        host.window->repaint();
    }
    state.SetBytesProcessed(state.iterations() * rgba.size());
}
BENCHMARK(BM_PushCastFrameToPaintedWindow)->Unit(benchmark::kMillisecond);

// The window's share: painting an already pushed frame.
void BM_RepaintOutputWindow(benchmark::State& state)
{
    Host host;
    runToEnd(host.app.invokeMethod("pushCastFrame",
        QVariantMap {{"displayId", "2"}, {"rgba", liveFrame()}, {"width", frameWidth},
            {"height", frameHeight}}));
    for (auto _ : state)
        host.window->repaint();
}
BENCHMARK(BM_RepaintOutputWindow)->Unit(benchmark::kMillisecond);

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
    Host host;
    CastWindowManager windows(host.app, [](auto&&...) {});
    OneShotSource source;
    CastFramePump pump(source, windows);
    pump.start("2");

    CapturedFrame frame;
    frame.rgba = liveFrame();
    frame.width = frameWidth;
    frame.height = frameHeight;
    for (auto _ : state) {
        const QImage before = host.window->frame();
        source.deliver(frame);
        while (host.window->frame().constBits() == before.constBits())
            QCoreApplication::processEvents();
        host.window->repaint();
    }
}
BENCHMARK(BM_CapturedFrameThroughPumpToPaintedWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    const auto screens = useLaptopAndProjectorScreens(options);
    return runBenchmarks(argc, argv, options);
}
