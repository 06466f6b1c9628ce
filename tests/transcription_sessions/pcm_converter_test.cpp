#include "features/transcription/services/pcm_converter.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using SampleType = PcmConverter::SampleType;

// Interleaved little-endian frames of one tone, the same on every channel.
QByteArray toneFrames(
    SampleType type, int rate, int channels, double hz, double amplitude, double seconds)
{
    QByteArray out;
    const int frames = int(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * hz * i / rate);
        for (int c = 0; c < channels; ++c) {
            char bytes[4];
            switch (type) {
            case SampleType::uint8:
                out.append(char(quint8(std::clamp(std::lround(128 + value * 128), 0L, 255L))));
                break;
            case SampleType::int16:
                qToLittleEndian(qint16(std::lround(value * 32767)), bytes);
                out.append(bytes, 2);
                break;
            case SampleType::int32:
                qToLittleEndian(qint32(std::lround(value * 2147483647.0)), bytes);
                out.append(bytes, 4);
                break;
            case SampleType::float32: {
                const float f = float(value);
                quint32 bits;
                std::memcpy(&bits, &f, 4);
                qToLittleEndian(bits, bytes);
                out.append(bytes, 4);
                break;
            }
            }
        }
    }
    return out;
}

// A whole stream: the converted input, then what the filter still held.
QByteArray convertToTheEnd(PcmConverter& converter, const QByteArray& input)
{
    QByteArray out = converter.convert(input);
    out += converter.flush();
    return out;
}

QList<double> outputSamples(const QByteArray& pcm)
{
    QList<double> samples;
    for (qsizetype at = 0; at + 1 < pcm.size(); at += 2)
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + at) / 32768.0);
    return samples;
}

// The level of the converted tone away from the stream's two ends, and how far the samples
// stray from the ideal tone of that level at 16 kHz.
struct ToneFigures {
    double rms = 0;
    double errorDb = 0; // error power under the tone's power
};

ToneFigures measureTone(const QList<double>& samples, double hz, double amplitude)
{
    const qsizetype from = 1600;
    const qsizetype to = samples.size() - 1600;
    double power = 0;
    double error = 0;
    for (qsizetype i = from; i < to; ++i) {
        const double ideal = amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 16000);
        power += samples[i] * samples[i];
        error += (samples[i] - ideal) * (samples[i] - ideal);
    }
    const double n = double(to - from);
    const double idealPower = amplitude * amplitude / 2;
    return {std::sqrt(power / n), 10 * std::log10(std::max(error / n, 1e-30) / idealPower)};
}

} // namespace

// A voice-band tone passes every layout a microphone or a file may have with its level and its
// shape; a tone above what 16 kHz carries is filtered out instead of folding back over the voice
// (a plain interpolation turns 11 kHz at 48 kHz into a loud 5 kHz).
TEST(PcmConverter, KeepsTheVoiceBandAndRemovesWhatWouldFoldBack)
{
    const struct {
        const char* name;
        SampleType type;
        int rate;
        int channels;
    } layouts[] = {
        {"48 kHz stereo float", SampleType::float32, 48000, 2},
        {"44.1 kHz stereo 16-bit", SampleType::int16, 44100, 2},
        {"96 kHz mono 32-bit", SampleType::int32, 96000, 1},
        {"22.05 kHz mono 8-bit", SampleType::uint8, 22050, 1},
        {"8 kHz mono 16-bit (up)", SampleType::int16, 8000, 1},
        {"16 kHz stereo float", SampleType::float32, 16000, 2},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        PcmConverter converter(layout.type, layout.rate, layout.channels);
        const QByteArray input
            = toneFrames(layout.type, layout.rate, layout.channels, 1000, 0.5, 1.0);
        const QByteArray out = convertToTheEnd(converter, input);
        EXPECT_NEAR(out.size() / 2, 16000, 1);
        const ToneFigures figures = measureTone(outputSamples(out), 1000, 0.5);
        EXPECT_NEAR(figures.rms, 0.5 / std::sqrt(2.0), 0.004); // within 0.1 dB
        // 8-bit input carries its own noise at about -43 dB.
        EXPECT_LT(figures.errorDb, layout.type == SampleType::uint8 ? -38 : -60);
        EXPECT_EQ(converter.clippedSamples(), 0);

        if (layout.rate >= 24000) {
            PcmConverter filtering(layout.type, layout.rate, layout.channels);
            const QByteArray high
                = toneFrames(layout.type, layout.rate, layout.channels, 11000, 0.5, 1.0);
            const QList<double> folded = outputSamples(convertToTheEnd(filtering, high));
            // Away from the two ends, where the tone starts and stops at once.
            double power = 0;
            for (qsizetype i = 1600; i < folded.size() - 1600; ++i)
                power += folded[i] * folded[i];
            const double rms = std::sqrt(power / double(folded.size() - 3200));
            EXPECT_LT(20 * std::log10(std::max(rms, 1e-9) / (0.5 / std::sqrt(2.0))), -70);
        }
    }
}

