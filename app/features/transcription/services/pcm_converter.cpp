#include "features/transcription/services/pcm_converter.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

PcmConverter::PcmConverter(SampleType type, int sampleRate, int channels)
    : m_type(type)
    , m_rate(std::max(sampleRate, 1))
    , m_channels(std::max(channels, 1))
    , m_frameBytes(bytesPerSample(type) * std::max(channels, 1))
{ }

int PcmConverter::bytesPerSample(SampleType type)
{
    switch (type) {
    case SampleType::uint8:
        return 1;
    case SampleType::int16:
        return 2;
    case SampleType::int32:
    case SampleType::float32:
        return 4;
    }
    return 2;
}

bool PcmConverter::isIdentity() const
{
    return m_type == SampleType::int16 && m_rate == kTargetRate && m_channels == 1;
}

double PcmConverter::sampleAt(const char* frame) const
{
    // The mean of the channels, in -1 … 1.
    double sum = 0;
    const int step = bytesPerSample(m_type);
    for (int c = 0; c < m_channels; ++c) {
        const char* p = frame + c * step;
        switch (m_type) {
        case SampleType::uint8:
            sum += (double(quint8(*p)) - 128.0) / 128.0;
            break;
        case SampleType::int16:
            sum += qFromLittleEndian<qint16>(p) / 32768.0;
            break;
        case SampleType::int32:
            sum += qFromLittleEndian<qint32>(p) / 2147483648.0;
            break;
        case SampleType::float32: {
            const quint32 bits = qFromLittleEndian<quint32>(p);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            sum += std::isfinite(value) ? double(value) : 0.0;
            break;
        }
        }
    }
    return sum / m_channels;
}

QByteArray PcmConverter::convert(const QByteArray& input)
{
    if (isIdentity()) {
        // Still whole samples only: an odd byte waits for its partner.
        QByteArray data = m_carry + input;
        const qsizetype whole = data.size() - data.size() % 2;
        m_carry = data.mid(whole);
        data.truncate(whole);
        return data;
    }
    const QByteArray data = m_carry + input;
    const qsizetype frames = data.size() / m_frameBytes;
    m_carry = data.mid(frames * m_frameBytes);

    QByteArray out;
    const double step = double(m_rate) / kTargetRate; // input frames per output sample
    out.reserve(qsizetype(frames / step + 2) * 2);
    const auto emitSample = [&out](double value) {
        const double scaled = std::clamp(value, -1.0, 1.0) * 32767.0;
        const qint16 s = qint16(std::lround(scaled));
        char bytes[2];
        qToLittleEndian(s, bytes);
        out.append(bytes, 2);
    };
    for (qsizetype i = 0; i < frames; ++i) {
        const double current = sampleAt(data.constData() + i * m_frameBytes);
        if (!m_havePrevious) {
            // The very first frame stands at position 0.
            m_previous = current;
            m_havePrevious = true;
            m_position = 0;
            continue;
        }
        // Output samples that fall between the previous frame (0) and this one (1).
        while (m_position < 1.0) {
            emitSample(m_previous + (current - m_previous) * m_position);
            m_position += step;
        }
        m_position -= 1.0;
        m_previous = current;
    }
    return out;
}
