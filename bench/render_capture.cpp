// The live picture's road: from a verse sent live to a CapturedFrame (goal: 4 ms; the floor is
// one 8 MB copy); rendering and capturing a verse picture of 720, 1080 and 2160 rows, on black
// and over a video (goals: 1.5, 3 and 8 ms; the copy of a picture of each size beside them); two
// sends within one throttle interval; and from a verse sent live to a painted output window
// through the frame pump and the casting channel (goal: median 8 ms, p95 16 ms; at 4K median
// 6 ms).
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_render_capture
// (add --benchmark_repetitions=10 --benchmark_report_aggregates_only=true for medians)

#include "core/services/render_capture/render_capture_service.h"
#include "core/style/app_fonts.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/services/capture_surface.h"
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
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>

namespace {

struct Live {
    explicit Live(bool fireTimers = false)
    {
        auto owned = std::make_shared<std::unique_ptr<HandScheduler>>(
            std::make_unique<HandScheduler>(fireTimers));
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
        bytes = frame.bgra.size();
    });
    live.clock->drawFrame();
    live.clock->advanceMs(100);
    const int first = int(state.range(0));
    int verse = first;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        verse = verse == first ? first + 1 : first;
        live.verses->sendToLive(verse);
        live.buildSurface();
        live.clock->drawFrame();
        live.clock->advanceMs(100);
    }
    state.counters["frames"] = frames;
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel("goal: <= 4 ms");
}
// Arg 16: two short verses in turn; arg 17: a short one and a long one that has to shrink.
BENCHMARK(BM_VerseFromSendToLiveToCapturedFrame)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);

