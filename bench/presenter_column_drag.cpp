// One step of a column-grip drag on the presenter console at 1600 × 1000: the drag's widths,
// the columns laid out again and the whole page repainted.
// Goal: under 8 ms, so a drag keeps up with a 120 Hz pointer.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bin/bench_presenter_column_drag

#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/pages/presenter_page.h"
#include "support/bench_console.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

void BM_ColumnGripStepToRepaintedPage(benchmark::State& state)
{
    // Nobody signed in: the default layout, and no keyring needed.
    PresenterBenchWindow bench;
    PresenterCanvas* canvas = bench.page->console()->canvas();

    // The outer grip moves every column; back and forth, so each step is accepted.
    double step = -1;
    int accepted = 0;
    for (auto _ : state) {
        canvas->resizeOuterGrip(step);
        QCoreApplication::sendPostedEvents();
        bench.window.repaint();
        state.PauseTiming();
        if (canvas->dragWidths())
            ++accepted;
        step = -step;
        state.ResumeTiming();
    }
    canvas->commitColFlex();
    state.counters["accepted"] = accepted;
    state.SetLabel("goal: under 8 ms");
}
BENCHMARK(BM_ColumnGripStepToRepaintedPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-presenter-column-drag");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
