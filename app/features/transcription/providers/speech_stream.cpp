#include "features/transcription/providers/speech_stream.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "features/transcription/models/heard_words.h"
#include "features/transcription/models/mic_selector_state.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_host.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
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

// A wait on the clock that settles once: when its time is up, or earlier when finished (a
// reconnect's pause before its next try, ended early when the session stops).
class OnceWait : public QObject {
    Q_OBJECT
public:
    OnceWait(Clock& clock, std::chrono::milliseconds span)
        : m_timer(clock.createTimer(TimerMode::singleShot, [this] { finish(); }))
    {
        m_timer->start(span);
    }
    bool isDone() const { return m_done; }
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer->stop();
        emit done();
    }

signals:
    void done();

private:
    std::unique_ptr<ClockTimer> m_timer;
    bool m_done = false;
};

// Settles once for a stream told CloseStream: the service said its last (the Metadata frame)
// or closed it, the socket dropped, or the wait ran out.
class CloseWaiter : public OnceWait {
    Q_OBJECT
public:
    CloseWaiter(QWebSocket* socket, Clock& clock, std::chrono::milliseconds timeout)
        : OnceWait(clock, timeout)
    {
        connect(socket, &QWebSocket::disconnected, this, &CloseWaiter::finish);
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &CloseWaiter::finish);
        connect(socket, &QObject::destroyed, this, &CloseWaiter::finish);
    }
};

// A failure that passes when the service is back: no answer, or one saying it is not ready.
bool isPassing(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransportException&) {
        return true;
    } catch (const ApiException& refusal) {
        return refusal.statusCode >= 500 || refusal.statusCode == 408 || refusal.statusCode == 429;
    } catch (...) {
        return false;
    }
}

class SttOpenError : public std::runtime_error {
public:
    SttOpenError(const QString& reason, bool refused)
        : std::runtime_error(reason.toStdString())
        , refused(refused)
    { }
    // The speech service answered and turned the stream away: trying again meets the same.
    bool refused;
};

