// The service's local study-material generator reads a whole sermon per request. Measured on a
// 60-minute transcript (about 9,000 words in 900 speech finals without punctuation) for every
// panel. Goal: under 100 ms per generation.

#include "service/studio/local_studio_generator.h"
#include "support/bench_main.h"

#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

QList<service::TranscriptChunk> hourOfSermon()
{
    const QStringList words = QStringLiteral(
        "grace faith love hope the church god jesus you we our and is of to in that this "
        "forgive pray week heart life word spirit lord today people world light peace joy "
        "because when they believe trust walk serve give remember every family friend")
                                  .split(' ');
    const QStringList references {QStringLiteral("turn with me to john three sixteen"),
        QStringLiteral("as Romans 8:28 tells us"),
        QStringLiteral("first corinthians thirteen verse four")};
    QList<service::TranscriptChunk> chunks;
    quint32 seed = 12345;
    for (int i = 0; i < 900; ++i) {
        QStringList sentence;
        for (int w = 0; w < 10; ++w) {
            seed = seed * 1664525u + 1013904223u;
            sentence.append(words[int((seed >> 8) % quint32(words.size()))]);
        }
        if (i % 60 == 0)
            sentence.append(references[(i / 60) % references.size()]);
        chunks.append({QStringLiteral("s:%1").arg(i), sentence.join(' '), i * 4.0, i * 4.0 + 3.8});
    }
    return chunks;
}

void BM_GenerateFromAnHour(benchmark::State& state, const char* panel)
{
    const auto chunks = hourOfSermon();
    const service::LocalStudioGenerator generator(
        [](const QString&, int, int) { return std::optional<QString>(QStringLiteral("verse")); });
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.generate(QString::fromLatin1(panel), chunks, 7));
    state.SetLabel("goal: < 100 ms");
}
BENCHMARK_CAPTURE(BM_GenerateFromAnHour, quotes, "quotes")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateFromAnHour, application, "application")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateFromAnHour, devotional, "devotional")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateFromAnHour, summary, "summary")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateFromAnHour, bible_study, "bible_study")->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
