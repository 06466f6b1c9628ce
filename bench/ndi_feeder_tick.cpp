// One tick of the NDI video feeder at 1080p, as its worker runs it for a background video:
// libmpv's software renderer draws the video's picture into the 1920 × 1080 frame, the live
// text over the dim layer is blended over it, and the composite goes to the fake NDI runtime
// with the synchronous send (goal: under 20 ms). A foreground video (no blend) is measured
// beside it. The video is libmpv's test pattern at 1080p, decoded as it plays.
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_ndi_feeder_tick &&
//      build/bench/bin/bench_ndi_feeder_tick

#include "features/ndi/services/ndi_feeder_frames.h"
#include "features/ndi/services/ndi_feeder_worker.h"
#include "features/ndi/services/ndi_sender.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/video/mpv_owners.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> g_updates {0};

void onUpdate(void*)
{
    ++g_updates;
}

void runToEnd(QCoro::Task<void> task)
{
    bool done = false;
    auto driven = [](QCoro::Task<void> inner, bool* finished) -> QCoro::Task<> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents();
}

void tick(benchmark::State& state, bool background)
{
    FakeNdiControl runtime;
    runtime.reset();
    runtime.setRecordPixels(false);
    NdiRuntimeLoader loader({FakeNdiControl::libraryPath()});
    NdiSender sender(loader);
    runToEnd(sender.start());
    const std::shared_ptr<const NdiBindings> ndi = loader.tryLoad();

    const MpvApi& api = MpvApi::real();
    MpvHandle handle(api, api.create());
    for (const auto& [name, value] :
        {std::pair {"vo", "libmpv"}, {"hwdec", "auto-copy"}, {"loop-file", "inf"},
            {"keep-open", "yes"}, {"idle", "yes"}, {"mute", "yes"}, {"terminal", "no"}})
        api.setOptionString(handle.get(), name, value);
    if (!handle || api.initialize(handle.get()) < 0) {
        state.SkipWithError("libmpv did not start");
        return;
    }
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* raw = nullptr;
    if (api.renderContextCreate(&raw, handle.get(), params) < 0 || !raw) {
        state.SkipWithError("no software render context");
        return;
    }
    MpvRenderContext context(api, raw);
    api.renderContextSetUpdateCallback(raw, &onUpdate, nullptr);
    mpvCommand(api, handle.get(),
        {QStringLiteral("loadfile"), QStringLiteral("av://lavfi:testsrc=size=1920x1080:rate=30")});

    NdiFeederFrames frames;
    frames.fillDim(40);
    QByteArray text(ndi_feeder::kFrameBytes, 0);
    for (qsizetype i = 0; i < ndi_feeder::kFramePixels; i += 9)
        std::memset(text.data() + i * 4, 0xFF, 4);
    frames.setText(text);
    frames.recomposeOverlay();

    // Until the first picture is there, a render draws nothing worth measuring.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(api.renderContextUpdate(raw) & MPV_RENDER_UPDATE_FRAME)) {
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("libmpv gave no frame");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    for (auto _ : state) {
        api.renderContextUpdate(raw);
        if (frames.renderSw(api, raw) < 0) {
            state.SkipWithError("render failed");
            break;
        }
        frames.send(*ndi, sender.instance().get(), frames.compose(background));
    }
    state.counters["frames_sent"] = double(runtime.frameCount());
    state.SetLabel(background ? "goal: under 20 ms" : "held to the 20 ms goal (no blend)");
    context.reset();
}

void BM_TickBackgroundVideo1080p(benchmark::State& state)
{
    tick(state, true);
}
BENCHMARK(BM_TickBackgroundVideo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TickForegroundVideo1080p(benchmark::State& state)
{
    tick(state, false);
}
BENCHMARK(BM_TickForegroundVideo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
