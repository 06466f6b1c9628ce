// What the notes editor costs per keystroke on a long sermon note (about 50 KB of text in
// formatted paragraphs): the note's blocks worked out afresh and the whole document compared
// with the saved one. Goal: both together within 1 ms.

#include "features/notes/models/note_blocks.h"
#include "platform/richtext/delta_document.h"
#include "support/bench_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {

// Paragraphs of plain, bold, italic and coloured runs, one blank line apart, every fifth one
// centred, until the text passes 50 KB.
richtext::DeltaDocument sermon()
{
    std::vector<richtext::DeltaOp> ops;
    int length = 0;
    for (int paragraph = 0; length < 50 * 1024; ++paragraph) {
        const QString words = QStringLiteral(
            "and the grace of our Lord was exceeding abundant with faith and love ");
        ops.push_back({QStringLiteral("Point %1: ").arg(paragraph), {}, {{"bold", true}}});
        ops.push_back({words, {}, {}});
        ops.push_back({QStringLiteral("which is in Christ Jesus"), {}, {{"italic", true}}});
        ops.push_back({QStringLiteral(", a faithful saying"), {}, {{"color", "#fbbf24"}}});
        QJsonObject line;
        if (paragraph % 5 == 0)
            line.insert("align", "center");
        ops.push_back({QStringLiteral("\n"), {}, line});
        ops.push_back({QStringLiteral("\n"), {}, {}});
        for (int i = int(ops.size()) - 6; i < int(ops.size()); ++i)
            length += ops[std::size_t(i)].length();
    }
    return richtext::DeltaDocument(std::move(ops));
}

void BM_NoteKeystroke(benchmark::State& state)
{
    const richtext::DeltaDocument saved = sermon();
    const QJsonArray baseline = saved.toJson();
    // One letter typed near the end: the same number of operations, so the comparison walks
    // the whole document before it finds the difference.
    std::vector<richtext::DeltaOp> edited = saved.ops();
    edited[edited.size() - 5].text.append(QLatin1Char('s'));
    const richtext::DeltaDocument typed(std::move(edited));
    const QJsonArray current = typed.toJson();
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        const QString text = typed.plainText();
        benchmark::DoNotOptimize(noteBlockSpans(text, typed.length()));
        benchmark::DoNotOptimize(richtext::deltaEquals(current, baseline));
    }
    state.counters["note_bytes"] = double(saved.plainText().toUtf8().size());
}
BENCHMARK(BM_NoteKeystroke)->Unit(benchmark::kMicrosecond);

// The parts alone, to see where the time goes.
void BM_NoteBlockSpans(benchmark::State& state)
{
    const richtext::DeltaDocument document = sermon();
    const QString text = document.plainText();
    for (auto _ : state)
        benchmark::DoNotOptimize(noteBlockSpans(text, document.length()));
}
BENCHMARK(BM_NoteBlockSpans)->Unit(benchmark::kMicrosecond);

void BM_NoteDeepCompare(benchmark::State& state)
{
    const QJsonArray baseline = sermon().toJson();
    // A separate copy, so the comparison cannot stop at shared data.
    const QJsonArray current = sermon().toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(richtext::deltaEquals(current, baseline));
}
BENCHMARK(BM_NoteDeepCompare)->Unit(benchmark::kMicrosecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
