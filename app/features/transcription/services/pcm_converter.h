#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <vector>

// Turns captured audio of any common layout into what the speech service takes: 16-bit, 16 kHz,
// mono. Fed piece by piece: it keeps what it needs between pieces, so a stream cut anywhere
// converts as if it came in one piece.
//
// The channels are averaged; another rate is resampled through a band-limited (Kaiser-windowed
// sinc) low-pass at 7.6 kHz, about 80 dB down from 8 kHz on, so that nothing above what 16 kHz
// can carry folds back over the voice. The filter looks a few milliseconds ahead: those samples
// come out with the next piece, or with flush() at the end of a stream.
class PcmConverter {
public:
    enum class SampleType { uint8, int16, int32, float32 };
    static constexpr int kTargetRate = 16000;

    PcmConverter(SampleType type, int sampleRate, int channels);

    // True when the input already is the target layout and passes through untouched.
    bool isIdentity() const;

    // Little-endian interleaved frames in, 16-bit little-endian mono at 16 kHz out.
    QByteArray convert(const QByteArray& input);
    // The end of the stream: what the filter still holds, as if silence followed. Nothing
    // more is converted after it.
    QByteArray flush();

    // Output samples that were full scale or beyond and had to be held at full scale.
    qint64 clippedSamples() const { return m_clipped; }

    static int bytesPerSample(SampleType type);

private:
    double sampleAt(const char* frame) const;
    void appendOutput(QByteArray& out, double value);
    // The output samples whose filter window lies within the input received so far; to the end:
    // every one up to the last input frame, with silence after it.
    void resampleInto(QByteArray& out, bool toTheEnd);

    SampleType m_type;
    int m_rate;
    int m_channels;
    int m_frameBytes;
    QByteArray m_carry; // a partial frame from the previous piece
    qint64 m_clipped = 0;

    // Resampling: the mono input from frame m_historyStart on, the frames received and the
    // output samples made so far. Output sample n stands at input position n * rate / 16000.
    std::vector<float> m_history;
    qint64 m_historyStart = 0;
    qint64 m_received = 0;
    qint64 m_produced = 0;
    double m_kernelScale = 1; // kernel units (zero crossings of the sinc) per input frame
    double m_reach = 0; // the filter's half width, in input frames
    bool m_flushed = false;
};
