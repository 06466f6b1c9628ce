// One step of a column-grip drag on the presenter console at 1600 × 1000: the drag's widths,
// the columns laid out again and the whole page repainted.
// Goal: under 8 ms, so a drag keeps up with a 120 Hz pointer.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bin/bench_presenter_column_drag

#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/pages/presenter_page.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace {

void BM_ColumnGripStepToRepaintedPage(benchmark::State& state)
{
    ProviderContainer container;
    // Nobody signed in: the default layout, and no keyring needed.
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    AppThemeApplier::apply(*qApp, AppTheme::dark());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PresenterPage(container, &window);
    layout->addWidget(page);
    window.resize(1600, 1000);
    window.show();
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    PresenterCanvas* canvas = page->console()->canvas();

    // The outer grip moves every column; back and forth, so each step is accepted.
    double step = -1;
    int accepted = 0;
    for (auto _ : state) {
        canvas->resizeOuterGrip(step);
        QCoreApplication::sendPostedEvents();
        window.repaint();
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
