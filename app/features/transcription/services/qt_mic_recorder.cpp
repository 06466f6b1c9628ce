#include "features/transcription/services/qt_mic_recorder.h"

#include <QAudioSource>
#include <QDebug>
#include <QMediaDevices>
#include <algorithm>
#include <utility>

namespace {

std::optional<PcmConverter::SampleType> sampleTypeOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return PcmConverter::SampleType::uint8;
    case QAudioFormat::Int16:
        return PcmConverter::SampleType::int16;
    case QAudioFormat::Int32:
        return PcmConverter::SampleType::int32;
    case QAudioFormat::Float:
        return PcmConverter::SampleType::float32;
    default:
        return std::nullopt;
    }
}

} // namespace

QtMicRecorder::QtMicRecorder(QObject* parent)
    : MicRecorder(parent)
{ }

QtMicRecorder::~QtMicRecorder()
{
    release();
}

QCoro::Task<QList<InputDevice>> QtMicRecorder::listInputDevices()
{
    QList<InputDevice> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        devices.append(InputDevice {QString::fromUtf8(device.id()), device.description()});
    co_return devices;
}

QAudioFormat QtMicRecorder::captureFormat(const QAudioDevice& device)
{
    // The device's own format, converted here rather than by the audio server: PulseAudio
    // offers every format, but its default resampler leaves several times the error of ours on
    // speech (the microphone tests measure both).
    QAudioFormat format = device.preferredFormat();
    if (!sampleTypeOf(format.sampleFormat()))
        format.setSampleFormat(QAudioFormat::Int16);
    if (format.sampleRate() <= 0 || format.channelCount() <= 0) {
        format.setSampleRate(kSampleRate);
        format.setChannelCount(1);
    }
    return format;
}

QCoro::Task<> QtMicRecorder::start(std::optional<QString> deviceId)
{
    if (m_disposed)
        throw MicRecorderError("the recorder was disposed");
    release();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (deviceId) {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        const auto it = std::find_if(inputs.begin(), inputs.end(),
            [&](const QAudioDevice& d) { return QString::fromUtf8(d.id()) == *deviceId; });
        if (it == inputs.end())
            throw MicRecorderError(
                QStringLiteral("audio input not found: %1").arg(*deviceId).toStdString());
        device = *it;
    }
    if (device.isNull())
        throw MicRecorderError("no audio input is available");

    const QAudioFormat format = captureFormat(device);
    m_converter = std::make_unique<PcmConverter>(
        *sampleTypeOf(format.sampleFormat()), format.sampleRate(), format.channelCount());
    m_pending.clear();
    m_paused = false;
    // No parent: Qt 6.4 makes the source's platform half a child of the source's parent too,
    // so this recorder's deletion would delete that half while the source still owns it.
    m_source = new QAudioSource(device, format);
    // About 100 ms of buffer: chunks leave at the pace they are captured.
    m_source->setBufferSize(format.bytesForDuration(100'000));
    connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        const bool paused = state == QAudio::SuspendedState;
        if (paused != m_paused) {
            m_paused = paused;
            emit pausedChanged(paused);
        }
    });
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        const QString name = device.description();
        release();
        throw MicRecorderError(
            QStringLiteral("could not open the audio input %1").arg(name).toStdString());
    }
    connect(m_io, &QIODevice::readyRead, this, &QtMicRecorder::onReadyRead);
    co_return;
}

void QtMicRecorder::onReadyRead()
{
    if (!m_io || !m_converter)
        return;
    const QByteArray captured = m_io->readAll();
    if (m_paused || captured.isEmpty())
        return;
    m_pending += m_converter->convert(captured);
    while (m_pending.size() >= kChunkBytes) {
        const QByteArray chunk = m_pending.left(kChunkBytes);
        m_pending.remove(0, kChunkBytes);
        emit audioChunk(chunk);
    }
}

QCoro::Task<> QtMicRecorder::stop()
{
    release();
    co_return;
}

void QtMicRecorder::release()
{
    if (QAudioSource* source = std::exchange(m_source, nullptr)) {
        // Nothing of the source reaches this recorder any more, then the stream stops, which
        // also deletes the device it was read through.
        source->disconnect(this);
        if (m_io)
            m_io->disconnect(this);
        source->stop();
        // Qt 6.4's PulseAudio source runs the event loop from its destructor. Deleted here,
        // that loop would run any event (a reply, a timer, another stop) in the middle of this
        // teardown; and any owner whose deferred deletion that loop runs (this recorder, after
        // a stop) deletes the half-destroyed source again. So the source has no owner but the
        // event loop of its own thread, which deletes it with nothing of ours on the stack.
        source->deleteLater();
    }
    m_io = nullptr;
    m_converter.reset();
    m_pending.clear();
}

void QtMicRecorder::dispose()
{
    m_disposed = true;
    release();
}
