#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>

class Clock;
class DetectionPipeline;
class Ref;
class SpeechStream;
class TranscriptionHost;
class WakelockManager;

// A stop under way; `finished` when it is done, whatever became of it.
class StopInProgress : public QObject {
    Q_OBJECT
public:
    explicit StopInProgress(QObject* parent);

signals:
    void finished();
};

// The metered session on the service around the speech stream: start (with a takeover of the
// user's other device), stop and its reasons, the quota and idle watch, sessions left open by
// an earlier run, and the start-up work that resumes a transcription that was running. It
// drives the stream and hands the detection pipeline what a stop leaves to detect.
class TranscriptionSession : public QObject {
public:
    // The device label every session start sends: the program and the platform, as error
    // reports name it.
    static constexpr auto kDeviceLabel = "Orlinde · Linux";
    static constexpr std::chrono::milliseconds kIdleAfter {180000};

    TranscriptionSession(Ref& ref, TranscriptionHost& host, SpeechStream& stream,
        DetectionPipeline& detection, QObject* parent = nullptr);

    QCoro::Task<void> start(bool forceTakeover);
    QCoro::Task<void> stop(QString reason);
    QCoro::Task<void> handleKickedFromElsewhere();

    // Right after the controller is built: the key, the built-in Bible, ends left pending, and
    // a transcription that was running when the program last ended.
    QCoro::Task<void> startUpWork();
    void onAppHidden();
    QCoro::Task<void> onAppVisible();
    // Quota first, then silence; the stream's clock asks.
    void checkSilence();
    void dispose();

private:
    QCoro::Task<void> finishStop(QString reason);
    QCoro::Task<void> endSession(QString reason);
    QCoro::Task<void> emitSessionKick();
    QCoro::Task<void> retryPendingEnd();

    Ref& m_ref;
    TranscriptionHost& m_host;
    SpeechStream& m_stream;
    DetectionPipeline& m_detection;
    Clock& m_clock;
    // The wake locks this session acquired and has not released, one per start (a start may
    // come while the stop before it is still finishing). Released through these pointers: at
    // disposal the holder they came from may already be gone with its container.
    QList<WakelockManager*> m_heldWakelocks;
    bool m_starting = false;
    bool m_retryingEnd = false;
    QPointer<StopInProgress> m_stopping;
    bool m_disposed = false;
};
