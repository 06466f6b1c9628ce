// One interim transcript update reaching a transcript panel of 2,000 lines that sits beside a
// detections panel of 300 cards: the state replaced, the transcript's rows updated, the panel
// repainted (all of its visible rows, as a full repaint of the list does).
// Goal: under 4 ms, and the detections panel not rebuilt.
//
// Run: cmake --preset default -DORLINDE_BUILD_BENCH=ON && ninja -C build
//      bench_transcript_interim_update && build/bench/bench_transcript_interim_update

#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/widgets/detections_panel.h"
#include "features/transcription/widgets/live_transcript_panel.h"
#include "platform/state/provider_container.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {

// Replaces the transcription's record as the controller does on every result.
struct TranscriptionAccess : TranscriptionController {
    static void set(TranscriptionController& controller, TranscriptionState state)
    {
        (controller.*(&TranscriptionAccess::setState))(std::move(state));
    }
};

void BM_InterimUpdateToPaintedTranscript(benchmark::State& state)
{
    ProviderContainer container;
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    TranscriptionState record = controller.state();
    for (int i = 0; i < 2000; ++i) {
        record.transcriptLines.append(QStringLiteral("Line %1 of the sermon, where the preacher "
                                                     "says a few more words than fit one row.")
                                          .arg(i));
        record.transcriptLineTimes.append(QDateTime::currentDateTime());
    }
    for (int i = 0; i < 300; ++i)
        record.detections.append(Detection::fromJson(
            QJsonObject {{"book", "John"}, {"chapter", 3}, {"verse_start", 1 + i % 36},
                {"confidence", 0.9}, {"verified", true}, {"version", "KJV"},
                {"text",
                    "For God so loved the world, that he gave [his] only "
                    "begotten Son."}}));
    record.isListening = true;
    TranscriptionAccess::set(controller, record);

    QWidget window;
    window.resize(420, 1000);
    auto* column = new QVBoxLayout(&window);
    auto* transcript = new LiveTranscriptPanel(container, false);
    auto* detections = new DetectionsPanel(container, false);
    column->addWidget(transcript, 1);
    column->addWidget(detections, 1);
    window.show();
    // Laid out and painted as it stands, scroll bar shown: the loop sees updates only.
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The width the scroll bar leaves is laid out at once, not after the list's delay.
        transcript->listView()->doItemsLayout();
    }
    const int rebuildsBefore = detections->rebuildCount();
    const auto* delegate
        = qobject_cast<TranscriptLineDelegate*>(transcript->listView()->itemDelegate());
    const int layoutsBefore = delegate ? delegate->layoutCount() : 0;
    ProcessCpuPerIteration cpu(state);

    const QStringList words {"and", "God", "so", "loved", "the", "world"};
    QString partial;
    int step = 0;
    for (auto _ : state) {
        partial += (partial.isEmpty() ? QString() : QStringLiteral(" ")) + words[step % 6];
        if (++step % 40 == 0)
            partial.clear();
        record.currentPartial = partial;
        TranscriptionAccess::set(controller, record);
        QCoreApplication::sendPostedEvents();
        transcript->listView()->viewport()->repaint();
    }
    state.counters["detections_rebuilt"] = detections->rebuildCount() - rebuildsBefore;
    // Rows whose text was laid out per update: the interim row only, once per new text.
    if (delegate)
        state.counters["rows_laid_out"] = benchmark::Counter(
            delegate->layoutCount() - layoutsBefore, benchmark::Counter::kAvgIterations);
    state.SetLabel("goal: under 4 ms, detections not rebuilt");
}
BENCHMARK(BM_InterimUpdateToPaintedTranscript)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-transcript-interim-update");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
