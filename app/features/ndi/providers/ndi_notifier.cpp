#include "ndi_notifier.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/log/debug_log.h"
#include "core/services/client_event_logger_provider.h"
#include "features/media/providers/video_intent_provider.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_errors.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/stage/services/capture_surface.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>

namespace {

void ndiLogLine(const QString& text)
{
    qDebug().noquote() << QLatin1String(LogArea::ndi) + text;
}

} // namespace

NdiNotifier::NdiNotifier(Ref& ref)
    : Notifier(ref, NdiState {})
    , m_clock(ref.read(clockProvider))
    , m_feeder(ref.watch(ndiVideoFeederProvider))
{
    QPointer<NdiNotifier> self(this);
    m_feeder.setCallbacks(
        [self](const QString& message) {
            if (self)
                self->feederFailed(message);
        },
        [self](int positionMs, int durationMs, bool playing) {
            if (self && self->m_onFeederPosition)
                self->m_onFeederPosition(positionMs, durationMs, playing);
        });
    ref.listen(videoIntentProvider, [this] { queueFeederSync(); });
    ref.onDispose([this] { dispose(); });
}

bool NdiNotifier::isSupported()
{
    ref().read(ndiSenderProvider);
    return true;
}

QCoro::Task<void> NdiNotifier::startBroadcast()
{
    if (state().isActive)
        co_return;
    QPointer<NdiNotifier> self(this);
    std::exception_ptr failure;
    try {
        auto starting = ref().read(ndiSenderProvider).start();
        co_await std::move(starting);
        if (!self)
            co_return;
        setState(state().copyWith({.isActive = true,
            .activeName = ref().read(ndiSenderProvider).activeName(),
            .clearError = true}));
        m_capture.cancel();
        m_capture = ref()
                        .read(renderCaptureServiceProvider)
                        .subscribe(QString::fromLatin1(CaptureSurface::kSurfaceId),
                            [this](const CapturedFrame& frame) { onCapturedFrame(frame); });
        queueFeederSync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    report(QStringLiteral("presenter-001"), failure,
        QStringLiteral("NDI startBroadcast (sender + capture subscribe)"));
    setState(state().copyWith({.isActive = false, .lastError = describeException(failure)}));
}

QCoro::Task<void> NdiNotifier::stopBroadcast()
{
    if (!state().isActive)
        co_return;
    QPointer<NdiNotifier> self(this);
    m_capture.cancel();
    setState(state().copyWith({.isActive = false}));
    // The feeder sends through the sender's instance: it has to be gone before the sender
    // lets the instance go.
    queueFeederSync();
    try {
        auto synced = feederSynced();
        co_await std::move(synced);
    } catch (...) {
        ndiLogLine(
            QStringLiteral("feeder stop failed: ") + describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    try {
        auto stopping = ref().read(ndiSenderProvider).stop();
        co_await std::move(stopping);
    } catch (...) {
        ndiLogLine(
            QStringLiteral("sender stop failed: ") + describeException(std::current_exception()));
    }
    if (self)
        setState(state().copyWith({.clearActiveName = true, .clearError = true}));
}

void NdiNotifier::onCapturedFrame(const CapturedFrame& frame)
{
    m_lastFrame = frame.rgba;
    if (m_feeder.running()) {
        // The feeder makes the stream now; the live text only matters over a background.
        if (m_feederIntent && m_feederIntent->background)
            m_feeder.updateText(frame.rgba);
        return;
    }

    const qint64 started = m_clock.steadyMs();
    try {
        ref().read(ndiSenderProvider).sendFrame(frame.rgba, frame.height, frame.width);
    } catch (...) {
        if (!state().lastError) {
            const std::exception_ptr failure = std::current_exception();
            report(QStringLiteral("presenter-002"), failure,
                QStringLiteral("NDI sendFrame FFI (first failure of session)"));
            setState(state().copyWith({.lastError = describeException(failure)}));
        }
        return;
    }
    const qint64 now = m_clock.steadyMs();
    const qint64 sendMs = now - started;

    if (!m_lastCaptureLogMs || now - *m_lastCaptureLogMs >= kCaptureLogIntervalMs) {
        m_lastCaptureLogMs = now;
        ndiLogLine(QStringLiteral("capture %1x%2 toImageSync=%3ms toByteData=%4ms sendFrame=%5ms")
                       .arg(frame.width)
                       .arg(frame.height)
                       .arg(frame.toImageSyncMs)
                       .arg(frame.toByteDataMs)
                       .arg(sendMs));
    }

    const bool slow = frame.toByteDataMs > kSlowToByteDataMs || sendMs > kSlowSendMs;
    const bool baseline
        = !slow && (!m_lastBaselineMs || now - *m_lastBaselineMs >= kBaselineIntervalMs);
    if (!slow && !baseline)
        return;
    if (baseline)
        m_lastBaselineMs = now;
    try {
        OrderedJson::Object metadata {
            {QStringLiteral("to_image_sync_ms"), frame.toImageSyncMs},
            {QStringLiteral("to_byte_data_ms"), frame.toByteDataMs},
            {QStringLiteral("send_frame_ms"), sendMs},
            {QStringLiteral("width"), frame.width},
            {QStringLiteral("height"), frame.height},
        };
        ref()
            .read(clientEventLoggerProvider)
            .log(QStringLiteral("network_signal"), std::move(metadata),
                slow ? QStringLiteral("ndi_capture_slow") : QStringLiteral("ndi_capture_baseline"),
                {.durationMs = qint64(frame.toImageSyncMs) + frame.toByteDataMs + sendMs});
    } catch (...) {
        ndiLogLine(
            QStringLiteral("telemetry log failed: ") + describeException(std::current_exception()));
    }
}

// ---- the feeder ----

void NdiNotifier::queueFeederSync()
{
    if (m_disposed)
        return;
    m_chain = SharedFuture<bool>::start(chainLink(m_chain, QPointer<NdiNotifier>(this)));
}

QCoro::Task<void> NdiNotifier::feederSynced() const
{
    const SharedFuture<bool> tail = m_chain;
    auto waiting = tail.result();
    co_await std::move(waiting);
}

QCoro::Task<bool> NdiNotifier::chainLink(SharedFuture<bool> previous, QPointer<NdiNotifier> self)
{
    // Links never fail, so the previous one only has to finish.
    auto waiting = previous.result();
    co_await std::move(waiting);
    if (!self || self->m_disposed)
        co_return true;
    try {
        auto run = self->runFeederSync();
        co_await std::move(run);
    } catch (...) {
        ndiLogLine(
            QStringLiteral("feeder sync failed: ") + describeException(std::current_exception()));
    }
    co_return true;
}

QCoro::Task<void> NdiNotifier::runFeederSync()
{
    QPointer<NdiNotifier> self(this);
    const std::optional<VideoIntent> desired
        = state().isActive ? ref().read(videoIntentProvider).state() : std::optional<VideoIntent>();

    if (!desired) {
        m_feederIntent.reset();
        if (m_feeder.running()) {
            auto stopping = m_feeder.stop();
            co_await std::move(stopping);
        }
        if (self && state().videoFeedActive)
            setState(state().copyWith({.videoFeedActive = false}));
        co_return;
    }

    if (m_feeder.running()) {
        // Any change (even of the dim alone) reloads: the feeder starts the file over.
        if (desired != m_feederIntent) {
            m_feeder.load(desired->path, desired->background, desired->dimPct);
            m_feederIntent = desired;
        }
        co_return;
    }

    std::shared_ptr<void> instance = ref().read(ndiSenderProvider).instance();
    if (!instance)
        co_return;
    m_feederIntent = desired;
    std::optional<QByteArray> text;
    if (desired->background && !m_lastFrame.isEmpty())
        text = m_lastFrame;
    auto starting = m_feeder.start(
        desired->path, desired->background, desired->dimPct, std::move(instance), std::move(text));
    const bool started = co_await std::move(starting);
    if (!self)
        co_return;
    if (!started)
        m_feederIntent.reset();
    else if (!state().videoFeedActive)
        setState(state().copyWith({.videoFeedActive = true}));
}

void NdiNotifier::feederFailed(const QString& message)
{
    // No synchronisation follows: the feeder stays off until the next change asks for it, and
    // the captured frames go to the sender again from the next capture on.
    m_feederIntent.reset();
    setState(state().copyWith({.videoFeedActive = false}));
    report(QStringLiteral("presenter-010"), std::make_exception_ptr(NdiStateError(message)),
        QStringLiteral("NDI video feeder failed; fell back to text-only NDI"));
}

void NdiNotifier::feederSetPaused(bool paused)
{
    m_feeder.setPaused(paused);
}

void NdiNotifier::feederSetLoop(bool loop)
{
    m_feeder.setLoop(loop);
}

void NdiNotifier::feederSeek(int positionMs, bool exact)
{
    m_feeder.seek(positionMs, exact);
}

void NdiNotifier::feederSetMuted(bool muted)
{
    m_feeder.setMuted(muted);
}

void NdiNotifier::setOnFeederPosition(NdiFeederPort::PositionCallback callback)
{
    m_onFeederPosition = std::move(callback);
}

void NdiNotifier::report(const QString& code, std::exception_ptr error, const QString& context)
{
    try {
        ref().read(ndiErrorReporterProvider)(code, error, context);
    } catch (...) {
        // Reporting never takes anything down with it.
        UncaughtErrors::logSwallowed("[ndi] reporting an NDI error");
    }
}

void NdiNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_capture.cancel();
    m_feeder.setCallbacks({}, {});
    launch(m_feeder.stop(), QStringLiteral("ndi"));
}

const NotifierProvider<NdiNotifier> ndiNotifierProvider {
    "ndiNotifierProvider", [](Ref& ref) { return std::make_unique<NdiNotifier>(ref); }};