// Whether a socket that did not open was answered with a refusal (an HTTP status on the
// upgrade, other than one that passes) rather than not answered at all.
bool refusedOpen(const QString& error)
{
    static const QRegularExpression status(
        QStringLiteral("http status code: (\\d+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(error);
    if (!match.hasMatch())
        return false;
    const int code = match.captured(1).toInt();
    return code < 500 && code != 408 && code != 429;
}

} // namespace

SpeechStream::SpeechStream(Ref& ref, TranscriptionHost& host, QObject* parent)
    : QObject(parent)
    , m_ref(ref)
    , m_host(host)
    , m_clock(ref.read(clockProvider))
{ }

SpeechStream::~SpeechStream()
{
    closeWaitOver();
    if (m_socket)
        m_socket->deleteLater();
}

std::optional<QString> SpeechStream::micChoice(const MicSelectorState& selector)
{
    if (selector.useDefault)
        return QString::fromLatin1(MicSelector::kDefaultLabel);
    if (selector.selected)
        return selector.selected->label;
    return std::nullopt;
}

bool SpeechStream::hasOpenSocket() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

std::unique_ptr<MicRecorder>& SpeechStream::recorder()
{
    if (!m_recorder)
        m_recorder = m_ref.read(micRecorderFactoryProvider)();
    return m_recorder;
}

void SpeechStream::markHeard()
{
    m_lastFinalAtMs = m_clock.steadyMs();
}

void SpeechStream::stopSilenceTimer()
{
    if (m_silenceTimer)
        m_silenceTimer->stop();
    m_silenceTimer.reset();
}

void SpeechStream::stopSilenceWatch()
{
    stopSilenceTimer();
    m_lastFinalAtMs.reset();
}

bool SpeechStream::silentFor(std::chrono::milliseconds span) const
{
    return m_lastFinalAtMs && m_clock.steadyMs() - *m_lastFinalAtMs >= span.count();
}

void SpeechStream::closeWaitOver()
{
    if (auto* waiter = qobject_cast<CloseWaiter*>(m_closeWait.data()))
        waiter->finish();
}

void SpeechStream::dispose()
{
    m_disposed = true;
    closeWaitOver();
    endReconnectPause();
    stopSilenceTimer();
    disconnect(m_audioSubscription);
    m_holdingAudio = false;
    m_heldAudio.clear();
    m_heldAudioBytes = 0;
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
}

QCoro::Task<SpeechStream::KeyReply> SpeechStream::requestKey()
{
    KeyReply reply;
    try {
        const QJsonObject json
            = co_await m_ref.read(apiClientProvider)
                  .get(QStringLiteral("/api/v1/config/stt-key"), SpeechStream::kKeyTimeout);
        const QJsonValue keyValue = json.value(QStringLiteral("key"));
        const QJsonValue modelValue = json.value(QStringLiteral("model"));
        if (!keyValue.isUndefined() && !keyValue.isNull() && !keyValue.isString())
            throw std::runtime_error("the key is not text");
        if (!modelValue.isUndefined() && !modelValue.isNull() && !modelValue.isString())
            throw std::runtime_error("the model is not text");
        if (keyValue.isString())
            reply.key = keyValue.toString();
        reply.model = modelValue.isString() ? modelValue.toString() : QStringLiteral("nova-2");
    } catch (...) {
        reply.failure = std::current_exception();
        reply.key.reset();
    }
    co_return reply;
}

QCoro::Task<std::optional<QString>> SpeechStream::fetchKey()
{
    QPointer self(this);
    const KeyReply reply = co_await requestKey();
    if (!self)
        co_return std::nullopt;
    if (reply.failure) {
        reportTranscriptionError(m_ref, "stt-006", reply.failure, "Deepgram /config/stt-key fetch");
        m_sttKey.reset();
        co_return std::nullopt;
    }
    m_sttKey = reply.key;
    m_model = reply.model;
    co_return m_sttKey;
}

QCoro::Task<void> SpeechStream::open(QString key)
{
    QPointer self(this);
    // 1. The socket, offered the key as its subprotocol pair.
    QNetworkRequest request(SttEndpoint::listenUrl(m_ref.read(sttBaseUrlProvider), m_model));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(SttEndpoint::subprotocols(key));
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    m_abnormalLogged = false;

    // 2. Ready, or the reason it is not.
    auto waiter = std::make_unique<OpenWaiter>(socket, m_clock, SpeechStream::kOpenTimeout);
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
        throw SttOpenError(openError, refusedOpen(openError));
    }

    m_host.streamOpened();

    // 3. Its messages, errors and end, each handler knowing its own socket.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            handleMessage(text);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError error) {
            // A service that closes the stream with a reason (a recogniser that cannot start)
            // may be read as the connection closing before its close frame is: the end that
            // follows carries the reason, and decides.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                if (socket == m_socket)
                    m_closedWithError = socket->errorString();
                return;
            }
            onSocketError(socket, socket->errorString());
        });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });

    // 4.-7. The recorder's stream into the socket; a recorder captured ahead hands over what it
    // holds first.
    constexpr double kBytesPerSecond = MicRecorder::kSampleRate * 2;
    if (m_holdingAudio && m_recorder && m_recorder->isRecording()) {
        m_connectionStartSecs = double(m_capturedAudioBytes - m_heldAudioBytes) / kBytesPerSecond;
        sendHeldAudio(socket);
    } else {
        m_connectionStartSecs = double(m_capturedAudioBytes) / kBytesPerSecond;
        co_await startRecorderStream();
        if (!self)
            co_return;
    }

    // 8. and 9. The silence clock and its check.
    m_lastFinalAtMs = m_clock.steadyMs();
    m_silenceTimer
        = m_clock.createTimer(TimerMode::repeating, [this] { m_host.silenceCheckDue(); });
    m_silenceTimer->start(SpeechStream::kSilenceCheckInterval);

    // A service that closes the stream as soon as it opens (one over its limits) may do so
    // before the handlers above were in place.
    if (m_socket == socket && socket->state() == QAbstractSocket::UnconnectedState)
        onSocketClosed(socket);
}

namespace {

// A recorder taken out of use: stopped (a failure only logged, the stream is going anyway),
// disposed, and deleted once the loop is back, never under the signal that stopped it.
QCoro::Task<void> retireRecorder(std::unique_ptr<MicRecorder> old)
{
    try {
        co_await old->stop();
    } catch (...) {
        qDebug().noquote() << "Recorder stop failed:"
                           << describeException(std::current_exception());
    }
    old->dispose();
    old.release()->deleteLater();
}

} // namespace

