#include "features/transcription/providers/transcription_controller.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/app_lifecycle.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "core/services/recording_keep_active.h"
#include "core/services/wakelock_manager.h"
#include "features/auth/providers/auth_providers.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/presenter/providers/dictionary_search.h"
#include "features/transcription/data/session_repository.h"
#include "features/transcription/models/mic_selector_state.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <qcorosignal.h>

namespace {

QStringList wordsOf(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.split(whiteSpace, Qt::SkipEmptyParts);
}

// Settles once for a socket being opened: empty when it opened, else why it did not.
class OpenWaiter : public QObject {
    Q_OBJECT
public:
    OpenWaiter(QWebSocket* socket, Clock& clock, std::chrono::milliseconds timeout)
        : m_timer(clock.createTimer(TimerMode::singleShot,
            [this] { finish(QStringLiteral("the speech service did not answer in time")); }))
    {
        connect(socket, &QWebSocket::connected, this, [this] { finish(QString()); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket] { finish(socket->errorString()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            if (!socket->closeReason().isEmpty())
                finish(socket->closeReason());
            else
                finish(socket->errorString().isEmpty() ? QStringLiteral("the speech service closed")
                                                       : socket->errorString());
        });
        m_timer->start(timeout);
    }
    bool isDone() const { return m_done; }
    const QString& error() const { return m_error; }

signals:
    void done();

private:
    void finish(const QString& error)
    {
        if (m_done)
            return;
        m_done = true;
        m_error = error;
        m_timer->stop();
        emit done();
    }

    std::unique_ptr<ClockTimer> m_timer;
    bool m_done = false;
    QString m_error;
};

class SttOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

TranscriptionController::TranscriptionController(Ref& ref)
    : Notifier(ref,
        [&ref] {
            const auto& user = ref.read(authNotifierProvider).state().user;
            const std::optional<QJsonObject> document
                = user ? user->displaySettings : std::optional<QJsonObject>();
            return TranscriptionState {.detectionMode = DetectionPreference::read(document),
                .saveTranscript = SaveTranscriptPreference::read(document)};
        }())
    , m_clock(ref.read(clockProvider))
    , m_spokenDetector(m_clock)
{
    if (const auto& user = ref.read(authNotifierProvider).state().user)
        m_userId = user->id;

    // 1. The lifecycle: hidden sends what the uploads hold, shown replaces a stale socket.
    AppLifecycle& lifecycle = ref.read(appLifecycleProvider);
    m_lifecycleHidden = connect(&lifecycle, &AppLifecycle::hidden, this, [this] { onAppHidden(); });
    m_lifecycleShown = connect(&lifecycle, &AppLifecycle::shown, this, [this] {
        launch(onAppVisible(), QStringLiteral("TranscriptionController::onAppVisible"));
    });

    // 2. Disposal.
    ref.onDispose([this] { dispose(); });

    // 3. A change of microphone while listening swaps the recorder's input.
    ref.listen(micSelectorProvider,
        [this](const MicSelectorState& previous, const MicSelectorState& next) {
            if (!state().isListening)
                return;
            if (effectiveMicChoice(previous) != effectiveMicChoice(next))
                launch(swapMicDevice(), QStringLiteral("TranscriptionController::swapMicDevice"));
        });

    // 4. A spoken define waits for the first dictionary source that loads.
    ref.listen(dictionarySearchProvider,
        [this](const DictionarySearchState&) { completePendingDefine(); });

    // 5. The signed-in user's two preference members.
    ref.listen(authNotifierProvider, [this](const AuthState& auth) { followSignedInUser(auth); });

    // 6. The start-up work, right after the build.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_disposed)
                launch(startUpWork(), QStringLiteral("TranscriptionController::startUpWork"));
        },
        Qt::QueuedConnection);
}

TranscriptionController::~TranscriptionController()
{
    if (m_socket)
        m_socket->deleteLater();
}

std::optional<QString> TranscriptionController::effectiveMicChoice(
    const MicSelectorState& selector) const
{
    if (selector.useDefault)
        return QString::fromLatin1(MicSelector::kDefaultLabel);
    if (selector.selected)
        return selector.selected->label;
    return std::nullopt;
}

