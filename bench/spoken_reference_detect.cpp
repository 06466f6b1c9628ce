// The reference detector reads the transcript window on every final and interim result. The
// controller passes at most 15 words; measured here on the full 25-word window. Goal: at most
// 100 µs per call.

#include "scripture/spoken_reference_detector.h"
#include "support/bench_main.h"

#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

QStringList window(const char* text)
{
    const QStringList words = QString::fromUtf8(text).split(QLatin1Char(' '));
    return words.mid(0, 25);
}

void BM_DetectOnTwentyFiveWords(benchmark::State& state)
{
    const QList<QStringList> windows {
        window("and so church this morning I want you to turn with me to the book of first "
               "corinthians chapter thirteen verse four through seven please"),
        window("for god so loved the world that he gave his only begotten son that whosoever "
               "believeth in him should not perish but have everlasting life amen"),
        window("we were talking last week about john three sixteen and how it leads into the "
               "next verses where jesus says he came not to condemn"),
        window("now look at chapter four verse two it says that the same was in the beginning "
               "with god and all things were made by him alright"),
        window("psalms one hundred nineteen verse one hundred five thy word is a lamp unto my "
               "feet and a light unto my path that is what we read"),
    };
    SpokenReferenceDetector detector;
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.detect(windows[i]));
        i = (i + 1) % windows.size();
    }
    state.SetLabel("goal: <= 100 us per call");
}
BENCHMARK(BM_DetectOnTwentyFiveWords)->Unit(benchmark::kMicrosecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
