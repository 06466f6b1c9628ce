#include "ndi_test_support.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/ndi/services/ndi_video_feeder.h"
#include "features/stage/services/capture_surface.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/fake_clock.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTimer>
#include <stdexcept>

namespace ndi_test {

// ---- FakeFeeder ----

QCoro::Task<bool> FakeFeeder::start(QString path, bool background, int dimPct,
    std::shared_ptr<void> sendInstance, std::optional<QByteArray> text)
{
    calls << QStringLiteral("start %1 background=%2 dim=%3 text=%4 instance=%5")
                 .arg(path)
                 .arg(background)
                 .arg(dimPct)
                 .arg(text ? QString::number(text->size()) : QStringLiteral("none"))
                 .arg(sendInstance ? QStringLiteral("yes") : QStringLiteral("no"));
    if (m_running)
        co_return true;
    m_running = true;
    instance = std::move(sendInstance);
    if (startDelayMs > 0) {
        auto waiting = m_clock.delay(std::chrono::milliseconds(startDelayMs));
        co_await std::move(waiting);
    }
    calls << QStringLiteral("started %1").arg(startResult);
    if (!startResult) {
        m_running = false;
        instance.reset();
    }
    co_return startResult;
}

void FakeFeeder::load(const QString& path, bool background, int dimPct)
{
    calls << QStringLiteral("load %1 background=%2 dim=%3").arg(path).arg(background).arg(dimPct);
}

void FakeFeeder::updateText(const QByteArray& rgba)
{
    calls << QStringLiteral("text %1").arg(rgba.size());
}

void FakeFeeder::setPaused(bool paused)
{
    calls << QStringLiteral("pause %1").arg(paused);
}

void FakeFeeder::setLoop(bool loop)
{
    calls << QStringLiteral("loop %1").arg(loop);
}

void FakeFeeder::seek(int positionMs, bool exact)
{
    calls << QStringLiteral("seek %1 %2").arg(positionMs).arg(exact);
}

void FakeFeeder::setMuted(bool muted)
{
    calls << QStringLiteral("mute %1").arg(muted);
}

QCoro::Task<void> FakeFeeder::stop()
{
    calls << QStringLiteral("stop");
    m_running = false;
    instance.reset();
    co_return;
}

void FakeFeeder::setCallbacks(ErrorCallback onError, PositionCallback onPosition)
{
    m_onError = std::move(onError);
    m_onPosition = std::move(onPosition);
}

void FakeFeeder::fail(const QString& message)
{
    const bool wasRunning = std::exchange(m_running, false);
    instance.reset();
    if (wasRunning && m_onError)
        m_onError(message);
}

void FakeFeeder::reportPosition(int positionMs, int durationMs, bool playing)
{
    if (m_onPosition)
        m_onPosition(positionMs, durationMs, playing);
}

// ---- capture ----

void SolidBoundary::paintCapture(QPainter& painter)
{
    painter.fillRect(QRect(QPoint(0, 0), size), color);
}

qint64 ManualCaptureScheduler::nowUs() const
{
    return m_clock.steadyMs() * 1000;
}

std::unique_ptr<RenderCaptureScheduler::Timer> ManualCaptureScheduler::start(
    int intervalMs, bool repeating, std::function<void()> fire)
{
    struct ClockBackedTimer final : Timer {
        std::unique_ptr<ClockTimer> timer;
    };
    auto handle = std::make_unique<ClockBackedTimer>();
    handle->timer = m_clock.createTimer(
        repeating ? TimerMode::repeating : TimerMode::singleShot, std::move(fire));
    handle->timer->start(std::chrono::milliseconds(intervalMs));
    return handle;
}

void ManualCaptureScheduler::afterNextFrame(std::function<void()> callback)
{
    QTimer::singleShot(0, &m_context, std::move(callback));
}

// ---- harness ----

NdiHarness::NdiHarness(bool realVideoFeeder)
    : clock(useFakeClock(container))
{
    runtime.reset();
    // Signed out, with no keyring: the display settings are built once and stay as the test
    // sets them.
    container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    AuthNotifier& auth = container.read(authNotifierProvider);
    if (!waitUntil([&] { return auth.state().initialized; }))
        throw std::runtime_error("the sign-in state did not settle");
    container.overrideWith(ndiSenderProvider, [this](Ref& ref) {
        auto sender = std::make_unique<NdiSender>(loader, ref.read(clockProvider));
        NdiSender* raw = sender.get();
        ref.onDispose([raw] { raw->dispose(); });
        return sender;
    });
    container.overrideWith(
        ndiVideoFeederProvider, [this, realVideoFeeder](Ref&) -> std::unique_ptr<NdiFeederPort> {
            if (realVideoFeeder) {
                auto made = std::make_unique<NdiVideoFeeder>(
                    clock, NdiFeederEnvironment {.ndiLoader = &loader});
                videoFeeder = made.get();
                return made;
            }
            auto made = std::make_unique<FakeFeeder>(clock);
            feeder = made.get();
            return made;
        });
    container.overrideWith(ndiErrorReporterProvider, [this](Ref&) -> NdiErrorReporter {
        return [this](const QString& code, std::exception_ptr error, const QString& context) {
            reports.append({code, describeException(error), context});
        };
    });
    container.overrideWith(renderCaptureServiceProvider, [this](Ref&) {
        return std::make_unique<RenderCaptureService>(
            std::make_unique<ManualCaptureScheduler>(clock));
    });
    m_service = &container.read(renderCaptureServiceProvider);
    m_boundaryKey = m_service->acquireSurface(QStringLiteral("ndi"));
    m_service->mountBoundary(m_boundaryKey, &boundary);
    // Counting subscriber: a capture was handled by everybody once this count moves.
    m_counter = std::make_unique<RenderCaptureSubscription>(m_service->subscribe(
        QStringLiteral("ndi"), [this](const CapturedFrame&) { ++framesSeen; }));
    notifier();
    settle();
    // Past the throttle of that first capture: a new subscriber's capture comes at once, as in
    // the program.
    clock.advance(100);
}

NdiHarness::~NdiHarness()
{
    m_outputPicture.reset();
    m_counter.reset();
    if (m_service)
        m_service->unmountBoundary(m_boundaryKey, &boundary);
}

void NdiHarness::drawOutputPicture()
{
    if (m_outputPicture)
        return;
    m_service->unmountBoundary(m_boundaryKey, &boundary);
    m_outputPicture = std::make_unique<CaptureSurface>(container);
    settle();
}

NdiNotifier& NdiHarness::notifier()
{
    return container.read(ndiNotifierProvider);
}

void NdiHarness::start()
{
    runTask(notifier().startBroadcast());
    settle();
}

void NdiHarness::stop()
{
    runTask(notifier().stopBroadcast());
    settle();
}

void NdiHarness::capture()
{
    const int before = framesSeen;
    clock.advance(100);
    m_service->markDirty(QStringLiteral("ndi"));
    if (!waitUntil([&] { return framesSeen > before; }))
        throw std::runtime_error("no capture came");
    settle();
}

void NdiHarness::advance(qint64 ms)
{
    clock.advance(ms);
    settle();
}

void NdiHarness::settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void NdiHarness::setBackgroundVideo(const QString& path, int dimPct)
{
    DisplaySettings next = container.read(displaySettingsNotifierProvider).state();
    next.bgMode = BackgroundMode::video;
    next.bgVideoPath = path;
    next.bgVideoDimPct = dimPct;
    // Never a held reference: a saved change replaces the user, which rebuilds the holder.
    container.read(displaySettingsNotifierProvider).applyRemote(next);
    settle();
}

void NdiHarness::clearBackgroundVideo()
{
    DisplaySettings next = container.read(displaySettingsNotifierProvider).state();
    next.bgMode = BackgroundMode::solid;
    container.read(displaySettingsNotifierProvider).applyRemote(next);
    settle();
}

void NdiHarness::sendLiveVideo(const QString& path)
{
    container.read(versesControllerProvider).sendVideoToLive(path);
    settle();
}

} // namespace ndi_test