void TranscriptionController::followSignedInUser(const AuthState& auth)
{
    if (!auth.user)
        return;
    const AutoFireMode mode = DetectionPreference::read(auth.user->displaySettings);
    const bool save = SaveTranscriptPreference::read(auth.user->displaySettings);
    TranscriptionState::Changes changes;
    if (mode != state().detectionMode)
        changes.detectionMode = mode;
    if (save != state().saveTranscript)
        changes.saveTranscript = save;
    if (changes.detectionMode || changes.saveTranscript)
        setState(state().copyWith(changes));
}

bool TranscriptionController::hasOpenSocket() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

std::unique_ptr<MicRecorder>& TranscriptionController::recorder()
{
    if (!m_recorder)
        m_recorder = ref().read(micRecorderFactoryProvider)();
    return m_recorder;
}

void TranscriptionController::report(
    const char* code, std::exception_ptr error, const char* context)
{
    ref()
        .read(errorReportingProvider)
        .report(QLatin1String(code), error, QString::fromUtf8(context), QString());
}

void TranscriptionController::report(const char* code, const QString& error, const char* context)
{
    report(code, describedError(error), context);
}

// ---------------------------------------------------------------------------------------------
// Start-up, lifecycle, disposal

QCoro::Task<void> TranscriptionController::startUpWork()
{
    QPointer self(this);
    if (!state().permissionsReady)
        setState(state().copyWith({.permissionsReady = true}));

    co_await fetchSttKey();
    if (!self || m_disposed)
        co_return;

    std::optional<qint64> kjv;
    try {
        const BibleVersionList versions = co_await ref().read(localBibleVersionsProvider).result();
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
    m_kjvVersionId = kjv;

    launch(retryPendingEnd(), QStringLiteral("TranscriptionController::retryPendingEnd"));

    // A session this device still records was left open when the program last ended (quit,
    // crash or power cut): it is ended now, so that it never stays running on the service
    // (where a new sign-in's start would take it for another device's), and resuming below
    // starts a new one.
    if (!state().isListening && !m_starting && ref().read(sessionUsageProvider).state().sessionId) {
        co_await endSession(QStringLiteral("manual"));
        if (!self || m_disposed)
            co_return;
    }

    TranscriptionTimer& timer = ref().read(transcriptionTimerProvider);
    co_await timer.rehydrate();
    if (!self || m_disposed)
        co_return;

    if (timer.state() && !state().isListening) {
        // A transcription that was running when the program (or the user's sign-in) ended.
        bool failed = false;
        try {
            co_await start();
        } catch (...) {
            failed = true;
        }
        if (failed && self && !m_disposed)
            co_await ref().read(transcriptionTimerProvider).stop();
    }
}

void TranscriptionController::onAppHidden()
{
    if (m_disposed)
        return;
    launch(ref().read(detectMetricsBufferProvider).flushNow());
    launch(ref().read(transcriptSaveBufferProvider).flushNow());
}

QCoro::Task<void> TranscriptionController::onAppVisible()
{
    QPointer self(this);
    if (m_disposed)
        co_return;
    co_await ref().read(transcriptionTimerProvider).rehydrate();
    if (!self || m_disposed)
        co_return;
    if (state().isListening)
        co_await checkAndReconnect();
}

void TranscriptionController::dispose()
{
    m_disposed = true;
    disconnect(m_lifecycleHidden);
    disconnect(m_lifecycleShown);
    if (m_silenceTimer)
        m_silenceTimer->stop();
    m_silenceTimer.reset();
    disconnect(m_audioSubscription);
    if (m_recorder) {
        m_recorder->dispose();
        m_recorder.release()->deleteLater();
    }
    if (QWebSocket* socket = m_socket.data()) {
        m_socket.clear();
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    launch(RecordingKeepActive::instance().end());
    if (state().isListening) {
        if (WakelockManager* wakelock = ref().read(wakelockManagerProvider))
            launch(wakelock->release());
    }
}

// ---------------------------------------------------------------------------------------------
// Setters and follow mode

void TranscriptionController::cycleAutoFireMode()
{
    switch (state().detectionMode) {
    case AutoFireMode::manual:
        setAutoFireMode(AutoFireMode::hybrid);
        return;
    case AutoFireMode::hybrid:
        setAutoFireMode(AutoFireMode::autoLive);
        return;
    case AutoFireMode::autoLive:
        setAutoFireMode(AutoFireMode::manual);
        return;
    }
}

void TranscriptionController::setAutoFireMode(AutoFireMode mode)
{
    if (mode == state().detectionMode)
        return;
    setState(state().copyWith({.detectionMode = mode}));
    ref().read(displaySettingsWriterProvider).schedule();
}

void TranscriptionController::setThreshold(double threshold)
{
    setState(state().copyWith({.threshold = threshold}));
}

void TranscriptionController::setShowSourceText(bool show)
{
    setState(state().copyWith({.showSourceText = show}));
}

void TranscriptionController::dismissIdleWarning()
{
    m_lastFinalAtMs = m_clock.steadyMs();
    setIdleWarning(false);
}

void TranscriptionController::setIdleWarning(bool idle)
{
    setState(state().copyWith({.idleWarning = idle}));
}

void TranscriptionController::clearTranscript()
{
    m_lastDetectContext.clear();
    m_lastDetectWordCount = 0;
    m_totalWords = 0;
    m_lastAutoFireWordCount = -1;
    m_lastAutoFireWasLive = false;
    m_autoFireSuppression.clear();
    m_wordWindow.clear();
    m_wordConfidences.clear();
    m_partialConfidences.clear();
    m_lastSpokenRef.reset();
    m_spokenDetector.reset();
    setState(state().copyWith({.transcriptLines = QStringList(),
        .transcriptLineTimes = QList<QDateTime>(),
        .currentPartial = QString()}));
}

void TranscriptionController::clearDetections()
{
    m_lastSpokenRef.reset();
    m_spokenDetector.reset();
    setState(state().copyWith({.detections = QList<QJsonObject>()}));
}

void TranscriptionController::setSaveTranscript(bool save)
{
    if (save == state().saveTranscript)
        return;
    setState(state().copyWith({.saveTranscript = save}));
    TranscriptSaveBuffer& buffer = ref().read(transcriptSaveBufferProvider);
    if (save)
        buffer.enable();
    else
        buffer.disable();
    ref().read(displaySettingsWriterProvider).schedule();
}

void TranscriptionController::receiveRemoteDetection(const QJsonObject& detection)
{
    m_applyingRemote = true;
    const auto lower = qScopeGuard([this] { m_applyingRemote = false; });
    QList<QJsonObject> detections = state().detections;
    detections.prepend(detection);
    setState(state().copyWith({.detections = detections}));
}

void TranscriptionController::receiveRemoteTranscriptLine(const QString& text)
{
    m_applyingRemote = true;
    const auto lower = qScopeGuard([this] { m_applyingRemote = false; });
    countWords(text);
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    lines.append(text);
    times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    setState(state().copyWith({.transcriptLines = lines, .transcriptLineTimes = times}));
}

QCoro::Task<void> TranscriptionController::handleKickedFromElsewhere()
{
    QPointer self(this);
    qDebug().noquote() << "Session kicked from another device — tearing down locally";
    if (state().isListening)
        co_await stop(QStringLiteral("kicked"));
    if (!self || m_disposed)
        co_return;
    co_await ref().read(sessionUsageProvider).clearLocal(true);
}

void TranscriptionController::countWords(const QString& text, const QList<double>& confidences)
{
    const QStringList words = wordsOf(text);
    m_totalWords += int(words.size());
    m_wordWindow.append(words);
    m_wordConfidences.append(heard_words::fitted(confidences, words.size()));
    if (m_wordWindow.size() > kWordWindow) {
        m_wordWindow = m_wordWindow.mid(m_wordWindow.size() - kWordWindow);
        m_wordConfidences = m_wordConfidences.mid(m_wordConfidences.size() - kWordWindow);
    }
}

heard_words::HeardWords TranscriptionController::heardWords() const
{
    const QStringList partial = wordsOf(state().currentPartial);
    return {m_wordWindow + partial,
        m_wordConfidences + heard_words::fitted(m_partialConfidences, partial.size())};
}

// ---------------------------------------------------------------------------------------------
// The speech pipeline

QCoro::Task<std::optional<QString>> TranscriptionController::fetchSttKey()
{
    QPointer self(this);
    std::exception_ptr failure;
    std::optional<QString> key;
    QString model;
    try {
        const QJsonObject reply = co_await ref()
                                      .read(apiClientProvider)
                                      .get(QStringLiteral("/api/v1/config/stt-key"), kKeyTimeout);
        const QJsonValue keyValue = reply.value(QStringLiteral("key"));
        const QJsonValue modelValue = reply.value(QStringLiteral("model"));
        if (!keyValue.isUndefined() && !keyValue.isNull() && !keyValue.isString())
            throw std::runtime_error("the key is not text");
        if (!modelValue.isUndefined() && !modelValue.isNull() && !modelValue.isString())
            throw std::runtime_error("the model is not text");
        if (keyValue.isString())
            key = keyValue.toString();
        model = modelValue.isString() ? modelValue.toString() : QStringLiteral("nova-2");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        report("stt-006", failure, "Deepgram /config/stt-key fetch");
        m_sttKey.reset();
        co_return std::nullopt;
    }
    m_sttKey = key;
    m_model = model;
    co_return m_sttKey;
}

QCoro::Task<void> TranscriptionController::openStreamingPipeline(QString key)
{
    QPointer self(this);
    // 1. The socket, offered the key as its subprotocol pair.
    QNetworkRequest request(SttEndpoint::listenUrl(ref().read(sttBaseUrlProvider), m_model));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(SttEndpoint::subprotocols(key));
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    m_abnormalLogged = false;

    // 2. Ready, or the reason it is not.
    auto waiter = std::make_unique<OpenWaiter>(socket, m_clock, kOpenTimeout);
    socket->open(request, options);
    if (!waiter->isDone())
        co_await qCoro(waiter.get(), &OpenWaiter::done);
    if (!self)
        co_return;
    const QString openError = waiter->error();
    waiter.reset();
    if (!openError.isEmpty()) {
        if (m_socket == socket)
            m_socket.clear();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        throw SttOpenError(openError.toStdString());
    }

    // 3. Its messages, errors and end, each handler knowing its own socket.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            handleWsMessage(text);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket] { onSocketError(socket, socket->errorString()); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });

    // 4.-7. The recorder's stream into the socket.
    co_await startRecorderStream();
    if (!self)
        co_return;

    // 8. and 9. The silence clock and its check.
    m_lastFinalAtMs = m_clock.steadyMs();
    m_silenceTimer = m_clock.createTimer(TimerMode::repeating, [this] { checkSilence(); });
    m_silenceTimer->start(kSilenceCheckInterval);

    // A service that closes the stream as soon as it opens (one over its limits) may do so
    // before the handlers above were in place.
    if (m_socket == socket && socket->state() == QAbstractSocket::UnconnectedState)
        onSocketClosed(socket);
}

QCoro::Task<void> TranscriptionController::startRecorderStream()
{
    QPointer self(this);
    const MicSelectorState& selector = ref().read(micSelectorProvider).state();
    std::optional<QString> device;
    if (!selector.useDefault && selector.selected)
        device = selector.selected->id;
    MicRecorder* mic = recorder().get();
    co_await mic->start(device);
    if (!self)
        co_return;
    launch(ref().read(micSelectorProvider).refresh());
    // Each chunk goes out at once, as one frame, on whatever socket is current.
    m_audioSubscription
        = connect(mic, &MicRecorder::audioChunk, this, [this](const QByteArray& pcm) {
              if (QWebSocket* socket = m_socket.data()) {
                  socket->sendBinaryMessage(pcm);
                  socket->flush();
              }
          });
}

QCoro::Task<void> TranscriptionController::teardownStreamingPipeline()
{
    QPointer self(this);
    if (m_silenceTimer)
        m_silenceTimer->stop();
    m_silenceTimer.reset();
    disconnect(m_audioSubscription);
    if (m_recorder) {
        std::unique_ptr<MicRecorder> old = std::move(m_recorder);
        try {
            co_await old->stop();
        } catch (...) { }
        old->dispose();
        old.release()->deleteLater();
        if (!self)
            co_return;
    }
    // The socket is cleared before it closes, so its own close handler does nothing.
    if (QWebSocket* socket = m_socket.data()) {
        m_socket.clear();
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

void TranscriptionController::onSocketClosed(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    qDebug().noquote() << "WebSocket closed";
    if (socket->closeCode() == SttEndpoint::kStreamLimitCloseCode
        || socket->closeCode() == SttEndpoint::kRecogniserUnavailableCloseCode) {
        // A reconnect would be turned away the same way: the session stops and says why.
        const QString said = socket->closeReason().left(kMaxRefusalChars);
        const bool limit = socket->closeCode() == SttEndpoint::kStreamLimitCloseCode;
        setState(state().copyWith({.streamRefusal = !said.isEmpty() ? said
                : limit ? QStringLiteral("The speech service has too many streams open.")
                        : QStringLiteral("The speech recogniser could not start.")}));
        if (state().isListening)
            launch(stop(QStringLiteral("manual")), QStringLiteral("TranscriptionController::stop"));
        return;
    }
    if (state().isListening) {
        logWsAbnormal(QStringLiteral("onDone"));
        launch(checkAndReconnect(), QStringLiteral("TranscriptionController::reconnect"));
    }
}

void TranscriptionController::onSocketError(QWebSocket* socket, const QString& error)
{
    if (socket != m_socket)
        return;
    qDebug().noquote() << "WebSocket error:" << error;
    logWsAbnormal(QStringLiteral("onError"), error);
    if (state().isListening)
        launch(checkAndReconnect(), QStringLiteral("TranscriptionController::reconnect"));
}

void TranscriptionController::logWsAbnormal(const QString& reason, const QString& errorMessage)
{
    if (m_abnormalLogged)
        return;
    m_abnormalLogged = true;
    try {
        OrderedJson::Object metadata {{QStringLiteral("service"), OrderedJson("deepgram")},
            {QStringLiteral("reason"), OrderedJson(reason)}};
        if (!errorMessage.isEmpty())
            metadata.emplace_back(
                QStringLiteral("error_message"), OrderedJson(errorMessage.left(200)));
        ref()
            .read(clientEventLoggerProvider)
            .log(QStringLiteral("client_error"), std::move(metadata),
                QStringLiteral("ws_disconnect_abnormal"),
                {.sessionId = ref().read(sessionUsageProvider).state().sessionId,
                    .status = QStringLiteral("error")});
    } catch (...) {
        report("ws-008", std::current_exception(), "logWsAbnormal event emit");
    }
}

QCoro::Task<void> TranscriptionController::checkAndReconnect()
{
    QPointer self(this);
    if (m_reconnecting || !state().isListening || m_disposed)
        co_return;
    m_reconnecting = true;
    std::exception_ptr failure;
    bool noKey = false;
    try {
        co_await teardownStreamingPipeline();
        if (!self)
            co_return;
        const std::optional<QString> key = co_await fetchSttKey();
        if (!self)
            co_return;
        if (!key)
            noKey = true;
        else
            co_await openStreamingPipeline(*key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (noKey) {
        qDebug().noquote() << "Reconnect aborted: no STT key";
        co_await stop();
    } else if (failure) {
        report("stt-003", failure, "Deepgram reconnect after teardown");
        co_await stop();
    }
    if (self)
        m_reconnecting = false;
}

QCoro::Task<void> TranscriptionController::swapMicDevice()
{
    QPointer self(this);
    if (!state().isListening || !m_socket)
        co_return;
    disconnect(m_audioSubscription);
    if (m_recorder) {
        std::unique_ptr<MicRecorder> old = std::move(m_recorder);
        try {
            co_await old->stop();
        } catch (...) { }
        old->dispose();
        old.release()->deleteLater();
        if (!self)
            co_return;
    }
    std::exception_ptr failure;
    try {
        co_await startRecorderStream();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    report("stt-004", failure, "mic-swap startStream mid-session");
    if (state().isListening)
        co_await checkAndReconnect();
}

void TranscriptionController::handleWsMessage(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        report("stt-007", parseError.errorString(), "Deepgram WS payload jsonDecode");
        return;
    }
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    const QJsonValue channel = message.value(QStringLiteral("channel"));
    if (!channel.isObject())
        return;
    const QJsonValue alternatives = channel.toObject().value(QStringLiteral("alternatives"));
    if (!alternatives.isArray() || alternatives.toArray().isEmpty()
        || !alternatives.toArray().first().isObject())
        return;
    const QJsonObject alternative = alternatives.toArray().first().toObject();
    const QJsonValue transcript = alternative.value(QStringLiteral("transcript"));
    const QString words = transcript.isString() ? transcript.toString() : QString();
    const bool isFinal = message.value(QStringLiteral("is_final")) == QJsonValue(true);
    const QJsonValue start = message.value(QStringLiteral("start"));
    const QJsonValue duration = message.value(QStringLiteral("duration"));
    std::optional<double> startSecs;
    std::optional<double> endSecs;
    if (start.isDouble())
        startSecs = start.toDouble();
    if (start.isDouble() && duration.isDouble())
        endSecs = start.toDouble() + duration.toDouble();
    applyTranscriptUpdate(words, isFinal, endSecs, startSecs,
        heard_words::confidencesOf(alternative, wordsOf(words).size()));
}

void TranscriptionController::applyTranscriptUpdate(const QString& text, bool isFinal,
    std::optional<double> end, std::optional<double> start, const QList<double>& confidences)
{
    if (text.isEmpty())
        return;
    ref().read(transcriptSinkProvider).add(TranscriptChunk {text});

    if (!isFinal) {
        m_partialConfidences = confidences;
        setState(state().copyWith({.currentPartial = text}));
        const int count = m_totalWords + int(wordsOf(text).size());
        if (count - m_lastDetectWordCount < 3)
            return;
        runDetectionPass();
        return;
    }

    m_lastFinalAtMs = m_clock.steadyMs();
    if (state().idleWarning)
        setState(state().copyWith({.idleWarning = false}));
    m_partialConfidences.clear();
    if (!state().transcriptLines.isEmpty() && state().transcriptLines.last().contains(text)) {
        setState(state().copyWith({.currentPartial = QString()}));
        return;
    }
    countWords(text, confidences);
    m_finalWords = wordsOf(text);
    m_finalConfidences = heard_words::fitted(confidences, m_finalWords.size());
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    lines.append(text);
    times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    setState(state().copyWith(
        {.transcriptLines = lines, .transcriptLineTimes = times, .currentPartial = QString()}));
    ref()
        .read(transcriptSaveBufferProvider)
        .recordChunk(text, start.value_or(0), end.value_or(start.value_or(0)));
    tryCommandRegex();
    runDetectionPass();
}

// ---------------------------------------------------------------------------------------------
// Start and stop

QCoro::Task<void> TranscriptionController::start(bool forceTakeover)
{
    QPointer self(this);
    if (state().isListening || m_starting)
        co_return;
    m_starting = true;
    if (!state().streamRefusal.isEmpty())
        setState(state().copyWith({.streamRefusal = QString()}));
    const auto clearStarting = qScopeGuard([self] {
        if (self)
            self->m_starting = false;
    });
    if (!state().permissionsReady)
        setState(state().copyWith({.permissionsReady = true}));

    const std::optional<QString> key = co_await fetchSttKey();
    if (!self || m_disposed)
        co_return;
    if (!key) {
        qDebug().noquote() << "No STT API key";
        co_return;
    }

    ApiClient& api = ref().read(apiClientProvider);
    const StartedSession session
        = co_await SessionRepository(api).start(QString::fromUtf8(kDeviceLabel), forceTakeover);
    // Disposed meanwhile (sign-out): the session stays for the next controller to resume.
    if (!self || m_disposed)
        co_return;

    std::exception_ptr failure;
    try {
        co_await ref()
            .read(sessionUsageProvider)
            .hydrateFromStart(session.usage.monthlySecondsLimit, session.id, session.startedAt,
                session.usage.monthlySecondsUsed);
        if (!self)
            co_return;
        ref().read(detectMetricsBufferProvider).start(session.id);
        TranscriptSaveBuffer& saveBuffer = ref().read(transcriptSaveBufferProvider);
        saveBuffer.start(session.id);
        if (state().saveTranscript)
            saveBuffer.enable();
        if (forceTakeover)
            launch(emitSessionKick(), QStringLiteral("TranscriptionController::emitSessionKick"));
        setState(state().copyWith({.isListening = true}));
        TranscriptionTimer& timer = ref().read(transcriptionTimerProvider);
        if (!timer.state())
            launch(timer.start());
        if (WakelockManager* wakelock = ref().read(wakelockManagerProvider))
            co_await wakelock->acquire();
        if (!self)
            co_return;
        co_await RecordingKeepActive::instance().begin();
        if (!self)
            co_return;
        co_await openStreamingPipeline(*key);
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

QCoro::Task<void> TranscriptionController::stop(QString reason)
{
    QPointer self(this);
    if (!state().isListening) {
        // Nothing runs; a raised warning still goes, and the watchers hear the request.
        if (state().idleWarning)
            setIdleWarning(false);
        emit stopped(reason);
        co_return;
    }
    // The interim text becomes the last line.
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    if (!state().currentPartial.isEmpty()) {
        countWords(state().currentPartial, m_partialConfidences);
        m_partialConfidences.clear();
        lines.append(state().currentPartial);
        times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    }
    if (m_silenceTimer)
        m_silenceTimer->stop();
    m_silenceTimer.reset();
    m_lastFinalAtMs.reset();
    setState(state().copyWith({.transcriptLines = lines,
        .transcriptLineTimes = times,
        .currentPartial = QString(),
        .isListening = false,
        .idleWarning = false}));
    if (QWebSocket* socket = m_socket.data()) {
        socket->sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
        socket->flush();
    }
    co_await finishStop(reason);
    if (self)
        emit stopped(reason);
}

QCoro::Task<void> TranscriptionController::finishStop(QString reason)
{
    QPointer self(this);
    if (state().isListening || state().idleWarning || !state().currentPartial.isEmpty())
        setState(state().copyWith(
            {.currentPartial = QString(), .isListening = false, .idleWarning = false}));
    co_await teardownStreamingPipeline();
    if (!self)
        co_return;
    if (WakelockManager* wakelock = ref().read(wakelockManagerProvider)) {
        try {
            co_await wakelock->release();
        } catch (...) { }
    }
    if (!self)
        co_return;
    co_await RecordingKeepActive::instance().end();
    if (!self)
        co_return;
    launch(ref().read(transcriptionTimerProvider).stop());
    co_await ref().read(detectMetricsBufferProvider).stop();
    if (!self)
        co_return;
    co_await ref().read(transcriptSaveBufferProvider).stop();
    if (!self)
        co_return;
    launch(sendForDetection(), QStringLiteral("TranscriptionController::sendForDetection"));
    co_await endSession(reason);
}

QCoro::Task<void> TranscriptionController::endSession(QString reason)
{
    QPointer self(this);
    SessionUsageNotifier& usage = ref().read(sessionUsageProvider);
    const std::optional<QString> sessionId = usage.state().sessionId;
    if (!sessionId)
        co_return;
    std::exception_ptr failure;
    try {
        const SessionUsage ended
            = co_await SessionRepository(ref().read(apiClientProvider)).end(reason, *sessionId);
        if (!self)
            co_return;
        co_await usage.applyEndedUsage(ended.monthlySecondsLimit, ended.monthlySecondsUsed);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report("stt-001", failure, "session-end POST after retries → queued");
    co_await usage.queuePendingEnd(reason, *sessionId);
    if (self)
        co_await usage.clearLocal();
}

void TranscriptionController::checkSilence()
{
    if (!state().isListening)
        return;
    const SessionUsageState& usage = ref().read(sessionUsageProvider).state();
    if (usage.hasRunningSession() && usage.liveRemainingSeconds(m_clock.wallMs()) <= 0) {
        launch(stop(QStringLiteral("quota_exhausted")));
        return;
    }
    if (state().idleWarning || !m_lastFinalAtMs)
        return;
    if (m_clock.steadyMs() - *m_lastFinalAtMs >= kIdleAfter.count())
        setIdleWarning(true);
}

QCoro::Task<void> TranscriptionController::emitSessionKick()
{
    QPointer self(this);
    const auto& user = ref().read(authNotifierProvider).state().user;
    if (!user)
        co_return;
    const QString channel = QStringLiteral("private-user.") + user->id + QStringLiteral(".session");
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ReverbClient> client
            = co_await ref().read(realtimeClientProvider).future();
        if (!self || m_disposed)
            co_return;
        client->emitEvent(channel, QStringLiteral("client-session-kicked"), QJsonObject());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        report("stt-002", failure, "session-kick emit on private-user");
}

QCoro::Task<void> TranscriptionController::retryPendingEnd()
{
    QPointer self(this);
    SessionUsageNotifier& usage = ref().read(sessionUsageProvider);
    const std::optional<PendingSessionEnd> pending = co_await usage.readPendingEnd();
    if (!self || !pending)
        co_return;
    std::exception_ptr failure;
    try {
        const SessionUsage ended = co_await SessionRepository(ref().read(apiClientProvider))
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
        report("stt-005", failure, "pending session-end retry (will retry next launch)");
}

const NotifierProvider<TranscriptionController> transcriptionControllerProvider {
    "transcriptionControllerProvider",
    [](Ref& ref) { return std::make_unique<TranscriptionController>(ref); }};

#include "transcription_controller.moc"
