// A preacher who gives the recogniser no pause: one line of 150 or 300 words (talk with a
// reference or two and a step in it), delivered as the recogniser sends it, an interim every word
// or two (some revising words they heard before), then its final with ten other readings of the
// same audio, in auto mode. Measured: the CPU time the program's own thread spends on the line,
// from its first interim until every detection pass has ended (the thread's CPU clock, so waiting
// for the speech service or the Bible database does not count; the scripted speech service shares
// the thread and costs little of it). Goal: under 50 ms for 300 words.
//
// The service's detection pass is off (song mode's switch): in the program it runs elsewhere.

#include "core/async/async.h"
#include "features/transcription/providers/transcription_controller.h"
#include "platform/state/provider_container.h"
#include "support/bench_listening.h"
#include "support/bench_main.h"
#include "support/bench_mic.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds, sleeping between events (a busy loop would count as
// the thread's own work).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QTimer wake;
    wake.start(5);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

using Words = QList<std::pair<QString, double>>;

// The line's words: sermon talk, with a reference, a verse named again and a step among them.
QStringList lineOf(int wordCount)
{
    static const QStringList talk
        = QStringLiteral("and so church when we come to the word we see that the lord was faithful "
                         "to his people in every season even when they could not see it and he "
                         "is faithful to you today whatever you are carrying this morning")
              .split(u' ');
    static const QList<QStringList> said {
        QStringLiteral("turn with me to john chapter three verse sixteen").split(u' '),
        QStringLiteral("please read romans eight twenty eight").split(u' '),
        QStringLiteral("and the next verse").split(u' '),
        QStringLiteral("first john four nineteen").split(u' ')};
    QStringList words;
    qsizetype t = 0;
    int s = 0;
    while (words.size() < wordCount) {
        for (int k = 0; k < 20 && words.size() < wordCount; ++k)
            words.append(talk[t++ % talk.size()]);
        if (words.size() + said[s % said.size()].size() <= wordCount)
            words += said[s++ % said.size()];
    }
    return words;
}

// How the recogniser heard word `i` at first, where an interim took it for another.
QString firstHeard(const QString& word, qsizetype i)
{
    if (word == u"thirty" || word == u"sixteen")
        return word == u"sixteen" ? QStringLiteral("sixty") : QStringLiteral("thirteen");
    if (i % 17 == 5)
        return word + QStringLiteral("s");
    return word;
}

QList<service::SttScriptStep> stepsFor(const QStringList& words)
{
    QList<service::SttScriptStep> steps;
    qint64 at = 100;
    // One or two words more per interim; an interim now and then still has a word wrong that a
    // later one corrects.
    for (qsizetype heard = 1; heard < words.size(); heard += 1 + heard % 2) {
        Words interim;
        for (qsizetype i = 0; i < heard; ++i)
            interim.append({i + 3 >= heard ? firstHeard(words[i], i) : words[i], 0.0});
        steps.append(service::SttScriptStep::sayWords(at, interim, false));
        at += 100;
    }
    Words final;
    for (qsizetype i = 0; i < words.size(); ++i)
        final.append({words[i], i % 11 == 3 ? 0.72 : 0.95});
    QList<std::pair<QString, double>> readings;
    for (int r = 0; r < 10; ++r) {
        QStringList other = words;
        // Each differs in a place or two: a number, a filler, a word.
        for (qsizetype i = r; i < other.size(); i += 37 + r) {
            if (other[i] == u"sixteen")
                other[i] = QStringLiteral("sixty");
            else if (other[i] == u"eight")
                other[i] = QStringLiteral("a eight");
            else
                other[i] = other[i] + (r % 2 ? QStringLiteral(" the") : QString());
        }
        readings.append({other.join(u' '), 0.5 - r * 0.04});
    }
    steps.append(service::SttScriptStep::sayWords(at, final, true).orElseWeighed(readings));
    return steps;
}

void BM_LongLineWithInterimsAndReadings(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    const QStringList words = lineOf(int(state.range(0)));
    const QList<service::SttScriptStep> steps = stepsFor(words);
    service->localService().stt().setScript({.connections = {steps}});

    BenchListening listening;
    if (!startListening(state, *service, listening, true))
        return;
    ProviderContainer& container = listening.container;
    TranscriptionController& controller = *listening.controller;
    QPointer<BenchMic>& mic = listening.mic;

    const QByteArray chunk(3200, '\0'); // 100 ms of audio: one scripted result each
    double cpuMs = 0;
    double wallMs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMs();
        bool arrived = true;
        for (qsizetype i = 0; i < steps.size() && arrived; ++i) {
            const qsizetype lines = controller.state().transcriptLines.size();
            const QString partial = controller.state().currentPartial;
            emit mic->audioChunk(chunk);
            arrived = waitUntil([&] {
                return controller.state().transcriptLines.size() != lines
                    || controller.state().currentPartial != partial;
            });
        }
        arrived = arrived && waitUntil([&] {
            return controller.inFlightDetections() == 0
                && controller.localDetectionsInFlight() == 0;
        });
        cpuMs += threadCpuMs() - cpuStart;
        wallMs += double(wall.nsecsElapsed()) / 1e6;
        if (!arrived) {
            state.SkipWithError("a result of the line did not arrive");
            break;
        }
    }
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["main_thread_cpu_ms"] = cpuMs / iterations;
    state.counters["wall_ms"] = wallMs / iterations;
    state.counters["interims"] = double(steps.size() - 1);
    state.SetLabel("goal: under 50 ms of the program's thread for 300 words");
    container.invalidate(transcriptionControllerProvider);
}
// A 300-word line took many seconds of the thread: one pass is the figure.
BENCHMARK(BM_LongLineWithInterimsAndReadings)
    ->Arg(150)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

ORLINDE_BENCHMARK_MAIN()