// The floor under a capture: a new buffer of a 720, 1080 or 2160-row picture written once.
void BM_CopyFloor(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const QByteArray source(qsizetype(rows) * 16 / 9 * rows * 4, '\x40');
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        QByteArray copy(source.constData(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetLabel("no goal: the floor under a capture of this size");
}
BENCHMARK(BM_CopyFloor)
    ->ArgName("rows")
    ->Arg(720)
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

// The output picture of a verse, painted by the render capture service at any size.
class VerseBoundary final : public CaptureBoundary {
public:
    explicit VerseBoundary(QSize size)
        : m_size(size)
    {
        m_input.framed = false;
        m_input.transparentOverVideo = true;
    }

    void show(const VerseRef& verse)
    {
        m_input.verse = verse;
        ++m_version;
    }
    void show(const LiveSong& song)
    {
        m_input.song = song;
        ++m_version;
    }
    // Without layers every capture paints the whole picture.
    void nameLayers(bool named) { m_namedLayers = named; }
    // A transparent picture over a video background: the text's shadow is seen.
    void showOverVideo() { m_settings.bgMode = BackgroundMode::video; }
    QSize captureSize() const override { return m_size; }
    void paintCapture(QPainter& painter) override
    {
        DisplayScreen::paint(painter, QRectF(QPointF(0, 0), QSizeF(m_size)), m_input, m_settings);
    }
    std::optional<quint64> captureVersion() const override { return m_version; }
    QRect opaqueCaptureArea() const override
    {
        return DisplayScreen::opaqueArea(
            QRectF(QPointF(0, 0), QSizeF(m_size)), m_input, m_settings);
    }
    std::optional<Layers> captureLayers() const override
    {
        if (!m_namedLayers)
            return std::nullopt;
        const QRectF box(QPointF(0, 0), QSizeF(m_size));
        return Layers {DisplayScreen::backdropKey(box, m_input, m_settings),
            DisplayScreen::contentArea(box, m_input, m_settings)};
    }

private:
    QSize m_size;
    DisplayScreenInput m_input;
    DisplaySettings m_settings;
    quint64 m_version = 0;
    bool m_namedLayers = true;
};

// Rendering and capturing one verse picture of 720, 1080 or 2160 rows (16:9), two verses in
// turn. With `fresh` every picture shows a reference it never showed before, so nothing the
// picture has measured earlier can be used again (as when a verse goes live without having
// been shown in the preview first).
void BM_RenderAndCaptureVerse(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    const bool overVideo = state.range(2) != 0;
    auto owned = std::make_unique<HandScheduler>();
    HandScheduler* clock = owned.get();
    RenderCaptureService service(std::move(owned));
    VerseBoundary boundary(QSize(rows * 16 / 9, rows));
    if (overVideo)
        boundary.showOverVideo();
    const QString key = service.acquireSurface(QStringLiteral("ndi"));
    service.mountBoundary(key, &boundary);
    int frames = 0;
    auto subscription
        = service.subscribe(QStringLiteral("ndi"), [&](const CapturedFrame&) { ++frames; });
    clock->drawFrame();
    const QMap<int, QString> chapter = runToEnd(John3Chapter().fetchChapter({}, 3, {}));
    int step = 0;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        ++step;
        VerseRef verse;
        verse.book = QStringLiteral("John");
        verse.chapter = fresh ? 3 + step : 3;
        verse.verse = step % 2 ? 16 : 18;
        verse.text = chapter.value(verse.verse);
        verse.version = QStringLiteral("KJV");
        boundary.show(verse);
        clock->advanceMs(100);
        service.markDirty(QStringLiteral("ndi"));
        clock->drawFrame();
    }
    service.unmountBoundary(key, &boundary);
    state.counters["frames"] = frames;
    state.SetLabel(rows == 720 ? "goal: <= 1.5 ms"
            : rows == 2160     ? "goal: <= 8 ms"
                               : "goal: <= 3 ms");
}
// With the default black screen the black shadow of the verse cannot be seen; over a video it
// is (`over_video`): a picture of a text shown before lays the shadow blurred then over it, a
// fresh one blurs it.
BENCHMARK(BM_RenderAndCaptureVerse)
    ->ArgNames({"rows", "fresh", "over_video"})
    ->ArgsProduct({{720, 1080, 2160}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A song chunk after another in the lower third of a 1080 or 2160-row picture, on black and
// over a video: with the picture's layers named (`partial`) only the strip's rows are painted
// and converted, without them the whole picture is.
void BM_RenderAndCaptureLowerThirdSong(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const bool overVideo = state.range(1) != 0;
    auto owned = std::make_unique<HandScheduler>();
    HandScheduler* clock = owned.get();
    RenderCaptureService service(std::move(owned));
    VerseBoundary boundary(QSize(rows * 16 / 9, rows));
    boundary.nameLayers(state.range(2) != 0);
    if (overVideo)
        boundary.showOverVideo();
    const QString key = service.acquireSurface(QStringLiteral("ndi"));
    service.mountBoundary(key, &boundary);
    auto subscription = service.subscribe(QStringLiteral("ndi"), [](const CapturedFrame&) {});
    clock->drawFrame();
    const QStringList chunks = {QStringLiteral("Amazing grace, how sweet the sound"),
        QStringLiteral("That saved a wretch like me"),
        QStringLiteral("I once was lost, but now am found"),
        QStringLiteral("Was blind, but now I see")};
    int step = 0;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        LiveSong song;
        song.text = chunks.at(step++ % chunks.size());
        song.alignment = QStringLiteral("lowerThirds");
        boundary.show(song);
        clock->advanceMs(100);
        service.markDirty(QStringLiteral("ndi"));
        clock->drawFrame();
    }
    service.unmountBoundary(key, &boundary);
    state.SetLabel(rows == 2160 ? "goal: <= 8 ms" : "goal: <= 3 ms");
}
BENCHMARK(BM_RenderAndCaptureLowerThirdSong)
    ->ArgNames({"rows", "over_video", "partial"})
    ->ArgsProduct({{1080, 2160}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Two verses sent within one throttle interval: the first is captured after the next drawn
// frame, the second waits out the 67 ms throttle and goes in exactly one more capture. Time is
// moved by hand, so the figure is the work of both captures, their rebuilds and the throttle.
void BM_TwoSendsWithinOneThrottleInterval(benchmark::State& state)
{
    Live live(true);
    RenderCaptureService& service = live.container.read(renderCaptureServiceProvider);
    int frames = 0;
    auto subscription
        = service.subscribe(QStringLiteral("ndi"), [&](const CapturedFrame&) { ++frames; });
    live.clock->drawFrame();
    live.clock->advanceMs(100);
    int throttled = 0;
    const int first = frames;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const int before = frames;
        live.verses->sendToLive(16);
        live.buildSurface();
        live.clock->drawFrame();
        live.clock->advanceMs(10);
        live.verses->sendToLive(17);
        live.buildSurface();
        live.clock->drawFrame(); // throttled: nothing yet
        if (frames == before + 1)
            ++throttled;
        live.clock->advanceMs(57);
        live.clock->drawFrame();
        if (frames != before + 2)
            state.SkipWithError("the second send did not make exactly one more capture");
        // Past the throttle and clear of the 2 s safety capture's next turn.
        live.clock->advanceMs(100);
    }
    state.counters["frames_per_pair"]
        = double(frames - first) / double(std::max<qint64>(1, state.iterations()));
    state.counters["second_throttled"] = throttled == state.iterations() ? 1 : 0;
    state.SetLabel("goal: <= 8 ms for the pair (4 ms a capture), one capture each");
}
BENCHMARK(BM_TwoSendsWithinOneThrottleInterval)->Unit(benchmark::kMillisecond);

// From sendToLive to the output window painted with the new frame, through the real casting
// plug-in of the executable, on a 1080p and on a 4K screen.
void BM_VerseFromSendToLiveToPaintedWindow(benchmark::State& state)
{
    const int rows = int(state.range(0));
    ChannelMessenger messenger;
    DisplayRegistry registry(std::make_unique<GuiScreenSource>());
    std::shared_ptr<CastingPlugin> plugin = CastingPlugin::registerWith(messenger, registry);
    MethodChannel app(CastingPlugin::channelName, messenger, ChannelSide::app);
    const QString displayId
        = projectorId(runToEnd(app.invokeMethod(QStringLiteral("getDisplays"))), rows);

    Live live;
    live.container.overrideWith(castingChannelProvider, [&app](Ref&) { return app; });
    CastWindowManager& windows = live.container.read(castWindowManagerProvider);
    runToEnd(windows.openOnDisplay({.id = displayId, .name = projectorName(rows)}));
    live.container.read(castFramePumpProvider).start(displayId);
    OutputWindow* window = plugin->windowFor(displayId);
    live.clock->drawFrame();
    while (window->frame().isNull())
        QCoreApplication::processEvents();
    window->repaint();
    live.clock->advanceMs(100);

    std::vector<double> latenciesMs;
    QElapsedTimer timer;
    int verse = 16;
    const ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        verse = verse == 16 ? 17 : 16;
        const QImage before = window->frame();
        timer.start();
        live.verses->sendToLive(verse);
        live.buildSurface();
        live.clock->drawFrame();
        while (window->frame().cacheKey() == before.cacheKey())
            QCoreApplication::processEvents();
        window->repaint();
        latenciesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        live.clock->advanceMs(100);
    }
    if (!latenciesMs.empty()) {
        std::sort(latenciesMs.begin(), latenciesMs.end());
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["p95_ms"] = latenciesMs[size_t(double(latenciesMs.size() - 1) * 0.95)];
    }
    state.SetLabel(rows == 2160 ? "goal: median <= 6 ms" : "goal: median <= 8 ms, p95 <= 16 ms");
}
BENCHMARK(BM_VerseFromSendToLiveToPaintedWindow)
    ->ArgName("screen_rows")
    ->Arg(1080)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond);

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
