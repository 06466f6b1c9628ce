#pragma once

#include "features/transcription/models/transcription_state.h"
#include "features/transcription/providers/transcription_host.h"
#include "platform/state/notifier.h"
#include "scripture/sermon_command.h"
#include "scripture/spoken_reference_detector.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class Clock;
class DetectionPipeline;
class SermonCommands;
class SpeechStream;
class TranscriptionSession;
struct AuthState;

// Live transcription on this device: a metered session on the service, the chosen microphone
// streamed to the speech service, the transcript and detections that come back, the quota and
// silence watch, reconnects, microphone swaps and takeovers by the user's other devices.
//
// Idle -> starting -> listening -> (stop) idle. A reconnect passes through a torn-down pipeline
// and stays listening. Everything runs on the UI event loop.
//
// Four parts do the work, each owning its own state: the speech stream (socket, recorder,
// reconnect, silence clock), the session (start, stop, quota, takeover), the detection
// pipeline (words heard, local and service passes, auto-fire) and the sermon commands. They
// share the one record below and reach each other only through this controller.
class TranscriptionController : public Notifier<TranscriptionState>, private TranscriptionHost {
    Q_OBJECT
public:
    // A verse a spoken command moved away from is not fired back for this many words.
    static constexpr int kCommandSuppressionWords = 25;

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
    int totalWords() const;
    // How the recogniser heard the newest line: its words and its confidence in each.
    heard_words::HeardWords newestLineHeard() const;
    const QStringList& wordWindow() const;
    const QString& model() const;
    bool hasOpenSocket() const;
    // Detection requests awaiting a reply, and whether a pass waits for one of them.
    int inFlightDetections() const;
    // Local detection passes not yet ended (their verse look-up included).
    int localDetectionsInFlight() const;
    // The built-in King James Bible, once the start-up work found it.
    std::optional<qint64> kjvVersionId() const;
    bool detectPending() const;

signals:
    void stopped(const QString& reason);
    // A transcript update asked for a detection pass (local and service).
    void detectionRequested();

private:
    // What the parts ask of the controller.
    TranscriptionHost& asHost() { return *this; }
    const TranscriptionState& record() const override { return state(); }
    void setRecord(TranscriptionState next) override { setState(std::move(next)); }
    void transcriptArrived(const TranscriptUpdate& update) override;
    void closeInterim() override;
    void streamOpened() override;
    void silenceCheckDue() override;
    QCoro::Task<void> stopSession(QString reason) override;
    void sessionStopped(const QString& reason) override;
    void detectionPassStarted() override;
    bool obeyCommandOnLastLine() override;
    heard_words::HeardWords heardLine(const QString& line) const override;
    void commandMovedAwayFrom(const QString& referenceKey) override;
    std::optional<HeardPlace> placeLastHeard() const override;
    void commandMovedTo(HeardPlace place) override;
    void expectLive(const QString& book, int chapter, int verse) override;
    // The verse live changed: one the program did not put there is the operator's, the place.
    void liveVerseShown(const std::optional<VerseRef>& live);

    void dispose();
    void followSignedInUser(const AuthState& auth);

    // The parts, built in this order: the session drives the stream and the pipeline.
    std::unique_ptr<SpeechStream> m_stream;
    std::unique_ptr<DetectionPipeline> m_detection;
    std::unique_ptr<SermonCommands> m_commands;
    std::unique_ptr<TranscriptionSession> m_session;

    Clock& m_clock;
    bool m_disposed = false;
    bool m_applyingRemote = false;
    // Where the interim text lies in the audio (seconds), as its last update said.
    double m_interimStartSecs = 0;
    double m_interimEndSecs = 0;
    // The newest final and where it lies in the audio: the same result sent again (a stream that
    // reconnected and read the same stretch) is one line, not two.
    struct HeardFinal {
        QString text;
        std::optional<double> startSecs;
        std::optional<double> endSecs;
    };
    std::optional<HeardFinal> m_lastFinal;
    // The verses the program is putting live, oldest first, and the verse last seen live.
    struct LiveVerseKey {
        QString book;
        int chapter = 0;
        int verse = 0;
        bool operator==(const LiveVerseKey&) const = default;
    };
    QList<LiveVerseKey> m_expectedLive;
    std::optional<LiveVerseKey> m_liveSeen;
    QMetaObject::Connection m_lifecycleHidden;
    QMetaObject::Connection m_lifecycleShown;
};

// User-bound: sign-out disposes it with the other holders of the signed-in user.
extern const NotifierProvider<TranscriptionController> transcriptionControllerProvider;
