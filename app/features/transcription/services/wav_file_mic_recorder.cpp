/*
 * Plays a WAV file through the microphone recorder's interface. start() reads and checks the whole
 * file, then a repeating 100 ms timer calls emitNextChunk(), which converts slices of the samples
 * into m_pending and sends one chunk from it. Once the input and m_pending are both used up, the
 * timer stops and finished() is emitted. stop() drops the samples but allows another start();
 * after dispose(), start() throws. readAsTargetPcm() shares the reader but converts everything in
 * one go.
 */
#include "features/transcription/services/wav_file_mic_recorder.h"

#include "features/transcription/services/pcm_converter.h"
#include "platform/time/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// Has to stay noreturn in behaviour: the checks in readWavRecording() go straight on to code that
// needs them to have passed. A message reads like "talk.wav: not a WAV file".
[[noreturn]] void failRecording(const QString& path, const QString& problem)
{
    throw MicRecorderError(QStringLiteral("%1: %2").arg(path, problem).toStdString());
}

} // namespace

WavFileMicRecorder::WavFileMicRecorder(QString path, Clock& clock, QObject* parent)
    : MicRecorder(parent)
    , m_path(std::move(path))
    , m_clock(clock)
{ }

WavFileMicRecorder::~WavFileMicRecorder() = default;

QCoro::Task<QList<InputDevice>> WavFileMicRecorder::listInputDevices()
{
    co_return QList<InputDevice> {InputDevice {QStringLiteral("file:") + m_path,
        QStringLiteral("Audio file: %1").arg(QFileInfo(m_path).fileName())}};
}

namespace {

struct WavRecording {
    int rate = 0;
    int channels = 0;
    QByteArray data;
};

WavRecording readWavRecording(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        failRecording(path, QStringLiteral("the audio file does not exist"));
    if (!file.open(QIODevice::ReadOnly))
        failRecording(
            path, QStringLiteral("the audio file cannot be read: %1").arg(file.errorString()));
    // A spoken test or a sermon recording; a file past this is not one we should hold in memory.
    constexpr qint64 kMaxBytes = qint64(1) << 31;
    if (file.size() > kMaxBytes)
        failRecording(path, QStringLiteral("the audio file is too large"));
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        failRecording(path, QStringLiteral("not a WAV file"));

    std::optional<int> channels;
    std::optional<int> rate;
    QByteArray data;
    bool haveData = false;
    qsizetype at = 12;
    // Walks the blocks after the 12-byte header, each a 4-byte id, a 4-byte length and a body.
    // Unknown blocks are skipped, the order does not matter, and a later block of the same kind
    // replaces an earlier one.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // A length that runs past the end of the file is cut to the bytes present, so a recording
        // that was broken off still plays.
        const qsizetype available = std::min<qsizetype>(size, bytes.size() - body);
        if (id == "fmt ") {
            if (available < 16)
                failRecording(path, QStringLiteral("the WAV format block is too short"));
            const char* f = bytes.constData() + body;
            quint16 format = qFromLittleEndian<quint16>(f);
            const int bits = qFromLittleEndian<quint16>(f + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (format == 0xFFFE && available >= 26)
                format = qFromLittleEndian<quint16>(f + 24);
            if (format != 1 || bits != 16)
                failRecording(path, QStringLiteral("not 16-bit PCM audio"));
            channels = qFromLittleEndian<quint16>(f + 2);
            // A rate too large for int turns negative in the cast and is then refused by the lower
            // bound.
            rate = int(qFromLittleEndian<quint32>(f + 4));
            if (*channels < 1 || *rate < 1000 || *rate > 384000)
                failRecording(path, QStringLiteral("an unusable channel count or sample rate"));
        } else if (id == "data") {
            data = bytes.mid(body, available);
            haveData = true;
        }
        // With a block at 12 and a length of 5, the body starts at 20 and the next block at 20 + 5
        // + 1 = 26.
        at = body + qsizetype(size) + (size % 2); // blocks are padded to even sizes
    }
    if (!channels || !rate)
        failRecording(path, QStringLiteral("the WAV file has no format block"));
    if (!haveData)
        failRecording(path, QStringLiteral("the WAV file has no audio data"));
    return {*rate, *channels, data};
}

} // namespace

QByteArray WavFileMicRecorder::readAsTargetPcm(const QString& path)
{
    const WavRecording recording = readWavRecording(path);
    PcmConverter converter(PcmConverter::SampleType::int16, recording.rate, recording.channels);
    QByteArray converted = converter.convert(recording.data);
    converted += converter.flush();
    return converted;
}

QCoro::Task<> WavFileMicRecorder::start(std::optional<QString>)
{
    if (m_disposed)
        throw MicRecorderError("the recorder was disposed");
    WavRecording recording = readWavRecording(m_path);
    m_converter = std::make_unique<PcmConverter>(
        PcmConverter::SampleType::int16, recording.rate, recording.channels);
    // The file is converted as it plays, a tenth of a second ahead, so a long sermon neither
    // holds up the start nor waits in memory twice.
    m_input = std::move(recording.data);
    m_inputOffset = 0;
    // A tenth of a second in whole frames, so no slice splits a sample: 44100 Hz stereo gives 4410
    // * 2 * 2 = 17640 bytes.
    m_inputStepBytes = qsizetype(std::max(recording.rate / 10, 1)) * recording.channels * 2;
    m_pending.clear();
    m_timer = m_clock.createTimer(TimerMode::repeating, [this] { emitNextChunk(); });
    m_timer->start(std::chrono::milliseconds(100));
    co_return;
}

void WavFileMicRecorder::emitNextChunk()
{
    while (m_pending.size() < kChunkBytes && m_converter) {
        if (m_inputOffset >= m_input.size()) {
            // The flush happens once, because resetting the converter ends the loop on later ticks
            // too. Those ticks only drain m_pending, and the last chunk may be shorter than the
            // others.
            m_pending += m_converter->flush();
            m_converter.reset();
            m_input.clear();
            break;
        }
        m_pending += m_converter->convert(m_input.mid(m_inputOffset, m_inputStepBytes));
        m_inputOffset += m_inputStepBytes;
    }
    if (m_pending.isEmpty()) {
        // Stopped before the signal, so isRecording() is already false for a slot that runs on
        // finished().
        m_timer->stop();
        emit finished();
        return;
    }
    const QByteArray chunk = m_pending.left(kChunkBytes);
    // The chunk leaves m_pending before it is sent, so a slot that calls stop() cannot make it go
    // out twice.
    m_pending.remove(0, chunk.size());
    emit audioChunk(chunk);
}

QCoro::Task<> WavFileMicRecorder::stop()
{
    if (m_timer)
        m_timer->stop();
    releaseInput();
    co_return;
}

bool WavFileMicRecorder::isRecording() const
{
    return m_timer && m_timer->isActive();
}

void WavFileMicRecorder::dispose()
{
    m_disposed = true;
    m_timer.reset();
    releaseInput();
}

void WavFileMicRecorder::releaseInput()
{
    m_converter.reset();
    m_input.clear();
    m_inputOffset = 0;
    m_pending.clear();
}
