// The operator's Down key in the signed-in shell to the next frame of the live surface that a
// capture subscriber (an output window, NDI) receives: the key filter, the verses controller's
// step, the capture surface's rebuild on the next loop turn and the capture itself.
// Goal: under 16 ms, one display refresh.
//
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bin/bench_shell_keys

#include "core/services/render_capture/render_capture_service.h"
#include "features/auth/providers/auth_providers.h"
#include "features/main/pages/main_shell.h"
#include "features/main/widgets/global_shortcuts.h"
#include "features/stage/services/capture_surface.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_live.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <QCoroTask>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

namespace {

void BM_DownInTheShellToTheNextCapturedFrame(benchmark::State& state)
{
    ProviderContainer container;
    auto owned
        = std::make_shared<std::unique_ptr<HandScheduler>>(std::make_unique<HandScheduler>());
    HandScheduler* frames = owned->get();
    container.overrideWith(renderCaptureServiceProvider,
        [owned](Ref&) { return std::make_unique<RenderCaptureService>(std::move(*owned)); });
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<John3Chapter>();
        });
    // No keyring and nobody signed in: the shell's keys and surface need neither.
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });

    MainShell shell(container);
    shell.resize(1600, 1000);
    shell.show();
    VersesController& verses = container.read(versesControllerProvider);
    runToEnd(verses.loadChapter(QStringLiteral("John"), 3));
    verses.sendToLive(16);

    int received = 0;
    RenderCaptureService& service = container.read(renderCaptureServiceProvider);
    auto subscription = service.subscribe(QString::fromLatin1(CaptureSurface::kSurfaceId),
        [&received](const CapturedFrame&) { ++received; });
    auto settle = [&] {
        for (int turn = 0; turn < 10; ++turn) {
            QCoreApplication::processEvents();
            frames->drawFrame();
        }
        frames->advanceMs(100);
    };
    settle();

    QWidget* keys = shell.shortcuts();
    bool down = true;
    for (auto _ : state) {
        const int before = received;
        QKeyEvent key(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(keys, &key);
        while (received == before) {
            QCoreApplication::processEvents();
            frames->drawFrame();
        }
        state.PauseTiming();
        down = !down;
        frames->advanceMs(100);
        state.ResumeTiming();
    }
    state.counters["frames"] = received;
    state.SetLabel("goal: under 16 ms");
}
BENCHMARK(BM_DownInTheShellToTheNextCapturedFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-shell-keys");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