TEST(PcmConverter, DownmixesAndResamplesTheSameInPiecesAsInOne)
{
    // 48 kHz stereo float, 0.1 s of a slow ramp on the left and half of it inverted on the right.
    QByteArray input;
    for (int i = 0; i < 4800; ++i) {
        const float left = float(i) / 4800.0f;
        const float right = -left / 2;
        for (float value : {left, right}) {
            quint32 bits;
            std::memcpy(&bits, &value, 4);
            char bytes[4];
            qToLittleEndian(bits, bytes);
            input.append(bytes, 4);
        }
    }
    PcmConverter whole(PcmConverter::SampleType::float32, 48000, 2);
    const QByteArray once = convertToTheEnd(whole, input);
    EXPECT_EQ(once.size() / 2, 1600);
    // Sample 800 at 16 kHz is input frame 2400: (0.5 - 0.25) / 2 of full scale.
    EXPECT_NEAR(qFromLittleEndian<qint16>(once.constData() + 1600), 0.125 * 32768, 2);

    PcmConverter pieces(PcmConverter::SampleType::float32, 48000, 2);
    QByteArray joined;
    for (qsizetype at = 0; at < input.size(); at += 1001) // cut mid-frame on purpose
        joined += pieces.convert(input.mid(at, 1001));
    // The filter looks a few milliseconds ahead: the rest comes with the end of the stream.
    EXPECT_LT(joined.size(), once.size());
    joined += pieces.flush();
    EXPECT_EQ(joined, once);
}

TEST(PcmConverter, SixteenBitInputKeepsItsValuesAndLouderInputIsHeldAtFullScale)
{
    // 16-bit mono at 16 kHz passes untouched; two equal 16-bit channels give the same values.
    QByteArray stereo;
    QByteArray mono;
    for (const qint16 value : {qint16(-32768), qint16(-1), qint16(0), qint16(1), qint16(32767)}) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        mono.append(bytes, 2);
        stereo.append(bytes, 2).append(bytes, 2);
    }
    PcmConverter identity(SampleType::int16, 16000, 1);
    EXPECT_TRUE(identity.isIdentity());
    EXPECT_EQ(identity.convert(mono), mono);
    PcmConverter downmix(SampleType::int16, 16000, 2);
    EXPECT_EQ(downmix.convert(stereo), mono);

    // A float input driven past full scale is held there, never wrapped round.
    PcmConverter loud(SampleType::float32, 48000, 1);
    const QList<double> out = outputSamples(
        convertToTheEnd(loud, toneFrames(SampleType::float32, 48000, 1, 500, 1.5, 0.2)));
    EXPECT_GT(loud.clippedSamples(), 0);
    double highest = 0;
    double lowest = 0;
    for (qsizetype i = 1; i < out.size(); ++i) {
        highest = std::max(highest, out[i]);
        lowest = std::min(lowest, out[i]);
        // A wrapped sample would jump from one end of the scale to the other.
        EXPECT_LT(std::fabs(out[i] - out[i - 1]), 0.5) << "at " << i;
    }
    EXPECT_NEAR(highest, 32767.0 / 32768, 1e-9);
    EXPECT_NEAR(lowest, -1.0, 1e-9);
}