QCoro::Task<void> SpeechStream::finishStream()
{
    QPointer self(this);
    endReconnectPause();
    stopSilenceTimer();
    // The recorder stops while it still feeds the socket: what it captured up to the press
    // goes out before CloseStream. Audio held for a socket not yet open stays for teardown.
    if (m_recorder && !m_holdingAudio && m_socket) {
        co_await retireRecorder(std::move(m_recorder));
        if (!self)
            co_return;
        disconnect(m_audioSubscription);
    }
    QWebSocket* socket = m_socket.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        co_return;
    socket->sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
    socket->flush();
    // Meanwhile the service's last results arrive through handleMessage like any other.
    auto waiter = std::make_unique<CloseWaiter>(socket, m_clock, SpeechStream::kCloseWait);
    m_closeWait = waiter.get();
    if (!waiter->isDone())
        co_await qCoro(waiter.get(), &CloseWaiter::done);
}

QCoro::Task<void> SpeechStream::startRecorderStream()
{
    QPointer self(this);
    const MicSelectorState& selector = m_ref.read(micSelectorProvider).state();
    std::optional<QString> device;
    if (!selector.useDefault && selector.selected)
        device = selector.selected->id;
    MicRecorder* mic = recorder().get();
    co_await mic->start(device);
    if (!self)
        co_return;
    launch(m_ref.read(micSelectorProvider).refresh());
    // Each chunk goes out at once, as one frame, on whatever socket is current; captured ahead
    // of the socket, it waits for it.
    disconnect(m_audioSubscription);
    m_audioSubscription
        = connect(mic, &MicRecorder::audioChunk, this, [this](const QByteArray& pcm) {
              m_capturedAudioBytes += pcm.size();
              if (m_holdingAudio) {
                  holdAudio(pcm);
              } else if (QWebSocket* socket = m_socket.data()) {
                  socket->sendBinaryMessage(pcm);
                  socket->flush();
              }
          });
}

QCoro::Task<void> SpeechStream::captureAhead()
{
    QPointer self(this);
    if (m_disposed || m_holdingAudio || (m_recorder && m_recorder->isRecording()))
        co_return;
    m_holdingAudio = true;
    m_heldAudio.clear();
    m_heldAudioBytes = 0;
    m_droppedAudioBytes = 0;
    m_capturedAudioBytes = 0;
    bool failed = false;
    try {
        co_await startRecorderStream();
    } catch (...) {
        failed = true;
    }
    if (self && failed)
        dropCaptureAhead();
}

void SpeechStream::dropCaptureAhead()
{
    if (!m_holdingAudio)
        return;
    m_holdingAudio = false;
    m_heldAudio.clear();
    m_heldAudioBytes = 0;
    disconnect(m_audioSubscription);
    if (m_recorder)
        launch(retireRecorder(std::move(m_recorder)));
}

void SpeechStream::holdAudio(const QByteArray& pcm)
{
    // A socket that takes longer to open gets the latest words, not the oldest.
    constexpr qsizetype kMaxHeldAudioBytes
        = qsizetype(MicRecorder::kSampleRate) * 2 * (SpeechStream::kMaxHeldAudio.count() / 1000);
    m_heldAudio.append(pcm);
    m_heldAudioBytes += pcm.size();
    while (m_heldAudioBytes > kMaxHeldAudioBytes && !m_heldAudio.isEmpty()) {
        const qsizetype dropped = m_heldAudio.takeFirst().size();
        m_heldAudioBytes -= dropped;
        m_droppedAudioBytes += dropped;
    }
}

void SpeechStream::sendHeldAudio(QWebSocket* socket)
{
    m_holdingAudio = false;
    if (const qsizetype dropped = std::exchange(m_droppedAudioBytes, 0); dropped > 0)
        qDebug().noquote() << QStringLiteral("%1 s of audio captured while the speech service was "
                                             "away were not kept")
                                  .arg(double(dropped) / (MicRecorder::kSampleRate * 2), 0, 'f', 1);
    const QList<QByteArray> held = std::exchange(m_heldAudio, {});
    m_heldAudioBytes = 0;
    for (const QByteArray& pcm : held)
        socket->sendBinaryMessage(pcm);
    socket->flush();
}

