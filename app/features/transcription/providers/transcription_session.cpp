#include "features/transcription/providers/transcription_session.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/log/debug_log.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "core/services/recording_keep_active.h"
#include "core/services/wakelock_manager.h"
#include "features/auth/providers/auth_providers.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/transcription/data/session_repository.h"
#include "features/transcription/providers/detection_pipeline.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/speech_stream.h"
#include "features/transcription/providers/transcription_host.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>
#include <QScopeGuard>
#include <qcorosignal.h>
#include <utility>

StopInProgress::StopInProgress(QObject* parent)
    : QObject(parent)
{ }

TranscriptionSession::TranscriptionSession(Ref& ref, TranscriptionHost& host, SpeechStream& stream,
    DetectionPipeline& detection, QObject* parent)
    : QObject(parent)
    , m_ref(ref)
    , m_host(host)
    , m_stream(stream)
    , m_detection(detection)
    , m_clock(ref.read(clockProvider))
{
    // A session whose last lines waited for the service is ended once they are in.
    connect(&ref.read(transcriptSaveBufferProvider), &TranscriptSaveBuffer::sessionSaved, this,
        [this](const QString&) {
            if (!m_disposed)
                launch(retryPendingEnd(), QStringLiteral("TranscriptionSession::retryPendingEnd"));
        });
}

void TranscriptionSession::dispose()
{
    m_disposed = true;
    launch(RecordingKeepActive::instance().end());
    for (WakelockManager* held : std::exchange(m_heldWakelocks, {}))
        launch(held->release());
}

QCoro::Task<void> TranscriptionSession::startUpWork()
{
    QPointer self(this);
    if (!m_host.record().permissionsReady)
        m_host.setRecord(m_host.record().copyWith({.permissionsReady = true}));
    // Lines an earlier run could not save go out first, each to its own session.
    m_ref.read(transcriptSaveBufferProvider).resume();

    co_await m_stream.fetchKey();
    if (!self || m_disposed)
        co_return;

    std::optional<qint64> kjv;
    try {
        const BibleVersionList versions = co_await m_ref.read(localBibleVersionsProvider).result();
        for (const BibleVersion& version : versions) {
            if (version.abbreviation == QLatin1String("KJV")
                && version.source == BibleVersionSource::bundled) {
                kjv = version.id;
                break;
            }
        }
    } catch (...) {
        kjv.reset();
    }
    if (!self || m_disposed)
        co_return;
    m_detection.setKjvVersionId(kjv);

    launch(retryPendingEnd(), QStringLiteral("TranscriptionSession::retryPendingEnd"));

    // A session this device still records was left open when the program last ended (quit,
    // crash or power cut): it is ended now, so that it never stays running on the service
    // (where a new sign-in's start would take it for another device's), and resuming below
    // starts a new one.
    if (!m_host.record().isListening && !m_starting
        && m_ref.read(sessionUsageProvider).state().sessionId) {
        co_await endSession(QStringLiteral("manual"));
        if (!self || m_disposed)
            co_return;
    }

    TranscriptionTimer& timer = m_ref.read(transcriptionTimerProvider);
    co_await timer.rehydrate();
    if (!self || m_disposed)
        co_return;

    if (timer.state() && !m_host.record().isListening) {
        // A transcription that was running when the program (or the user's sign-in) ended.
        bool failed = false;
        try {
            co_await start(false);
        } catch (...) {
            failed = true;
        }
        if (failed && self && !m_disposed)
            co_await m_ref.read(transcriptionTimerProvider).stop();
    }
}

void TranscriptionSession::onAppHidden()
{
    if (m_disposed)
        return;
    launch(m_ref.read(detectMetricsBufferProvider).flushNow());
    launch(m_ref.read(transcriptSaveBufferProvider).flushNow());
}

QCoro::Task<void> TranscriptionSession::onAppVisible()
{
    QPointer self(this);
    if (m_disposed)
        co_return;
    co_await m_ref.read(transcriptionTimerProvider).rehydrate();
    if (!self || m_disposed)
        co_return;
    if (m_host.record().isListening)
        co_await m_stream.reconnect();
}

QCoro::Task<void> TranscriptionSession::handleKickedFromElsewhere()
{
    QPointer self(this);
    qDebug().noquote() << "Session kicked from another device — tearing down locally";
    if (m_host.record().isListening)
        co_await stop(QStringLiteral("kicked"));
    if (!self || m_disposed)
        co_return;
    co_await m_ref.read(sessionUsageProvider).clearLocal(true);
}

