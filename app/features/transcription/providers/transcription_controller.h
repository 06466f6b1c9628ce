#pragma once

#include "features/bibles/models/bible_version.h"
#include "features/transcription/models/heard_words.h"
#include "features/transcription/models/transcription_state.h"
#include "features/transcription/services/sermon_command.h"
#include "features/transcription/services/spoken_reference_detector.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class MicRecorder;
class QWebSocket;
struct AuthState;

// Live transcription on this device: a metered session on the service, the chosen microphone
// streamed to the speech service, the transcript and detections that come back, the quota and
// silence watch, reconnects, microphone swaps and takeovers by the user's other devices.
//
// Idle -> starting -> listening -> (stop) idle. A reconnect passes through a torn-down pipeline
// and stays listening. Everything runs on the UI event loop.
class TranscriptionController : public Notifier<TranscriptionState> {
    Q_OBJECT
public:
    // The device label every session start sends: the program and the platform, as error
    // reports name it.
    static constexpr auto kDeviceLabel = "Orlinde · Linux";
    static constexpr std::chrono::milliseconds kSilenceCheckInterval {10000};
    static constexpr std::chrono::milliseconds kIdleAfter {180000};
    static constexpr std::chrono::milliseconds kKeyTimeout {5000};
    static constexpr std::chrono::milliseconds kOpenTimeout {10000};
    static constexpr int kWordWindow = 25;
    // Detection: the service is asked with at most this many words, the local detector sees
    // at most the other many, and no more than two requests are out at once.
    static constexpr int kContextWords = 20;
    static constexpr int kLocalWords = 15;
    static constexpr int kMaxInFlightDetections = 2;
    static constexpr std::chrono::milliseconds kDetectTimeout {10000};
    static constexpr std::chrono::milliseconds kDetectRetryDelay {400};
    // How long a card glows after its verse was sent.
    static constexpr std::chrono::milliseconds kAutoFireMark {1100};
    // Hybrid stages to preview from this confidence on; auto follows `auto_live::autoStaging`.
    static constexpr double kHybridThreshold = 0.8;
    // A verse a spoken command moved away from is not fired back for this many words.
    static constexpr int kCommandSuppressionWords = 25;
    static constexpr qint64 kCommandDebounceMs = 1000;
    // The most of a speech service's refusal that is shown.
    static constexpr int kMaxRefusalChars = 300;

    explicit TranscriptionController(Ref& ref);
    ~TranscriptionController() override;

    // Starts a session and the speech pipeline; completes when the pipeline is open or the start
    // gave up. Errors reach the caller; a session the service opened for a start that then
    // failed is ended at once.
    QCoro::Task<void> start(bool forceTakeover = false);
    // Stops the pipeline and ends the session with the reason. `stopped` tells who watches.
    QCoro::Task<void> stop(QString reason = QStringLiteral("manual"));

    // Manual, hybrid, auto and round again; the mode is saved with the user's preferences.
    void cycleAutoFireMode();
    // Saves only a change.
    void setAutoFireMode(AutoFireMode mode);
    void setThreshold(double threshold);
    void setShowSourceText(bool show);
    // The silence clock starts again: the idle warning goes.
    void dismissIdleWarning();
    void clearTranscript();
    void clearDetections();
    void setSaveTranscript(bool save);

    // Follow mode: what the followed device sent, applied with applyingRemote() raised.
    void receiveRemoteDetection(const QJsonObject& detection);
    void receiveRemoteTranscriptLine(const QString& text);
    // Another device took the session over.
    QCoro::Task<void> handleKickedFromElsewhere();

    // True only while a value from another device is applied.
    bool applyingRemote() const { return m_applyingRemote; }

    // Raises or lowers the idle warning directly, as the silence check would.
    void setIdleWarning(bool idle);

    // The words of all final lines since the last clear, and the most recent of them.
    int totalWords() const { return m_totalWords; }
    const QStringList& wordWindow() const { return m_wordWindow; }
    const QString& model() const { return m_model; }
    bool hasOpenSocket() const;
    // Detection requests awaiting a reply, and whether a pass waits for one of them.
    int inFlightDetections() const { return m_inFlightDetections; }
    // The built-in King James Bible, once the start-up work found it.
    std::optional<qint64> kjvVersionId() const { return m_kjvVersionId; }
    bool detectPending() const { return m_detectPending; }

signals:
    void stopped(const QString& reason);
    // A transcript update asked for a detection pass (local and service).
    void detectionRequested();

private:
    // Start-up and lifecycle.
    QCoro::Task<void> startUpWork();
    void onAppHidden();
    QCoro::Task<void> onAppVisible();
    void dispose();
    void followSignedInUser(const AuthState& auth);

