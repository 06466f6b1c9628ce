// A final transcript line naming a verse, to that verse live in auto mode, on the local path
// only (the rule-based detector, the look-up in the built-in King James Bible on the database
// worker and the staging): from sending the audio chunk that crosses the line's scripted offset
// to the live verse changing (goal: 50 ms or less).

#include "core/async/async.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "support/bench_listening.h"
#include "support/bench_main.h"
#include "support/bench_mic.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <benchmark/benchmark.h>

static void BM_FinalLineToLiveVerse(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    // A different verse on every line, so each one is detected and sent live anew.
    struct Verse {
        int chapter;
        int verse;
    };
    QList<Verse> verses;
    QList<service::SttScriptStep> steps;
    for (int chapter = 1; chapter <= 20; ++chapter) {
        for (int verse = 1; verse <= 10; ++verse) {
            verses.append({chapter, verse});
            steps.append(service::SttScriptStep::say(int(verses.size()) * 100,
                QStringLiteral("we read john %1 %2 today").arg(chapter).arg(verse), true));
        }
    }
    service->localService().stt().setScript({.connections = {steps}});

    BenchListening listening;
    if (!startListening(state, *service, listening, true))
        return;
    ProviderContainer& container = listening.container;
    QPointer<BenchMic>& mic = listening.mic;
    VersesController& staging = container.read(versesControllerProvider);

    const QByteArray chunk(3200, '\0'); // 100 ms: one scripted line per chunk
    std::vector<double> latenciesMs;
    QElapsedTimer timer;
    qsizetype sent = 0;
    for (auto _ : state) {
        if (sent >= verses.size()) {
            state.SkipWithError("the script ran out");
            break;
        }
        const Verse wanted = verses[sent++];
        const auto arrived = [&] {
            const auto& live = staging.liveVerse();
            return live && live->chapter == wanted.chapter && live->verse == wanted.verse;
        };
        timer.start();
        emit mic->audioChunk(chunk);
        if (!spinUntil(arrived, 5000)) {
            const auto& live = staging.liveVerse();
            const QByteArray message = QStringLiteral("John %1:%2 did not go live (live: %3)")
                                           .arg(wanted.chapter)
                                           .arg(wanted.verse)
                                           .arg(live ? live->displayRef() : QStringLiteral("none"))
                                           .toUtf8();
            state.SkipWithError(message.constData());
            break;
        }
        latenciesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Let the chapter load the live verse started finish before the next line.
        spinUntil([&] { return staging.state().loadedChapter == wanted.chapter; }, 5000);
    }
    if (!latenciesMs.empty()) {
        std::sort(latenciesMs.begin(), latenciesMs.end());
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["p95_ms"] = latenciesMs[latenciesMs.size() * 95 / 100];
    }
    state.SetLabel("goal: 50 ms or less");
    container.invalidate(transcriptionControllerProvider);
}
BENCHMARK(BM_FinalLineToLiveVerse)->Unit(benchmark::kMillisecond)->Iterations(150);

ORLINDE_BENCHMARK_MAIN()
