#pragma once

#include "features/transcription/services/mic_recorder.h"

#include <QString>
#include <memory>

class Clock;
class ClockTimer;
class PcmConverter;

// A 16-bit PCM WAV file played as if it were a microphone, in real-time chunks of 100 ms, converted
// as it plays.
class WavFileMicRecorder : public MicRecorder {
    Q_OBJECT
public:
    WavFileMicRecorder(QString path, Clock& clock, QObject* parent = nullptr);
    ~WavFileMicRecorder() override;

    // One input: the file.
    QCoro::Task<QList<InputDevice>> listInputDevices() override;
    // Throws MicRecorderError naming the file when it is missing or not 16-bit PCM.
    QCoro::Task<> start(std::optional<QString> deviceId) override;
    QCoro::Task<> stop() override;
    bool isRecording() const override;
    void dispose() override;

    // The file's samples as 16-bit, 16 kHz mono; throws MicRecorderError as start does.
    static QByteArray readAsTargetPcm(const QString& path);

private:
    void emitNextChunk();
    void releaseInput();

    QString m_path;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    // The file's own samples, the place reached in them and what was converted but not sent.
    QByteArray m_input;
    qsizetype m_inputOffset = 0;
    qsizetype m_inputStepBytes = 0;
    std::unique_ptr<PcmConverter> m_converter;
    QByteArray m_pending;
    bool m_disposed = false;
};