    // The speech pipeline.
    QCoro::Task<std::optional<QString>> fetchSttKey();
    QCoro::Task<void> openStreamingPipeline(QString key);
    QCoro::Task<void> teardownStreamingPipeline();
    QCoro::Task<void> startRecorderStream();
    void handleWsMessage(const QString& text);
    // `confidences`: the recogniser's, one per word of the text; empty when it gave none.
    void applyTranscriptUpdate(const QString& text, bool isFinal, std::optional<double> end,
        std::optional<double> start, const QList<double>& confidences = {});
    QCoro::Task<void> checkAndReconnect();
    QCoro::Task<void> swapMicDevice();
    void logWsAbnormal(const QString& reason, const QString& errorMessage = {});
    void onSocketClosed(QWebSocket* socket);
    void onSocketError(QWebSocket* socket, const QString& error);
    std::unique_ptr<MicRecorder>& recorder();

    // Sessions.
    QCoro::Task<void> endSession(QString reason);
    QCoro::Task<void> finishStop(QString reason);
    void checkSilence();
    QCoro::Task<void> emitSessionKick();
    QCoro::Task<void> retryPendingEnd();

    // Detection and auto-fire.
    void runDetectionPass();
    QCoro::Task<void> trySpokenDetection();
    QCoro::Task<void> fireSpokenDetection(QString book, int chapter, int verse,
        std::optional<int> lastVerse, QString sourceText, bool inferred, bool chapterOnly,
        int wordCount, double heard);
    QCoro::Task<void> sendForDetection();
    QString buildDetectionContext(int newest) const;
    QCoro::Task<std::optional<QJsonObject>> postDetectGeminiWithRetry(QString context);
    void applyDetectionsFromResponse(
        const QJsonObject& reply, int wordCount, const heard_words::HeardWords& sent = {});
    void applyDetection(const QJsonObject& record);
    void removeDetection(const QString& book, int chapter, int verse);
    // `record` as its detector rated it; `heard`: the recogniser's confidence in its words;
    // `chapterOnly`: no verse was heard, the record's verse 1 is a guess.
    void maybeAutoFire(
        const QJsonObject& record, int wordCount, double heard = 1.0, bool chapterOnly = false);
    int currentWordCount() const;
    QString nowStamp() const;

    // Spoken commands.
    bool tryCommandRegex();
    void dispatchCommand(const SermonCommand& command);
    void gotoVerse(int verse, bool live);
    QCoro::Task<void> swapVersionAndRestageLive(QString abbreviation, bool live);
    void defineSpokenWord(const QString& word, bool live);
    void completePendingDefine();
    QList<BibleVersion> installedVersions() const;

    void countWords(const QString& text, const QList<double>& confidences = {});
    // The words of the window and of the interim text with the recogniser's confidences.
    heard_words::HeardWords heardWords() const;
    void report(const char* code, std::exception_ptr error, const char* context);
    void report(const char* code, const QString& error, const char* context);
    std::optional<QString> effectiveMicChoice(const struct MicSelectorState& state) const;

    Clock& m_clock;
    std::unique_ptr<MicRecorder> m_recorder;
    QPointer<QWebSocket> m_socket;
    QMetaObject::Connection m_audioSubscription;
    std::optional<QString> m_sttKey;
    QString m_model = QStringLiteral("nova-2");
    bool m_reconnecting = false;
    bool m_starting = false;
    int m_totalWords = 0;
    int m_lastDetectWordCount = 0; // moved on by the detection pass
    QStringList m_wordWindow;
    QList<double> m_wordConfidences; // one per word of the window
    QList<double> m_partialConfidences; // one per word of the interim text, or none
    std::optional<qint64> m_lastFinalAtMs; // the steady clock
    std::unique_ptr<ClockTimer> m_silenceTimer;
    bool m_disposed = false;
    bool m_applyingRemote = false;
    bool m_abnormalLogged = false;
    std::optional<qint64> m_kjvVersionId;
    QMetaObject::Connection m_lifecycleHidden;
    QMetaObject::Connection m_lifecycleShown;
    std::optional<QString> m_userId;

    // Detection.
    int m_inFlightDetections = 0;
    bool m_detectPending = false;
    QString m_lastDetectContext;
    int m_lastAutoFireWordCount = -1;
    bool m_lastAutoFireWasLive = false;
    QHash<QString, int> m_autoFireSuppression; // reference key -> word count it lasts until
    SpokenReferenceDetector m_spokenDetector;
    struct SpokenRef {
        QString book;
        int chapter = 0;
        bool chapterOnly = false;
        int verse = 0;
        double heard = 1.0;
    };
    std::optional<SpokenRef> m_lastSpokenRef;

    // Spoken commands.
    std::optional<QString> m_lastCommandLine; // normalised
    QHash<QString, qint64> m_lastCommandAt;
    struct PendingDefine {
        bool live = false;
        QString word;
    };
    std::optional<PendingDefine> m_pendingDefine;
};

// User-bound: sign-out disposes it with the other holders of the signed-in user.
extern const NotifierProvider<TranscriptionController> transcriptionControllerProvider;
