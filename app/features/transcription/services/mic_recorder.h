#pragma once

#include "platform/state/provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

// One audio input as the recorder describes it. Devices are told apart across listings by
// their label.
struct InputDevice {
    QString id;
    QString label;
    bool operator==(const InputDevice&) const = default;
};

// The recorder could not list its inputs or start a stream.
class MicRecorderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A microphone: lists the inputs and streams 16-bit, 16 kHz, mono PCM in chunks of about
// 100 ms, emitted as audioChunk on the thread that started it.
class MicRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kChunkBytes = kSampleRate / 10 * 2; // 100 ms

    using QObject::QObject;

    virtual QCoro::Task<QList<InputDevice>> listInputDevices() = 0;
    // Absent device: the system default. Throws MicRecorderError when no stream can start.
    virtual QCoro::Task<> start(std::optional<QString> deviceId) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual bool isRecording() const = 0;
    // Releases the device; nothing is emitted afterwards.
    virtual void dispose() = 0;

signals:
    void audioChunk(const QByteArray& pcm);
    // The system suspended the input (another program took it, the machine is going to sleep):
    // no audio comes until it resumes.
    void pausedChanged(bool paused);
    // The stream ended by itself (the end of an audio file).
    void finished();
};

// The setting that plays a WAV file instead of a microphone, so machines without one (CI
// included) can still transcribe and an operator can rehearse from a recording.
inline constexpr auto kAudioInputFileKey = "orlinde_audio_input_file";
// The file of that setting; empty: the microphone.
QString audioInputFile();
// Sets the file (empty: back to the microphone); recorders made from now on use it.
void setAudioInputFile(const QString& path);

using MicRecorderFactory = std::function<std::unique_ptr<MicRecorder>()>;

// The WAV file of the setting when one is set, else the system's inputs through Qt
// Multimedia. Tests override it with a scripted backend.
extern const ValueProvider<MicRecorderFactory> micRecorderFactoryProvider;
