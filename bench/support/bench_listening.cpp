#include "support/bench_listening.h"

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/stt_endpoint.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"

bool startListening(benchmark::State& state, LocalServiceFixture& service,
    BenchListening& listening, bool localPassOnly)
{
    ProviderContainer& container = listening.container;
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    container.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {
            .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    const QString baseUrl = service.baseUrl();
    container.overrideWith(
        apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
    const QString sttUrl = service.localService().sttBaseUrl();
    container.overrideWith(sttBaseUrlProvider, [sttUrl](Ref&) { return sttUrl; });
    QPointer<BenchMic>* mic = &listening.mic;
    container.overrideWith(micRecorderFactoryProvider, [mic](Ref&) -> MicRecorderFactory {
        return [mic]() -> std::unique_ptr<MicRecorder> {
            auto made = std::make_unique<BenchMic>();
            *mic = made.get();
            return made;
        };
    });
    container.overrideWith(
        wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });

    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .put(QString::fromLatin1(AuthService::kTokenKey), service.token());
    AuthNotifier& auth = container.read(authNotifierProvider);
    if (!spinUntil([&] { return auth.state().initialized && auth.state().user.has_value(); })) {
        state.SkipWithError("not signed in");
        return false;
    }
    if (localPassOnly)
        container.read(scriptureDetectionEnabledProvider).set(false);
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    listening.controller = &controller;
    if (!spinUntil([&] { return controller.kjvVersionId().has_value(); }, 120000)) {
        state.SkipWithError("the King James Bible is not there");
        return false;
    }
    controller.setAutoFireMode(AutoFireMode::autoLive);
    bool started = false;
    launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
        co_await c.start();
        done = true;
    }(controller, started));
    if (!spinUntil([&] {
            return started && controller.hasOpenSocket() && listening.mic
                && listening.mic->recording;
        })) {
        state.SkipWithError("the pipeline did not open");
        return false;
    }
    return true;
}
