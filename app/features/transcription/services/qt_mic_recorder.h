#pragma once

#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/pcm_converter.h"

#include <QAudioDevice>
#include <QPointer>

class QAudioSource;
class QIODevice;

// The system's inputs through Qt Multimedia, captured in push mode in the device's own format
// and converted here to 16-bit 16 kHz mono (see PcmConverter).
class QtMicRecorder : public MicRecorder {
    Q_OBJECT
public:
    explicit QtMicRecorder(QObject* parent = nullptr);
    ~QtMicRecorder() override;

    QCoro::Task<QList<InputDevice>> listInputDevices() override;
    QCoro::Task<> start(std::optional<QString> deviceId) override;
    QCoro::Task<> stop() override;
    bool isRecording() const override { return m_source != nullptr; }
    void dispose() override;

    // The format a stream on that device runs in.
    static QAudioFormat captureFormat(const QAudioDevice& device);

private:
    void onReadyRead();
    void release();

    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_io;
    std::unique_ptr<PcmConverter> m_converter;
    QByteArray m_pending;
    bool m_paused = false;
    bool m_disposed = false;
};
