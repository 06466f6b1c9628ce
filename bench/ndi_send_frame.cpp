// From one captured 1920 × 1080 frame to the return of NdiSender::sendFrame into the fake NDI
// runtime (target: under 4 ms): the copy into the native buffer, straight alpha for translucent
// pixels, the descriptor and the synchronous send. The fake only counts the frame.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_ndi_send_frame

#include "core/services/render_capture/captured_frame.h"
#include "features/ndi/services/ndi_sender.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <benchmark/benchmark.h>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

// Over a solid background every pixel is opaque; over a transparent one most are empty and the
// text's edges are translucent (here one pixel in sixteen).
CapturedFrame capturedFrame(bool transparentBackground)
{
    CapturedFrame frame;
    frame.width = frameWidth;
    frame.height = frameHeight;
    frame.bgra = QByteArray(qsizetype(frameWidth) * frameHeight * 4, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<uchar*>(frame.bgra.data());
    for (qsizetype pixel = 0; pixel < qsizetype(frameWidth) * frameHeight; ++pixel) {
        uchar* p = bytes + pixel * 4;
        if (!transparentBackground) {
            p[0] = uchar(pixel % 251);
            p[1] = uchar(pixel % 241);
            p[2] = uchar(pixel % 239);
            p[3] = 0xFF;
        } else if (pixel % 16 == 0) {
            p[0] = p[1] = p[2] = p[3] = 0x80;
        } else {
            p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
    return frame;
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

void sendFrame(benchmark::State& state, bool transparentBackground)
{
    FakeNdiControl runtime;
    runtime.reset();
    runtime.setRecordPixels(false);
    NdiRuntimeLoader loader({FakeNdiControl::libraryPath()});
    NdiSender sender(loader);
    runToEnd(sender.start());
    const CapturedFrame frame = capturedFrame(transparentBackground);
    for (auto _ : state)
        sender.sendFrame(frame.bgra, frame.height, frame.width);
    state.counters["frames"] = double(runtime.frameCount());
    state.counters["buffers"] = sender.bufferAllocations();
}

void BM_SendOpaqueFrame(benchmark::State& state)
{
    sendFrame(state, false);
}
BENCHMARK(BM_SendOpaqueFrame)->Unit(benchmark::kMillisecond);

void BM_SendFrameOverTransparentBackground(benchmark::State& state)
{
    sendFrame(state, true);
}
BENCHMARK(BM_SendFrameOverTransparentBackground)->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
