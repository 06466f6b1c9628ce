// A full transcript upload: 5,000 final lines (the buffer's cap), each with one detection,
// turned into the request body on the UI loop when the upload starts. Goal: at most 10 ms.

#include "features/transcription/services/transcript_save_buffer.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>
#include <deque>

namespace {

std::deque<TranscriptChunkPayload> fullBatch()
{
    std::deque<TranscriptChunkPayload> chunks;
    for (int i = 0; i < TranscriptSaveBuffer::kMaxChunks; ++i) {
        TranscriptChunkPayload chunk;
        chunk.clientIdx = i;
        chunk.sequenceOrder = i;
        chunk.content = QStringLiteral("and so we read in the gospel of John that God so loved "
                                       "the world line %1")
                            .arg(i);
        chunk.startTime = i * 4.25;
        chunk.endTime = i * 4.25 + 3.5;
        chunk.detections.append(TranscriptDetectionPayload {.book = QStringLiteral("John"),
            .chapter = 3,
            .verseStart = 16,
            .verseEnd = 17,
            .confidence = 0.92,
            .verified = true});
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void BM_SerialiseFullTranscriptBatch(benchmark::State& state)
{
    const std::deque<TranscriptChunkPayload> chunks = fullBatch();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray body = TranscriptSaveBuffer::batchJson(chunks);
        bytes = body.size();
        benchmark::DoNotOptimize(body.constData());
    }
    state.counters["body_kib"] = double(bytes) / 1024.0;
    state.SetLabel("goal: <= 10 ms per 5000-chunk batch");
}
BENCHMARK(BM_SerialiseFullTranscriptBatch)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
