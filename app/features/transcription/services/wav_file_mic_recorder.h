#pragma once

#include "features/transcription/services/mic_recorder.h"

#include <QString>
#include <memory>

class Clock;
class ClockTimer;

// A 16-bit PCM WAV file played as if it were a microphone, in real-time chunks of 100 ms.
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

    QString m_path;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    QByteArray m_samples;
    qsizetype m_offset = 0;
    bool m_disposed = false;
};
