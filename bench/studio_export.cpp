// The studio's Word and PDF documents are built off the UI loop, but the page waits for them.
// Measured on a seven-day devotional followed by 500 quotes (an "Export all" of a long
// sermon). Goal: under 1 s for each format.

#include "features/studio/services/studio_docx.h"
#include "features/studio/services/studio_outline.h"
#include "features/studio/services/studio_pdf.h"
#include "support/bench_main.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

StudioContentItem item(const QString& kind, std::optional<int> day, const QString& text,
    std::optional<QString> ref = std::nullopt)
{
    return StudioContentItem {
        kind, day ? std::optional<QString>(QStringLiteral("day")) : std::nullopt, day, text, ref};
}

QList<StudioGeneration> devotionalAndQuotes()
{
    const QString sentence = QStringLiteral(
        "Grace is not earned; it is a gift freely given, and faith receives it like an open "
        "hand receives a gift from a friend who loves us more than we can say.");
    StudioGeneration devotional {QStringLiteral("devotional"), QStringLiteral("complete"), {}};
    for (int day = 1; day <= 7; ++day) {
        devotional.items.append(item("title", day, QStringLiteral("Living by grace")));
        devotional.items.append(
            item("key_verse", day, QStringLiteral("For by grace are ye saved through faith."),
                QStringLiteral("Ephesians 2:8")));
        for (const char* kind :
            {"passage", "reflection", "reflection_question", "application", "prayer"}) {
            devotional.items.append(item(kind, day, sentence + ' ' + sentence));
        }
        devotional.items.append(item("further_reading", day, {}, QStringLiteral("Romans 5:1")));
    }
    StudioGeneration quotes {QStringLiteral("quotes"), QStringLiteral("complete"), {}};
    for (int i = 0; i < 500; ++i)
        quotes.items.append(item("quote", std::nullopt, sentence));
    return {devotional, quotes};
}

void BM_DocxOfDevotionalAndQuotes(benchmark::State& state)
{
    const auto generations = devotionalAndQuotes();
    for (auto _ : state) {
        QStringList sections;
        for (const StudioGeneration& g : generations) {
            sections.append(studio_docx::sectionForPanel(
                StudioPanel::fromSlug(g.panel).value_or(StudioPanel::quotes), g));
        }
        benchmark::DoNotOptimize(studio_docx::build(sections, QStringLiteral("Orlinde Studio")));
    }
    state.SetLabel("goal: < 1 s");
}
BENCHMARK(BM_DocxOfDevotionalAndQuotes)->Unit(benchmark::kMillisecond);

void BM_PdfOfDevotionalAndQuotes(benchmark::State& state)
{
    const auto generations = devotionalAndQuotes();
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        QList<studio_pdf::Section> sections;
        for (const StudioGeneration& g : generations) {
            const StudioPanel panel = StudioPanel::fromSlug(g.panel).value_or(StudioPanel::quotes);
            sections.append(
                {panel.label(), QStringLiteral("sunday-service"), studio_pdf::bodyFor(panel, g)});
        }
        benchmark::DoNotOptimize(studio_pdf::build(sections, QStringLiteral("Orlinde Studio")));
    }
    state.SetLabel("goal: < 1 s");
}
BENCHMARK(BM_PdfOfDevotionalAndQuotes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchOptions options;
    options.makeApplication = [](int& c, char** v) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QGuiApplication>(c, v);
    };
    return runBenchmarks(argc, argv, options);
}
