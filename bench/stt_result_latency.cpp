// A transcript result over loopback, both ends in this process: from sending the audio chunk
// that crosses a scripted offset of the speech stand-in to the transcription controller's state
// change (goal: under 5 ms).

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"
#include "support/bench_mic.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <benchmark/benchmark.h>

static void BM_ChunkToTranscriptState(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    constexpr int kResults = 2000;
    QList<service::SttScriptStep> steps;
    for (int i = 1; i <= kResults; ++i)
        steps.append(service::SttScriptStep::say(i * 100, QStringLiteral("word %1").arg(i), false));
    service->localService().stt().setScript({.connections = {steps}});

    ProviderContainer container;
    QPointer<BenchMic> mic;
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    container.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {
            .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    const QString baseUrl = service->baseUrl();
    container.overrideWith(
        apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
    const QString sttUrl = service->localService().sttBaseUrl();
    container.overrideWith(sttBaseUrlProvider, [sttUrl](Ref&) { return sttUrl; });
    container.overrideWith(micRecorderFactoryProvider, [&mic](Ref&) -> MicRecorderFactory {
        return [&mic]() -> std::unique_ptr<MicRecorder> {
            auto made = std::make_unique<BenchMic>();
            mic = made.get();
            return made;
        };
    });
    container.overrideWith(
        wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });

    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .put(QString::fromLatin1(AuthService::kTokenKey), service->token());
    AuthNotifier& auth = container.read(authNotifierProvider);
    if (!spinUntil([&] { return auth.state().initialized && auth.state().user.has_value(); })) {
        state.SkipWithError("not signed in");
        return;
    }
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    bool started = false;
    launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
        co_await c.start();
        done = true;
    }(controller, started));
    if (!spinUntil(
            [&] { return started && controller.hasOpenSocket() && mic && mic->recording; })) {
        state.SkipWithError("the pipeline did not open");
        return;
    }

    const QByteArray chunk(3200, '\0'); // 100 ms: one scripted result per chunk
    std::vector<double> latenciesMs;
    QElapsedTimer timer;
    int sent = 0;
    for (auto _ : state) {
        if (sent >= kResults) {
            state.SkipWithError("the script ran out");
            break;
        }
        const QString before = controller.state().currentPartial;
        timer.start();
        emit mic->audioChunk(chunk);
        ++sent;
        if (!spinUntil([&] { return controller.state().currentPartial != before; }, 5000)) {
            state.SkipWithError("no result");
            break;
        }
        latenciesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (!latenciesMs.empty()) {
        std::sort(latenciesMs.begin(), latenciesMs.end());
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["p95_ms"] = latenciesMs[latenciesMs.size() * 95 / 100];
    }
    state.SetLabel("goal: under 5 ms");
    container.invalidate(transcriptionControllerProvider);
}
BENCHMARK(BM_ChunkToTranscriptState)->Unit(benchmark::kMillisecond)->Iterations(500);

ORLINDE_BENCHMARK_MAIN()
