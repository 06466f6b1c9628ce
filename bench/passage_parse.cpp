// The passage parser runs on every keystroke of the search field and on every submit: each
// call should stay well under 20 µs.

#include "scripture/passage_parser.h"
#include "support/bench_main.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

// Complete inputs as submitted: digits, numbers spelled out, verse ranges, a short book name, and
// one line of verse text that holds no reference.
const QStringList& references()
{
    static const QStringList texts {
        QStringLiteral("John 3:16"),
        QStringLiteral("1 cor 13 4 to 7"),
        QStringLiteral("psalm twenty three"),
        QStringLiteral("song of solomon 2:4-7"),
        QStringLiteral("rom 8:28 \u2013 30"),
        QStringLiteral("for god so loved the world"),
        QStringLiteral("one john four eight"),
        QStringLiteral("jo 3:16"),
    };
    return texts;
}

// Mostly unfinished inputs, from a single letter up, plus a psalm number past the last psalm (150)
// and a reference with a word after it.
const QStringList& typing()
{
    static const QStringList texts {
        QStringLiteral("g"),
        QStringLiteral("ge"),
        QStringLiteral("gen 1"),
        QStringLiteral("1 co 13 4"),
        QStringLiteral("song of"),
        QStringLiteral("ps 200"),
        QStringLiteral("john 3 16 love"),
        QStringLiteral("revelation 22:21"),
    };
    return texts;
}

void BM_ParsePassage(benchmark::State& state)
{
    // Fetched before the loop, so building the list on the first call is not timed.
    const QStringList& texts = references();
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parsePassage(texts[i]));
        // Wraps from 7 back to 0, so the reported time is a mean over the eight texts and one slow
        // text can hide in it.
        i = (i + 1) % texts.size();
    }
}
BENCHMARK(BM_ParsePassage)->Unit(benchmark::kMicrosecond);

void BM_ParsePartialReference(benchmark::State& state)
{
    const QStringList& texts = typing();
    qsizetype i = 0;
    for (auto _ : state) {
        // The result is otherwise unused; this keeps the compiler from dropping the call.
        benchmark::DoNotOptimize(parsePartialReference(texts[i]));
        i = (i + 1) % texts.size();
    }
}
BENCHMARK(BM_ParsePartialReference)->Unit(benchmark::kMicrosecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