QCoro::Task<void> TranscriptionSession::start(bool forceTakeover)
{
    QPointer self(this);
    // A start while a stop finishes waits for it: the stop still reads the old session's last
    // words and ends it on the service.
    while (QPointer<StopInProgress> running = m_stopping) {
        co_await qCoro(running.data(), &StopInProgress::finished);
        if (!self || m_disposed)
            co_return;
    }
    if (m_host.record().isListening || m_starting)
        co_return;
    m_starting = true;
    if (!m_host.record().streamRefusal.isEmpty())
        m_host.setRecord(m_host.record().copyWith({.streamRefusal = QString()}));
    const auto clearStarting = qScopeGuard([self] {
        if (self)
            self->m_starting = false;
    });
    if (!m_host.record().permissionsReady)
        m_host.setRecord(m_host.record().copyWith({.permissionsReady = true}));
    // The preacher may speak as soon as Start is pressed: the microphone runs from now on, and
    // what it hears while the key, the session and the socket are still coming goes out first.
    // A start that gives up before the socket takes it drops it.
    co_await m_stream.captureAhead();
    if (!self || m_disposed)
        co_return;
    const auto dropCaptureAhead = qScopeGuard([self] {
        if (self)
            self->m_stream.dropCaptureAhead();
    });

    const std::optional<QString> key = co_await m_stream.fetchKey();
    if (!self || m_disposed)
        co_return;
    if (!key) {
        qDebug().noquote() << "No STT API key";
        co_return;
    }

    ApiClient& api = m_ref.read(apiClientProvider);
    const StartedSession session = co_await SessionRepository(api).start(
        QString::fromUtf8(TranscriptionSession::kDeviceLabel), forceTakeover);
    // Disposed meanwhile (sign-out): the session stays for the next controller to resume.
    if (!self || m_disposed)
        co_return;

    std::exception_ptr failure;
    try {
        co_await m_ref.read(sessionUsageProvider)
            .hydrateFromStart(session.usage.monthlySecondsLimit, session.id, session.startedAt,
                session.usage.monthlySecondsUsed);
        if (!self)
            co_return;
        m_ref.read(detectMetricsBufferProvider).start(session.id);
        TranscriptSaveBuffer& saveBuffer = m_ref.read(transcriptSaveBufferProvider);
        saveBuffer.start(session.id);
        if (m_host.record().saveTranscript)
            saveBuffer.enable();
        if (forceTakeover)
            launch(emitSessionKick(), QStringLiteral("TranscriptionSession::emitSessionKick"));
        m_detection.startSession();
        m_host.setRecord(m_host.record().copyWith({.isListening = true}));
        TranscriptionTimer& timer = m_ref.read(transcriptionTimerProvider);
        if (!timer.state())
            launch(timer.start());
        if (WakelockManager* wakelock = m_ref.read(wakelockManagerProvider)) {
            // Held from the call on: the count rises before the desktop answers.
            m_heldWakelocks.append(wakelock);
            co_await wakelock->acquire();
        }
        if (!self)
            co_return;
        co_await RecordingKeepActive::instance().begin();
        if (!self)
            co_return;
        co_await m_stream.open(*key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    // The service opened a session that will never run: end it now rather than meter it
    // until someone presses Stop.
    co_await finishStop(QStringLiteral("manual"));
    std::rethrow_exception(failure);
}

QCoro::Task<void> TranscriptionSession::stop(QString reason)
{
    QPointer self(this);
    // A second stop while one runs waits for it and adds nothing.
    if (QPointer<StopInProgress> running = m_stopping) {
        co_await qCoro(running.data(), &StopInProgress::finished);
        co_return;
    }
    if (!m_host.record().isListening) {
        // Nothing runs; a raised warning still goes, and the watchers hear the request.
        if (m_host.record().idleWarning)
            m_host.setRecord(m_host.record().copyWith({.idleWarning = false}));
        m_host.sessionStopped(reason);
        co_return;
    }
    QPointer<StopInProgress> stopping = new StopInProgress(this);
    m_stopping = stopping;
    const auto done = qScopeGuard([self, stopping] {
        if (self && self->m_stopping == stopping)
            self->m_stopping.clear();
        if (stopping) {
            emit stopping->finished();
            stopping->deleteLater();
        }
    });
    m_stream.stopSilenceWatch();
    m_host.setRecord(
        m_host.record().copyWith({.isListening = false, .isStopping = true, .idleWarning = false}));
    // The last words were still being spoken when Stop was pressed: the recorder's last audio,
    // CloseStream, and the service's final for them, which is read, detected and saved like any
    // other (waited for a bounded time).
    co_await m_stream.finishStream();
    if (!self)
        co_return;
    // No final came for what is still interim: it is the last line as it stands.
    m_host.closeInterim();
    co_await finishStop(reason);
    if (self)
        m_host.sessionStopped(reason);
}

QCoro::Task<void> TranscriptionSession::finishStop(QString reason)
{
    QPointer self(this);
    if (m_host.record().isListening || m_host.record().idleWarning
        || !m_host.record().currentPartial.isEmpty() || m_host.record().reconnecting)
        m_host.setRecord(m_host.record().copyWith({.currentPartial = QString(),
            .isListening = false,
            .idleWarning = false,
            .reconnecting = false}));
    co_await m_stream.teardown();
    if (!self)
        co_return;
    if (!m_heldWakelocks.isEmpty()) {
        WakelockManager* held = m_heldWakelocks.takeLast();
        try {
            co_await held->release();
        } catch (...) {
            qDebug().noquote() << "Wakelock release failed:"
                               << describeException(std::current_exception());
        }
    }
    if (!self)
        co_return;
    co_await RecordingKeepActive::instance().end();
    if (!self)
        co_return;
    launch(m_ref.read(transcriptionTimerProvider).stop());
    if (m_host.record().isStopping)
        m_host.setRecord(m_host.record().copyWith({.isStopping = false}));
    co_await m_ref.read(detectMetricsBufferProvider).stop();
    if (!self)
        co_return;
    co_await m_ref.read(transcriptSaveBufferProvider).stop();
    if (!self)
        co_return;
    launch(
        m_detection.sendForDetection(), QStringLiteral("TranscriptionSession::sendForDetection"));
    co_await endSession(reason);
}

QCoro::Task<void> TranscriptionSession::endSession(QString reason)
{
    QPointer self(this);
    SessionUsageNotifier& usage = m_ref.read(sessionUsageProvider);
    const std::optional<QString> sessionId = usage.state().sessionId;
    if (!sessionId)
        co_return;
    if (m_ref.read(transcriptSaveBufferProvider).hasUnsent(*sessionId)) {
        // Its last lines wait for the service: the session ends once they are in.
        qDebug().noquote() << QStringLiteral("%1%2 lines wait for the service; session %3 ends "
                                             "once they are saved")
                                  .arg(QLatin1String(LogArea::transcriptSave))
                                  .arg(m_ref.read(transcriptSaveBufferProvider).unsentCount())
                                  .arg(*sessionId);
        co_await usage.queuePendingEnd(reason, *sessionId);
        if (self)
            co_await usage.clearLocal();
        co_return;
    }
    std::exception_ptr failure;
    try {
        const SessionUsage ended
            = co_await SessionRepository(m_ref.read(apiClientProvider)).end(reason, *sessionId);
        if (!self)
            co_return;
        co_await usage.applyEndedUsage(ended.monthlySecondsLimit, ended.monthlySecondsUsed);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    reportTranscriptionError(m_ref, "stt-001", failure, "session-end POST after retries → queued");
    co_await usage.queuePendingEnd(reason, *sessionId);
    if (self)
        co_await usage.clearLocal();
}

void TranscriptionSession::checkSilence()
{
    if (!m_host.record().isListening)
        return;
    const SessionUsageState& usage = m_ref.read(sessionUsageProvider).state();
    if (usage.hasRunningSession() && usage.liveRemainingSeconds(m_clock.wallMs()) <= 0) {
        launch(stop(QStringLiteral("quota_exhausted")));
        return;
    }
    if (m_host.record().idleWarning)
        return;
    if (m_stream.silentFor(TranscriptionSession::kIdleAfter))
        m_host.setRecord(m_host.record().copyWith({.idleWarning = true}));
}

QCoro::Task<void> TranscriptionSession::emitSessionKick()
{
    QPointer self(this);
    const auto& user = m_ref.read(authNotifierProvider).state().user;
    if (!user)
        co_return;
    const QString channel = QStringLiteral("private-user.") + user->id + QStringLiteral(".session");
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ReverbClient> client
            = co_await m_ref.read(realtimeClientProvider).future();
        if (!self || m_disposed)
            co_return;
        client->emitEvent(channel, QStringLiteral("client-session-kicked"), QJsonObject());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        reportTranscriptionError(m_ref, "stt-002", failure, "session-kick emit on private-user");
}

QCoro::Task<void> TranscriptionSession::retryPendingEnd()
{
    QPointer self(this);
    SessionUsageNotifier& usage = m_ref.read(sessionUsageProvider);
    const std::optional<PendingSessionEnd> pending = co_await usage.readPendingEnd();
    if (!self || !pending || m_retryingEnd)
        co_return;
    // Its lines first: the end follows them when they are in.
    if (m_ref.read(transcriptSaveBufferProvider).hasUnsent(pending->id))
        co_return;
    m_retryingEnd = true;
    const auto retried = qScopeGuard([self] {
        if (self)
            self->m_retryingEnd = false;
    });
    std::exception_ptr failure;
    try {
        const SessionUsage ended = co_await SessionRepository(m_ref.read(apiClientProvider))
                                       .end(pending->reason, pending->id);
        if (!self)
            co_return;
        co_await usage.applyEndedUsage(ended.monthlySecondsLimit, ended.monthlySecondsUsed);
        if (!self)
            co_return;
        co_await usage.clearPendingEnd();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        reportTranscriptionError(
            m_ref, "stt-005", failure, "pending session-end retry (will retry next launch)");
}
