#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class MicRecorder;
class QWebSocket;
class Ref;
class TranscriptionHost;
struct MicSelectorState;

// The microphone streamed to the speech service: the key and model it is opened with, the
// socket, the recorder feeding it, reconnects after the socket fails, a microphone swap
// mid-session, and the silence clock that ticks while it streams. What the service hears goes
// to the host as transcript updates; the stream itself keeps no transcript.
class SpeechStream : public QObject {
public:
    static constexpr std::chrono::milliseconds kSilenceCheckInterval {10000};
    static constexpr std::chrono::milliseconds kKeyTimeout {5000};
    static constexpr std::chrono::milliseconds kOpenTimeout {10000};
    // How long Stop waits for the service's last words after CloseStream.
    static constexpr std::chrono::milliseconds kCloseWait {1500};
    // The most of a speech service's refusal that is shown.
    static constexpr int kMaxRefusalChars = 300;
    // A stream that failed is opened again after a pause that doubles from the first to the
    // most, so that a service restarting (seconds) is heard again soon after it answers; past
    // the give-up bound the session ends and says why.
    static constexpr std::chrono::milliseconds kReconnectFirstDelay {250};
    static constexpr std::chrono::milliseconds kReconnectMaxDelay {2000};
    static constexpr std::chrono::milliseconds kReconnectGiveUp {60000};
    // What the microphone captured while no socket could take it, the newest kept: it goes out
    // first once one opens. As long as a reconnect may try, so nothing said meanwhile is lost.
    static constexpr std::chrono::milliseconds kMaxHeldAudio {kReconnectGiveUp};
    static constexpr auto kGaveUpNotice
        = "The speech service stopped answering, so transcription stopped. The lines heard so far "
          "are kept and are saved when it answers again.";

    SpeechStream(Ref& ref, TranscriptionHost& host, QObject* parent = nullptr);
    ~SpeechStream() override;

    // The key and model for the next socket; none when the service gave no key or failed.
    QCoro::Task<std::optional<QString>> fetchKey();
    // Starts the recorder the moment a session starts, before the key, the service's session
    // and the socket: what is said meanwhile is held and goes out first once the socket opens.
    // A recorder that cannot start now is tried again (and its failure reported) by open().
    QCoro::Task<void> captureAhead();
    // The audio captured ahead, dropped with its recorder when the start gave up before a
    // socket took it.
    void dropCaptureAhead();
    // Opens the socket, starts the recorder into it (or hands it what was captured ahead) and
    // starts the silence clock.
    QCoro::Task<void> open(QString key);
    // Stops the silence clock and the recorder and closes the socket, quietly.
    QCoro::Task<void> teardown();
    // Stop's end of the stream: the recorder stops and its last audio goes out, the service is
    // told no more comes (CloseStream), and what it still has to say arrives like any other
    // result. Completes when the service closed the stream, the socket dropped, or kCloseWait
    // passed; the socket is left for teardown().
    QCoro::Task<void> finishStream();
    // A new socket (and key) after the old one failed, tried again with a growing pause while
    // the service does not answer; the microphone keeps running meanwhile and what it hears
    // goes out first on the new socket. The session stops when the service refuses for good,
    // or has not answered within kReconnectGiveUp.
    QCoro::Task<void> reconnect();
    // The recorder again, on the microphone now chosen.
    QCoro::Task<void> swapMicDevice();
    // The microphone a selector state stands for, as a swap compares it.
    static std::optional<QString> micChoice(const MicSelectorState& selector);

    bool hasOpenSocket() const;
    const QString& model() const { return m_model; }

    // The silence clock: words were heard now, the watch ends, or how long it has been.
    void markHeard();
    void stopSilenceWatch();
    bool silentFor(std::chrono::milliseconds span) const;

    void dispose();

private:
    struct KeyReply {
        std::optional<QString> key;
        QString model;
        std::exception_ptr failure;
    };
    QCoro::Task<KeyReply> requestKey();
    // The socket goes; the recorder runs on and its audio is held for the next one.
    void detachSocket();
    void endReconnectPause();
    void setReconnecting(bool reconnecting);
    QCoro::Task<void> startRecorderStream();
    void holdAudio(const QByteArray& pcm);
    void sendHeldAudio(QWebSocket* socket);
    void handleMessage(const QString& text);
    void onSocketClosed(QWebSocket* socket);
    void onSocketError(QWebSocket* socket, const QString& error);
    void logAbnormal(const QString& reason, const QString& errorMessage = {});
    std::unique_ptr<MicRecorder>& recorder();
    void stopSilenceTimer();
    void closeWaitOver();

    Ref& m_ref;
    TranscriptionHost& m_host;
    Clock& m_clock;
    std::unique_ptr<MicRecorder> m_recorder;
    QPointer<QWebSocket> m_socket;
    // The connection ended under the socket's feet: told once the end, with its close code, comes.
    QString m_closedWithError;
    QMetaObject::Connection m_audioSubscription;
    std::optional<QString> m_sttKey;
    QString m_model = QStringLiteral("nova-2");
    bool m_reconnecting = false;
    bool m_abnormalLogged = false;
    bool m_disposed = false;
    // Audio captured ahead, while no socket has taken it yet (the newest kMaxHeldAudioBytes).
    bool m_holdingAudio = false;
    QList<QByteArray> m_heldAudio;
    qsizetype m_heldAudioBytes = 0;
    // Held audio dropped to keep within the bound, since the hold began.
    qsizetype m_droppedAudioBytes = 0;
    // The session's audio the recorder captured, sent or held; and where in it the connection
    // open now began, in seconds: the service times its results from the start of the audio it
    // got, and a connection opened after the service was lost begins further on.
    qint64 m_capturedAudioBytes = 0;
    double m_connectionStartSecs = 0;
    // While a reconnect pauses before its next try: what ends the pause.
    QPointer<QObject> m_reconnectPause;
    std::optional<qint64> m_lastFinalAtMs; // the steady clock
    std::unique_ptr<ClockTimer> m_silenceTimer;
    // While Stop waits for the service's last words: what ends the wait.
    QPointer<QObject> m_closeWait;
};
