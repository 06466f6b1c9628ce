// Pages of a long Strong's entry on the 1920 × 1080 canvas: every page count paginates the whole
// entry again (cutting, measuring each line at its drawn size, packing), as the capture surface
// and the arrow keys ask for it on every change.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
// build/bench/bin/bench_lexicon_page_count

#include "core/style/app_fonts.h"
#include "features/stage/render/strongs_entry_view.h"
#include "support/bench_main.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

StrongsEntry longEntry()
{
    StrongsEntry entry;
    entry.id = QStringLiteral("G2316");
    entry.lemma = QStringLiteral("θεός");
    entry.transliteration = QStringLiteral("theós");
    entry.pronunciation = QStringLiteral("theh'-os");
    entry.partsOfSpeech = QStringLiteral("Noun, Masculine");
    entry.definition = QStringLiteral(
        "of uncertain affinity; a deity, especially (with 2316) the supreme Divinity; "
        "figuratively, a magistrate; by Hebraism, very, exceeding, godly, godward");
    QString html = QStringLiteral("<ol>");
    for (int i = 0; i < 24; ++i) {
        html
            += QStringLiteral("<li>a general name of deities or divinities, as used by the Greeks, "
                              "sense %1<ol><li>the sole divine being, the one true God, whose "
                              "presence is everywhere</li><li>spoken of the only and true God, "
                              "of Christ and of the Holy Spirit</li></ol></li>")
                   .arg(i + 1);
    }
    entry.extendedDefinitionHtml = html + QStringLiteral("</ol>");
    entry.kjvUsage
        = QStringLiteral("God (1320x), god (13x), godly (3x), God-ward (with 4214) (2x), "
                         "miscellaneous translations (5x)");
    entry.usageTotalCount = 1343;
    return entry;
}

void BM_StrongsPageCount(benchmark::State& state)
{
    const StrongsEntry entry = longEntry();
    int pages = 0;
    for (auto _ : state) {
        pages = StrongsEntryView::pageCount(entry, CanvasTextContext {});
        benchmark::DoNotOptimize(pages);
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_StrongsPageCount)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchOptions options;
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QGuiApplication>(count, values);
    };
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
    return runBenchmarks(argc, argv, options);
}
