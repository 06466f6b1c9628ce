#pragma once

#include <QByteArray>
#include <QtGlobal>

// Turns captured audio of any common layout into what the speech service takes: 16-bit, 16 kHz,
// mono. Fed piece by piece: it keeps what it needs between pieces, so a stream cut anywhere
// converts as if it came in one piece.
class PcmConverter {
public:
    enum class SampleType { uint8, int16, int32, float32 };
    static constexpr int kTargetRate = 16000;

    PcmConverter(SampleType type, int sampleRate, int channels);

    // True when the input already is the target layout and passes through untouched.
    bool isIdentity() const;

    // Little-endian interleaved frames in, 16-bit little-endian mono at 16 kHz out.
    QByteArray convert(const QByteArray& input);

    static int bytesPerSample(SampleType type);

private:
    double sampleAt(const char* frame) const;

    SampleType m_type;
    int m_rate;
    int m_channels;
    int m_frameBytes;
    QByteArray m_carry; // a partial frame from the previous piece
    // Linear interpolation between the last frame of the previous piece and the next one.
    double m_previous = 0;
    bool m_havePrevious = false;
    double m_position = 0; // of the next output sample, in input frames after m_previous
};
