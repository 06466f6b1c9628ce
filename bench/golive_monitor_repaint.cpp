// A live verse change to the repainted go-live monitor on the presenter console at
// 1600 × 1000: the new verse goes into the verses state, the live monitor's input is built
// again and the go-live panel is repainted.
// Goal: under 8 ms, so the operator's monitor keeps up with a 120 Hz display.
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_golive_monitor_repaint
//      && build/bench/bin/bench_golive_monitor_repaint

#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/pages/presenter_page.h"
#include "features/presenter/widgets/go_live_panel.h"
#include "features/verses/providers/verses_controller.h"
#include "support/bench_console.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <benchmark/benchmark.h>

namespace {

RemoteLiveState verseState(int number)
{
    RemoteLiveState state;
    VerseRef verse;
    verse.book = QStringLiteral("John");
    verse.chapter = 3;
    verse.verse = number;
    verse.text = number % 2 == 0
        ? QStringLiteral("For God so loved the world, that he gave his only begotten Son, that "
                         "whosoever believeth in him should not perish, but have everlasting life.")
        : QStringLiteral("For God sent not his Son into the world to condemn the world; but that "
                         "the world through him might be saved.");
    verse.version = QStringLiteral("KJV");
    state.verse = verse;
    return state;
}

void BM_LiveVerseToRepaintedGoLiveMonitor(benchmark::State& state)
{
    PresenterBenchWindow bench;
    GoLivePanel* live = bench.page->console()->canvas()->rightGroup()->live();
    VersesController& verses = bench.container.read(versesControllerProvider);

    int number = 16;
    for (auto _ : state) {
        verses.applyRemoteLiveState(verseState(number));
        QCoreApplication::sendPostedEvents();
        live->repaint();
        number = number == 16 ? 17 : 16;
    }
    state.counters["monitorWidth"] = live->width();
    state.SetLabel("goal: under 8 ms");
}
BENCHMARK(BM_LiveVerseToRepaintedGoLiveMonitor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-golive-monitor-repaint");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
