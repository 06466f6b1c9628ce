#include "features/transcription/services/qt_mic_recorder.h"

#include <QAudioSource>
#include <QDebug>
#include <QMediaDevices>
#include <algorithm>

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
    QAudioFormat wanted;
    wanted.setSampleRate(kSampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(wanted))
        return wanted;
    QAudioFormat preferred = device.preferredFormat();
    if (!sampleTypeOf(preferred.sampleFormat()))
        preferred.setSampleFormat(QAudioFormat::Int16);
    return preferred;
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
    m_source = new QAudioSource(device, format, this);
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
    if (m_source) {
        m_source->stop();
        m_source->deleteLater();
        m_source = nullptr;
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
