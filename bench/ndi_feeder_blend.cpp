// The NDI video feeder's blend: one 1920 × 1080 premultiplied layer over another, as the live
// text over the dim layer and the overlay over every background video frame (goal: under 5 ms).
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_ndi_feeder_blend &&
//      build/bench/bin/bench_ndi_feeder_blend

#include "features/ndi/render/premultiplied_blend.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr qsizetype kPixels = qsizetype(1920) * 1080;

void BM_BlendTwo1080pLayers(benchmark::State& state)
{
    // A text layer that is mostly empty, partly translucent and partly opaque, over a video
    // frame of arbitrary colours: the loop has no branches, so the content does not matter to
    // its speed, but it keeps every byte in use.
    std::vector<uchar> top(size_t(kPixels) * 4), bottom(size_t(kPixels) * 4),
        dst(size_t(kPixels) * 4);
    for (qsizetype i = 0; i < kPixels; ++i) {
        const uchar alpha = i % 7 == 0 ? 255 : (i % 5 == 0 ? 128 : 0);
        for (int c = 0; c < 3; ++c) {
            top[size_t(i * 4 + c)] = uchar(alpha * (c + 1) / 4);
            bottom[size_t(i * 4 + c)] = uchar((i * (c + 3)) % 251);
        }
        top[size_t(i * 4 + 3)] = alpha;
        bottom[size_t(i * 4 + 3)] = 255;
    }
    for (auto _ : state) {
        blendPremultipliedOver(top.data(), bottom.data(), dst.data(), kPixels);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 4 * 3);
    state.SetLabel("goal: under 5 ms");
}
BENCHMARK(BM_BlendTwo1080pLayers)->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