QCoro::Task<void> SpeechStream::teardown()
{
    QPointer self(this);
    endReconnectPause();
    stopSilenceTimer();
    disconnect(m_audioSubscription);
    m_holdingAudio = false;
    m_heldAudio.clear();
    m_heldAudioBytes = 0;
    // The session's audio ends here: the next session's is counted from its own start.
    m_capturedAudioBytes = 0;
    if (m_recorder) {
        co_await retireRecorder(std::move(m_recorder));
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

void SpeechStream::onSocketClosed(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    const auto forget = qScopeGuard([this] { m_closedWithError.clear(); });
    qDebug().noquote() << "WebSocket closed";
    if (socket->closeCode() == SttEndpoint::kStreamLimitCloseCode
        || socket->closeCode() == SttEndpoint::kRecogniserUnavailableCloseCode) {
        // A reconnect would be turned away the same way: the session stops and says why.
        const QString said = socket->closeReason().left(SpeechStream::kMaxRefusalChars);
        const bool limit = socket->closeCode() == SttEndpoint::kStreamLimitCloseCode;
        m_host.setRecord(m_host.record().copyWith({.streamRefusal = !said.isEmpty() ? said
                : limit ? QStringLiteral("The speech service has too many streams open.")
                        : QStringLiteral("The speech recogniser could not start.")}));
        if (m_host.record().isListening)
            launch(
                m_host.stopSession(QStringLiteral("manual")), QStringLiteral("SpeechStream::stop"));
        return;
    }
    if (m_host.record().isListening) {
        if (m_closedWithError.isEmpty())
            logAbnormal(QStringLiteral("onDone"));
        else
            logAbnormal(QStringLiteral("onError"), m_closedWithError);
        launch(reconnect(), QStringLiteral("SpeechStream::reconnect"));
    }
}

void SpeechStream::onSocketError(QWebSocket* socket, const QString& error)
{
    if (socket != m_socket)
        return;
    qDebug().noquote() << "WebSocket error:" << error;
    logAbnormal(QStringLiteral("onError"), error);
    if (m_host.record().isListening)
        launch(reconnect(), QStringLiteral("SpeechStream::reconnect"));
}

void SpeechStream::logAbnormal(const QString& reason, const QString& errorMessage)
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
        m_ref.read(clientEventLoggerProvider)
            .log(QStringLiteral("client_error"), std::move(metadata),
                QStringLiteral("ws_disconnect_abnormal"),
                {.sessionId = m_ref.read(sessionUsageProvider).state().sessionId,
                    .status = QStringLiteral("error")});
    } catch (...) {
        reportTranscriptionError(
            m_ref, "ws-008", std::current_exception(), "logWsAbnormal event emit");
    }
}

void SpeechStream::endReconnectPause()
{
    if (auto* pause = qobject_cast<OnceWait*>(m_reconnectPause.data()))
        pause->finish();
}

void SpeechStream::setReconnecting(bool reconnecting)
{
    if (m_host.record().reconnecting != reconnecting)
        m_host.setRecord(m_host.record().copyWith({.reconnecting = reconnecting}));
}

