#include "features/transcription/services/pcm_converter.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// The low-pass: a sinc whose zero crossings come 0.95 samples of the lower rate apart (cut-off
// at 7.6 kHz for 16 kHz), under a Kaiser window of 48 zero crossings each side with beta 7.86:
// flat to 7.2 kHz and about 80 dB down from 8 kHz on.
constexpr double kPcmCutoffFraction = 0.95;
constexpr int kPcmKernelZeroCrossings = 48;
constexpr int kPcmKernelStepsPerCrossing = 512;
constexpr double kPcmKaiserBeta = 7.857;

double pcmBesselI0(double x)
{
    double sum = 1;
    double term = 1;
    const double quarterSquare = x * x / 4;
    for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
        term *= quarterSquare / (double(k) * k);
        sum += term;
    }
    return sum;
}

// One side of the windowed sinc, sampled finely enough that interpolating between two points
// is accurate to about -100 dB; it is the same for every rate, only scaled.
const std::vector<float>& pcmResamplingKernel()
{
    static const std::vector<float> table = [] {
        const int points = kPcmKernelZeroCrossings * kPcmKernelStepsPerCrossing;
        std::vector<float> values(std::size_t(points) + 2, 0.0f);
        const double windowNorm = pcmBesselI0(kPcmKaiserBeta);
        for (int i = 0; i < points; ++i) {
            const double u = double(i) / kPcmKernelStepsPerCrossing;
            const double sinc
                = i == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
            const double r = u / kPcmKernelZeroCrossings;
            const double window = pcmBesselI0(kPcmKaiserBeta * std::sqrt(1.0 - r * r)) / windowNorm;
            values[std::size_t(i)] = float(sinc * window);
        }
        return values;
    }();
    return table;
}

double pcmKernelAt(const std::vector<float>& kernel, double crossings)
{
    const double at = std::fabs(crossings) * kPcmKernelStepsPerCrossing;
    const auto index = std::size_t(at);
    if (index + 1 >= kernel.size())
        return 0;
    const double fraction = at - double(index);
    return kernel[index] + (kernel[index + 1] - kernel[index]) * fraction;
}

} // namespace

PcmConverter::PcmConverter(SampleType type, int sampleRate, int channels)
    : m_type(type)
    , m_rate(std::max(sampleRate, 1))
    , m_channels(std::max(channels, 1))
    , m_frameBytes(bytesPerSample(type) * std::max(channels, 1))
{
    const double lowerRate = std::min(m_rate, kTargetRate);
    m_kernelScale = kPcmCutoffFraction * lowerRate / m_rate;
    m_reach = kPcmKernelZeroCrossings / m_kernelScale;
}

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
    // The mean of the channels, in -1 … 1 (a float input may go beyond).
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

void PcmConverter::appendOutput(QByteArray& out, double value)
{
    // The same scale as the 16-bit input, so 16-bit samples come out as they went in.
    double scaled = std::round(value * 32768.0);
    if (scaled > 32767.0 || scaled < -32768.0) {
        ++m_clipped;
        scaled = std::clamp(scaled, -32768.0, 32767.0);
    }
    char bytes[2];
    qToLittleEndian(qint16(scaled), bytes);
    out.append(bytes, 2);
}

void PcmConverter::resampleInto(QByteArray& out, bool toTheEnd)
{
    const std::vector<float>& kernel = pcmResamplingKernel();
    const qint64 historyEnd = m_historyStart + qint64(m_history.size());
    for (;;) {
        // Exact in a double for any stream shorter than some thousand years.
        const double centre = double(m_produced * m_rate) / kTargetRate;
        const auto last = qint64(std::floor(centre + m_reach));
        if (toTheEnd ? centre >= double(m_received) : last >= m_received)
            break;
        const auto first = qint64(std::ceil(centre - m_reach));
        double sum = 0;
        double weights = 0;
        for (qint64 k = first; k <= last; ++k) {
            const double weight = pcmKernelAt(kernel, (centre - double(k)) * m_kernelScale);
            weights += weight;
            // Before the first frame and after the last one (at the end) lies silence.
            if (k >= m_historyStart && k < historyEnd)
                sum += weight * m_history[std::size_t(k - m_historyStart)];
        }
        // Weighed by the kernel's own sum, so a steady level keeps its value at every phase.
        appendOutput(out, weights > 0 ? sum / weights : 0.0);
        ++m_produced;
    }
    const double next = double(m_produced * m_rate) / kTargetRate;
    const qint64 keepFrom = std::min(historyEnd, qint64(std::ceil(next - m_reach)));
    if (keepFrom > m_historyStart) {
        m_history.erase(
            m_history.begin(), m_history.begin() + std::ptrdiff_t(keepFrom - m_historyStart));
        m_historyStart = keepFrom;
    }
}

QByteArray PcmConverter::convert(const QByteArray& input)
{
    if (m_flushed)
        return {};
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
    if (m_rate == kTargetRate) {
        out.reserve(frames * 2);
        for (qsizetype i = 0; i < frames; ++i)
            appendOutput(out, sampleAt(data.constData() + i * m_frameBytes));
        return out;
    }
    m_history.reserve(m_history.size() + std::size_t(frames));
    for (qsizetype i = 0; i < frames; ++i)
        m_history.push_back(float(sampleAt(data.constData() + i * m_frameBytes)));
    m_received += frames;
    out.reserve(qsizetype(double(frames) * kTargetRate / m_rate + 2) * 2);
    resampleInto(out, false);
    return out;
}

QByteArray PcmConverter::flush()
{
    m_carry.clear();
    QByteArray out;
    if (m_flushed)
        return out;
    m_flushed = true;
    if (m_rate != kTargetRate)
        resampleInto(out, true);
    return out;
}
