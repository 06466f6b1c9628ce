// A control change in the settings window to its repainted preview at 1600 × 1000: the italic
// toggle of the Display tab builds a new working copy, the window hands it to every control
// and the preview paints John 3:16 again with the outputs' painter.
// Goal: under 16 ms, so the preview follows the pointer at 60 Hz.
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_settings_preview_repaint
//      && build/bench/bin/bench_settings_preview_repaint

#include "features/settings/widgets/display_panel.h"
#include "features/settings/widgets/settings_modal.h"
#include "support/bench_console.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void BM_ControlChangeToRepaintedPreview(benchmark::State& state)
{
    ProviderContainer container;
    prepareSignedOutConsole(container);
    QWidget window;
    showAtBenchSize(window);
    SettingsModal* modal = SettingsModal::open(&window, container);
    settleEvents();
    DisplayPanel* panel = modal->displayPanel();
    QWidget* preview = panel->preview();

    for (auto _ : state) {
        panel->italicToggle()->click();
        QCoreApplication::sendPostedEvents();
        preview->repaint();
    }
    state.counters["previewWidth"] = preview->width();
    state.SetLabel("goal: under 16 ms");
    modal->dismiss();
    settleEvents();
}
BENCHMARK(BM_ControlChangeToRepaintedPreview)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-settings-preview-repaint");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