void SpeechStream::detachSocket()
{
    stopSilenceTimer();
    if (m_recorder && m_recorder->isRecording()) {
        if (!m_holdingAudio) {
            m_holdingAudio = true;
            m_heldAudio.clear();
            m_heldAudioBytes = 0;
            m_droppedAudioBytes = 0;
        }
    } else {
        disconnect(m_audioSubscription);
    }
    if (QWebSocket* socket = m_socket.data()) {
        m_socket.clear();
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QCoro::Task<void> SpeechStream::reconnect()
{
    QPointer self(this);
    if (m_reconnecting || !m_host.record().isListening || m_disposed)
        co_return;
    m_reconnecting = true;
    const auto listening = [this] { return m_host.record().isListening && !m_disposed; };
    // The microphone runs on: what is said while the service is away goes out once it is back.
    detachSocket();
    const qint64 since = m_clock.steadyMs();
    std::chrono::milliseconds pause = SpeechStream::kReconnectFirstDelay;
    bool reported = false;
    bool opened = false;
    bool gaveUp = false;
    std::exception_ptr refusal;
    bool keyRefused = false;
    bool noKey = false;
    for (;;) {
        std::exception_ptr failure;
        try {
            const KeyReply reply = co_await requestKey();
            if (!self)
                co_return;
            if (reply.failure) {
                failure = reply.failure;
                if (!isPassing(failure)) {
                    refusal = failure;
                    keyRefused = true;
                }
            } else if (!reply.key) {
                noKey = true;
            } else if (listening()) {
                m_sttKey = reply.key;
                m_model = reply.model;
                co_await open(*reply.key);
                if (!self)
                    co_return;
                opened = true;
            }
        } catch (const SttOpenError& error) {
            // Not answered: the service is still on its way back. Answered with a refusal: it
            // would refuse again.
            failure = std::current_exception();
            if (error.refused)
                refusal = failure;
        } catch (...) {
            // A microphone that cannot start is not the service's to fix.
            failure = std::current_exception();
            refusal = failure;
        }
        if (!self)
            co_return;
        if (opened && !hasOpenSocket()) {
            // Closed as soon as it opened: another try, unless the session ended with it.
            opened = false;
        }
        if (opened || noKey || refusal || !listening())
            break;
        detachSocket();
        if (!m_host.record().reconnecting) {
            qDebug().noquote() << "Speech service not answering; trying again:"
                               << describeException(failure);
            setReconnecting(true);
        }
        if (!reported) {
            reported = true;
            reportTranscriptionError(
                m_ref, "stt-003", failure, "Deepgram reconnect after teardown");
        }
        if (m_clock.steadyMs() - since >= SpeechStream::kReconnectGiveUp.count()) {
            gaveUp = true;
            break;
        }
        auto waiter = std::make_unique<OnceWait>(m_clock, pause);
        m_reconnectPause = waiter.get();
        co_await qCoro(waiter.get(), &OnceWait::done);
        waiter.release()->deleteLater();
        if (!self)
            co_return;
        if (!listening())
            break;
        pause = std::min(pause * 2, SpeechStream::kReconnectMaxDelay);
    }
    m_reconnecting = false;
    setReconnecting(false);
    if (opened) {
        if (!listening())
            co_await teardown();
        else
            qDebug().noquote() << "Speech stream open again";
        co_return;
    }
    if (!listening())
        co_return;
    if (noKey) {
        qDebug().noquote() << "Reconnect aborted: no STT key";
    } else if (refusal && keyRefused) {
        reportTranscriptionError(m_ref, "stt-006", refusal, "Deepgram /config/stt-key fetch");
    } else if (refusal) {
        reportTranscriptionError(m_ref, "stt-003", refusal, "Deepgram reconnect after teardown");
    } else if (gaveUp) {
        qDebug().noquote() << "Reconnect given up: the speech service did not answer";
        m_host.setRecord(m_host.record().copyWith(
            {.streamRefusal = QString::fromUtf8(SpeechStream::kGaveUpNotice)}));
    }
    co_await m_host.stopSession(QStringLiteral("manual"));
}

QCoro::Task<void> SpeechStream::swapMicDevice()
{
    QPointer self(this);
    if (!m_host.record().isListening || !m_socket)
        co_return;
    disconnect(m_audioSubscription);
    if (m_recorder) {
        co_await retireRecorder(std::move(m_recorder));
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
    reportTranscriptionError(m_ref, "stt-004", failure, "mic-swap startStream mid-session");
    if (m_host.record().isListening)
        co_await reconnect();
}

void SpeechStream::handleMessage(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reportTranscriptionError(
            m_ref, "stt-007", parseError.errorString(), "Deepgram WS payload jsonDecode");
        return;
    }
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    // The service's last frame before it closes a stream.
    if (message.value(QStringLiteral("type")) == QLatin1String("Metadata")) {
        closeWaitOver();
        return;
    }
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
    // Times in the session's audio, whichever of its connections heard the words.
    const double since = m_connectionStartSecs;
    std::optional<double> startSecs;
    std::optional<double> endSecs;
    if (start.isDouble())
        startSecs = since + start.toDouble();
    if (start.isDouble() && duration.isDouble())
        endSecs = since + start.toDouble() + duration.toDouble();
    const qsizetype wordCount = heard_words::wordCountOf(words);
    // Only a final's words are placed: an interim is placed by where it ends.
    QList<heard_words::WordTime> wordTimes;
    if (isFinal) {
        wordTimes = heard_words::wordTimesOf(alternative, wordCount);
        for (heard_words::WordTime& time : wordTimes)
            time = {since + time.start, since + time.end};
    }
    m_host.transcriptArrived({.text = words,
        .isFinal = isFinal,
        .endSecs = endSecs,
        .startSecs = startSecs,
        .confidences = heard_words::confidencesOf(alternative, wordCount),
        .wordTimes = wordTimes,
        .otherReadings = heard_words::otherReadingsOf(alternatives.toArray())});
}

#include "speech_stream.moc"
