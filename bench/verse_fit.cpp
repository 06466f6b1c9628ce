// The text work of a verse picture shown for the first time, apart from painting: the auto-fit
// search over verse sizes, and the layout of the reference and the formatted verse that are
// painted. No goal of its own: it splits the cost of BM_RenderAndCaptureVerse/fresh:1 into its
// parts.
//
// Run: cmake --preset bench && cmake --build --preset bench --target bench_verse_fit &&
// build/bench/bin/bench_verse_fit

#include "core/style/app_fonts.h"
#include "core/style/virtual_canvas_geometry.h"
#include "features/display_settings/models/display_settings.h"
#include "features/stage/render/auto_fit_verse_column.h"
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "support/bench_main.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

// John 3:16 (plain) and a verse with translators' words and the divine name.
const QString kPlainVerse = QStringLiteral(
    "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in "
    "him should not perish, but have everlasting life.");
const QString kMarkedVerse = QStringLiteral(
    "He that believeth on him is not condemned: but he that believeth not is condemned already, "
    "because he hath not believed in the name of the only begotten Son of God. [And] the LORD "
    "said unto Moses, Go in unto Pharaoh, and tell him, Thus saith the LORD God of the Hebrews, "
    "Let my people go, that they may serve me.");

AutoFitVerseColumn::Input columnInput(int verse, int chapter)
{
    const DisplaySettings settings;
    AutoFitVerseColumn::Input column;
    column.referenceText = QStringLiteral("John %1:16 (KJV)").arg(chapter);
    column.referenceStyle = DisplayScreen::referenceTextStyle(settings.reference, true);
    column.verseText = verse == 16 ? kPlainVerse : kMarkedVerse;
    column.verseStyle = DisplayScreen::verseTextStyle(settings.verse, true);
    column.showItalics = settings.showKjvItalics;
    return column;
}

// The search alone, for a reference never fitted before.
void BM_VerseFit(benchmark::State& state)
{
    const QRectF area = VirtualCanvasGeometry::contentRect();
    int chapter = 0;
    int trials = 0;
    for (auto _ : state) {
        const AutoFitVerseColumn column(columnInput(int(state.range(0)), ++chapter));
        const auto fit = column.fit(area.width(), area.height());
        trials = fit.trials;
        benchmark::DoNotOptimize(fit.verseSize);
    }
    state.counters["trials"] = trials;
    state.SetLabel("no goal: part of a fresh verse picture");
}
BENCHMARK(BM_VerseFit)->ArgName("verse")->Arg(16)->Arg(18)->Unit(benchmark::kMicrosecond);

// The layouts painted once the sizes are known: the reference and the formatted verse.
void BM_VersePaintLayouts(benchmark::State& state)
{
    const QRectF area = VirtualCanvasGeometry::contentRect();
    const auto in = columnInput(int(state.range(0)), 3);
    const auto fit = AutoFitVerseColumn(in).fit(area.width(), area.height());
    for (auto _ : state) {
        CanvasTextBlock reference(
            in.referenceText, in.referenceStyle.withSize(fit.referenceSize), in.referenceAlign);
        reference.layout(area.width());
        const KjvFormattedText verseText(
            in.verseText, in.verseStyle.withSize(fit.verseSize), in.verseAlign, in.showItalics);
        const CanvasTextBlock verse = verseText.layout(area.width());
        benchmark::DoNotOptimize(verse.height() + reference.height());
    }
    state.SetLabel("no goal: part of every verse picture");
}
BENCHMARK(BM_VersePaintLayouts)->ArgName("verse")->Arg(16)->Arg(18)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.makeApplication = [](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QGuiApplication>(argc, argv);
    };
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
    return runBenchmarks(argc, argv, options);
}
