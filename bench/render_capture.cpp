// The live picture's road: from a verse sent live to a CapturedFrame (target: under 8 ms; the
// copy floor of a 1920 × 1080 frame is about 1 ms), the capture alone, and from a verse sent
// live to a painted output window through the frame pump and the casting channel.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_render_capture

#include "core/services/render_capture/capture_surface.h"
#include "core/services/render_capture/render_capture_service.h"
#include "core/style/app_fonts.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/state/provider_container.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/output_window.h"
#include "support/bench_live.h"
#include "support/bench_screens.h"

#include <QCoroTask>
#include <benchmark/benchmark.h>
#include <map>

namespace {

template<class T> T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto driven = [](QCoro::Task<T> inner, std::optional<T>* out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result);
    while (!result)
        QCoreApplication::processEvents();
    return *result;
}

struct Live {
    Live()
    {
        auto owned
            = std::make_shared<std::unique_ptr<HandScheduler>>(std::make_unique<HandScheduler>());
        clock = owned->get();
        container.overrideWith(renderCaptureServiceProvider,
            [owned](Ref&) { return std::make_unique<RenderCaptureService>(std::move(*owned)); });
        container.overrideWith(
            verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
                return std::make_unique<John3Chapter>();
            });
        surface = std::make_unique<CaptureSurface>(container,
            [this](std::function<void()> run) { surfaceFrames.push_back(std::move(run)); });
        verses = &container.read(versesControllerProvider);
        runToEnd(verses->loadChapter(QStringLiteral("John"), 3));
        buildSurface();
    }

    void buildSurface()
    {
        auto frames = std::exchange(surfaceFrames, {});
        for (auto& frame : frames)
            frame();
    }

    ProviderContainer container;
    HandScheduler* clock = nullptr;
    std::vector<std::function<void()>> surfaceFrames;
    std::unique_ptr<CaptureSurface> surface;
    VersesController* verses = nullptr;
};

// From VersesController::sendToLive to the CapturedFrame a subscriber receives: the surface's
// rebuild (page counts, inputs), the throttle's bookkeeping and the capture itself, which lays
// the verse out (auto-fit), paints it with its shadow and hands the buffer over.
void BM_VerseFromSendToLiveToCapturedFrame(benchmark::State& state)
{
    Live live;
    RenderCaptureService& service = live.container.read(renderCaptureServiceProvider);
    int frames = 0;
    qsizetype bytes = 0;
    auto subscription = service.subscribe(QStringLiteral("ndi"), [&](const CapturedFrame& frame) {
        ++frames;
        bytes = frame.rgba.size();
    });
    live.clock->drawFrame();
    live.clock->advanceMs(100);
    const int first = int(state.range(0));
    int verse = first;
    for (auto _ : state) {
        verse = verse == first ? first + 1 : first;
        live.verses->sendToLive(verse);
        live.buildSurface();
        live.clock->drawFrame();
        live.clock->advanceMs(100);
    }
    state.counters["frames"] = frames;
    state.SetBytesProcessed(state.iterations() * bytes);
}
// Arg 16: two short verses in turn; arg 17: a short one and a long one that has to shrink.
BENCHMARK(BM_VerseFromSendToLiveToCapturedFrame)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);

// The floor under a capture: a new 1920 × 1080 buffer written once.
void BM_CopyFloor(benchmark::State& state)
{
    const QByteArray source(qsizetype(1920) * 1080 * 4, '\x40');
    for (auto _ : state) {
        QByteArray copy(source.constData(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);

// From sendToLive to the output window painted with the new frame, through the real casting
// plug-in of the executable.
void BM_VerseFromSendToLiveToPaintedWindow(benchmark::State& state)
{
    ChannelMessenger messenger;
    DisplayRegistry registry(std::make_unique<GuiScreenSource>());
    std::shared_ptr<CastingPlugin> plugin = CastingPlugin::registerWith(messenger, registry);
    MethodChannel app(CastingPlugin::channelName, messenger, ChannelSide::app);
    runToEnd(app.invokeMethod(QStringLiteral("getDisplays")));

    Live live;
    live.container.overrideWith(castingChannelProvider, [&app](Ref&) { return app; });
    CastWindowManager& windows = live.container.read(castWindowManagerProvider);
    runToEnd(
        windows.openOnDisplay({.id = QStringLiteral("2"), .name = QStringLiteral("Projector")}));
    live.container.read(castFramePumpProvider).start(QStringLiteral("2"));
    OutputWindow* window = plugin->windowFor(QStringLiteral("2"));
    live.clock->drawFrame();
    while (window->frame().isNull())
        QCoreApplication::processEvents();
    live.clock->advanceMs(100);

    int verse = 16;
    for (auto _ : state) {
        verse = verse == 16 ? 17 : 16;
        const QImage before = window->frame();
        live.verses->sendToLive(verse);
        live.buildSurface();
        live.clock->drawFrame();
        while (window->frame().constBits() == before.constBits())
            QCoreApplication::processEvents();
        window->repaint();
        live.clock->advanceMs(100);
    }
}
BENCHMARK(BM_VerseFromSendToLiveToPaintedWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    const auto screens = useLaptopAndProjectorScreens(options);
    // The verses controller remembers the last passage in the preferences.
    options.isolatedHomeFor = QStringLiteral("bench-render-capture");
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
    return runBenchmarks(argc, argv, options);
}
