/*
 * Makes spoken test clips and measures how much of them survives in a recording. Text becomes a
 * WAV file and 16 kHz mono samples through text2wave and sox. A recording is then lined up with
 * the reference by correlation, coarsely by loudness and then finely by sample, and the offset
 * found can start a comparison block by block. A second path feeds samples to the local recogniser
 * and counts the word errors in what it heard. Offsets and block sizes are in samples and their
 * times assume 16 kHz, so the reference and the recording must both be at that rate.
 */
#include "speech_clip.h"

#include "private_pulse_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

// The folder must exist. The files have fixed names, so a second clip made in the same folder
// overwrites the first. Callers check the problem before they use the path or the samples.
SpeechClip synthesiseSpeechClip(const QString& text, const QString& folder)
{
    SpeechClip clip;
    const QString textPath = QDir(folder).filePath(QStringLiteral("clip.txt"));
    QFile textFile(textPath);
    if (!textFile.open(QIODevice::WriteOnly)) {
        clip.problem = QStringLiteral("cannot write %1").arg(textPath);
        return clip;
    }
    textFile.write(text.toUtf8());
    // Closed before text2wave starts, so that the whole text is on disk when it reads the file.
    textFile.close();
    clip.wavPath = QDir(folder).filePath(QStringLiteral("clip.wav"));
    clip.problem = runToolForTest(QStringLiteral("text2wave"),
        {QStringLiteral("-eval"), QStringLiteral("(voice_cmu_us_slt_arctic_hts)"),
            QStringLiteral("-o"), clip.wavPath, textPath});
    if (!clip.problem.isEmpty()) {
        clip.problem += QStringLiteral(" (scripts/setup installs festival and festvox-us-slt-hts)");
        return clip;
    }
    const QString rawPath = QDir(folder).filePath(QStringLiteral("clip-16k.raw"));
    // Raw output has no header, so the bytes can be read as samples directly. -D turns dithering
    // off, which would add noise to the reference.
    clip.problem = runToolForTest(QStringLiteral("sox"),
        {QStringLiteral("-D"), clip.wavPath, QStringLiteral("-r"), QStringLiteral("16000"),
            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-e"),
            QStringLiteral("signed-integer"), QStringLiteral("-b"), QStringLiteral("16"),
            QStringLiteral("-t"), QStringLiteral("raw"), rawPath});
    if (!clip.problem.isEmpty())
        return clip;
    QFile raw(rawPath);
    if (!raw.open(QIODevice::ReadOnly))
        clip.problem = QStringLiteral("sox wrote no %1").arg(rawPath);
    else
        clip.pcm16k = raw.readAll();
    return clip;
}

QString convertClipForDevice(
    const QString& fromWav, const QString& toWav, const QString& format, int rate, int channels)
{
    // "float32le" gives 32-bit floating point; a format that does not begin with "float" gives
    // 16-bit signed integers.
    const bool isFloat = format.startsWith(QLatin1String("float"));
    return runToolForTest(QStringLiteral("sox"),
        {fromWav, QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
            QString::number(channels), QStringLiteral("-e"),
            isFloat ? QStringLiteral("floating-point") : QStringLiteral("signed-integer"),
            QStringLiteral("-b"), isFloat ? QStringLiteral("32") : QStringLiteral("16"), toWav});
}

QList<double> pcmSamples(const QByteArray& pcm)
{
    // Values keep the 16-bit range and are not scaled to 1. An odd last byte is dropped: five
    // bytes give two samples.
    QList<double> samples;
    samples.reserve(pcm.size() / 2);
    for (qsizetype at = 0; at + 1 < pcm.size(); at += 2)
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + at));
    return samples;
}

namespace {

using Samples = std::span<const double>;

// Pearson correlation of the reference with the recording from `offset` on, and the level ratio.
std::pair<double, double> clipCorrelationAt(Samples reference, Samples recording, qsizetype offset)
{
    // The caller makes sure that offset plus the reference's length stays within the recording,
    // since nothing is checked here.
    double sumRef = 0;
    double sumRec = 0;
    double sumRefRef = 0;
    double sumRecRec = 0;
    double sumRefRec = 0;
    const auto n = qsizetype(reference.size());
    for (qsizetype i = 0; i < n; ++i) {
        const double a = reference[i];
        const double b = recording[offset + i];
        sumRef += a;
        sumRec += b;
        sumRefRef += a * a;
        sumRecRec += b * b;
        sumRefRec += a * b;
    }
    // These are n times the real covariance and variances, and the factor cancels in the quotient.
    // For 1, 2, 3 against 2, 4, 6 they are 28 - 24 = 4, 14 - 12 = 2 and 56 - 48 = 8, so the
    // correlation is 4 / sqrt(16) = 1 and the level ratio sqrt(56 / 14) = 2.
    const double covariance = sumRefRec - sumRef * sumRec / n;
    const double varianceRef = sumRefRef - sumRef * sumRef / n;
    const double varianceRec = sumRecRec - sumRec * sumRec / n;
    // A constant stretch, such as digital silence, has no variance and would divide by zero. It
    // counts as no likeness at all.
    if (varianceRef <= 0 || varianceRec <= 0)
        return {0, 0};
    return {covariance / std::sqrt(varianceRef * varianceRec), std::sqrt(sumRecRec / sumRefRef)};
}

// Gives the root mean square of each whole frame. A remainder is left out: 500 samples in frames
// of 160 give three values.
QList<double> clipEnvelope(const QList<double>& samples, int frame)
{
    QList<double> envelope;
    for (qsizetype at = 0; at + frame <= samples.size(); at += frame) {
        double energy = 0;
        for (int i = 0; i < frame; ++i)
            energy += samples[at + i] * samples[at + i];
        envelope.append(std::sqrt(energy / frame));
    }
    return envelope;
}

double energyOf(Samples samples)
{
    double energy = 0;
    for (const double sample : samples)
        energy += sample * sample;
    return energy;
}

// Where `reference` lies best in `recording` starting from a whole offset in [from, to].
ClipAlignment bestAlignment(Samples reference, Samples recording, qsizetype from, qsizetype to)
{
    ClipAlignment alignment;
    // Lower than a correlation can be, so the first offset tried replaces it. Among equals the
    // earliest offset stays.
    alignment.correlation = -2;
    for (qsizetype offset = from; offset <= to; ++offset) {
        const auto [correlation, level] = clipCorrelationAt(reference, recording, offset);
        if (correlation > alignment.correlation)
            alignment = {offset, correlation, level};
    }
    // A device whose clock runs at another rate starts its samples between two of ours: the
    // recording is compared at eighths of a sample around the best whole one too, through a
    // band-limited interpolation, so a shift of half a sample does not count as a difference.
    constexpr int kTaps = 32;
    const qsizetype base = alignment.offset;
    const auto n = qsizetype(reference.size());
    // The interpolation reads 32 samples before the match and 32 after it. A match too close to
    // either end keeps its whole-sample result.
    if (base < kTaps + 1 || base + n + kTaps + 1 >= qsizetype(recording.size()))
        return alignment;
    QList<double> shifted(n);
    // Shifts run from -0.5 to +0.375, since +0.5 is the same point as -0.5 from the next whole
    // offset. Zero is already measured, and its sinc would be 0 / 0 at k = 0.
    for (int eighth = -4; eighth < 4; ++eighth) {
        if (eighth == 0)
            continue;
        const double shift = eighth / 8.0;
        double weights[2 * kTaps + 1];
        for (int k = -kTaps; k <= kTaps; ++k) {
            const double x = k - shift;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            // A raised cosine that fades the sinc out towards its ends. x reaches at most 32.5
            // here, so dividing by 33 keeps it inside the window.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (kTaps + 1));
            weights[k + kTaps] = sinc * window;
        }
        for (qsizetype i = 0; i < n; ++i) {
            double sum = 0;
            for (int k = -kTaps; k <= kTaps; ++k)
                sum += weights[k + kTaps] * recording[base + i + k];
            shifted[i] = sum;
        }
        const auto [correlation, level] = clipCorrelationAt(reference, shifted, 0);
        // Only the correlation and level take the finer result. The offset stays a whole sample,
        // because callers use it as an index.
        if (correlation > alignment.correlation) {
            alignment.correlation = correlation;
            alignment.levelRatio = level;
        }
    }
    return alignment;
}

} // namespace

std::optional<ClipAlignment> alignClip(
    const QList<double>& reference, const QList<double>& recording)
{
    if (reference.isEmpty() || recording.size() < reference.size())
        return std::nullopt;
    // First by the loudness of 10 ms frames, then sample by sample around the best frame.
    constexpr int kFrame = 160;
    const QList<double> refEnvelope = clipEnvelope(reference, kFrame);
    const QList<double> recEnvelope = clipEnvelope(recording, kFrame);
    qsizetype coarse = 0;
    double best = -2;
    // Comparing frames makes both the number of lags and the length of each comparison about 160
    // times smaller than with samples.
    for (qsizetype lag = 0; lag + refEnvelope.size() <= recEnvelope.size(); ++lag) {
        const double c = clipCorrelationAt(refEnvelope, recEnvelope, lag).first;
        if (c > best) {
            best = c;
            coarse = lag;
        }
    }
    // Two frames either side, so a best frame of 50 is searched from 7680 to 8320. The upper limit
    // keeps the whole reference inside the recording, including the tail its envelope left out.
    const qsizetype from = std::max<qsizetype>(0, coarse * kFrame - 2 * kFrame);
    const qsizetype to
        = std::min<qsizetype>(recording.size() - reference.size(), coarse * kFrame + 2 * kFrame);
    return bestAlignment(reference, recording, from, to);
}

BlockAgreement agreementByBlocks(
    const QList<double>& reference, const QList<double>& recording, qsizetype offset)
{
    constexpr qsizetype kBlock = 1600; // 100 ms
    // A gap or a skip the sound server leaves moves everything after it; each block is looked
    // for this far either side of where the block before it was found.
    constexpr qsizetype kDrift = 800;
    BlockAgreement agreement;
    if (reference.isEmpty())
        return agreement;
    const double clipEnergyPerSample = energyOf(reference) / double(reference.size());
    QList<double> correlations;
    double referenceEnergy = 0;
    double recordingEnergy = 0;
    // The lag is the position in the recording minus the position in the reference.
    qsizetype lag = offset;
    for (qsizetype at = 0; at + kBlock <= reference.size(); at += kBlock) {
        const Samples block = Samples(reference).subspan(at, kBlock);
        // Energy grows with the square of the level, so a quarter of the level is a sixteenth of
        // the energy. For a clip at 1000 RMS, blocks below 250 are skipped.
        const double energy = energyOf(block);
        // Only blocks of voice: at least a quarter of the clip's level.
        if (energy / kBlock < clipEnergyPerSample / 16)
            continue;
        const qsizetype from = std::max<qsizetype>(0, lag + at - kDrift);
        const qsizetype to = std::min<qsizetype>(recording.size() - kBlock, lag + at + kDrift);
        // The recording has no room left for this block, nor for later ones, which lie further on.
        // Blocks not reached are not in the count.
        if (from > to)
            break;
        const ClipAlignment found = bestAlignment(block, recording, from, to);
        correlations.append(found.correlation);
        // With a lag of 4000 the block at 1600 is expected at 5600. If it is found at 5680 the lag
        // becomes 4080, and the next block is looked for around 7280. The total drift may thus
        // exceed 800 samples.
        lag = found.offset - at;
        referenceEnergy += energy;
        // Squaring the level ratio and multiplying by the block's energy gives back the
        // recording's energy, so loud blocks weigh more in the overall ratio than quiet ones.
        recordingEnergy += found.levelRatio * found.levelRatio * energy;
    }
    if (correlations.isEmpty())
        return agreement;
    agreement.blocks = int(correlations.size());
    std::ranges::sort(correlations);
    agreement.lowest = correlations.first();
    // With an even count this is the upper of the two middle values.
    agreement.median = correlations[correlations.size() / 2];
    agreement.levelRatio = std::sqrt(recordingEnergy / referenceEnergy);
    return agreement;
}

QString transcribeWithLocalRecogniser(const QByteArray& pcm16k)
{
    // The callbacks hold references to these two, which are declared before the stream and so
    // outlive it.
    QStringList finals;
    bool closed = false;
    service::SttStream::Outlet outlet {
        .sendJson =
            [&finals](const QJsonObject& frame) {
                if (!frame.value(QStringLiteral("is_final")).toBool())
                    return;
                const QString text = frame.value(QStringLiteral("channel"))
                                         .toObject()
                                         .value(QStringLiteral("alternatives"))
                                         .toArray()
                                         .first()
                                         .toObject()
                                         .value(QStringLiteral("transcript"))
                                         .toString();
                if (!text.trimmed().isEmpty())
                    finals.append(text.trimmed());
            },
        .sendText = [](const QString&) {},
        .close = [&closed](int, const QString&) { closed = true; },
        .abort = [&closed] { closed = true; },
    };
    service::PocketSphinxStream stream({}, outlet);
    // 3200 bytes are 1600 samples, or 100 ms; the last piece may be shorter.
    for (qsizetype at = 0; at < pcm16k.size(); at += 3200)
        stream.audio(pcm16k.mid(at, 3200));
    stream.closeStream();
    // If the stream does not close within two minutes, the finals that have arrived so far are
    // returned.
    waitUntil([&closed] { return closed; }, 120000);
    return finals.join(QLatin1Char(' ')).toLower();
}

double wordErrorRate(const QString& expected, const QString& heard)
{
    const QStringList want = expected.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList got = heard.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Without expected words there is nothing to divide by, so any heard word counts as a full
    // error.
    if (want.isEmpty())
        return got.isEmpty() ? 0 : 1;
    // Word edit distance, keeping one row at a time. previous[j] is the cost of turning the
    // expected words handled so far into the first j heard ones; before the first word that is j
    // insertions.
    QList<qsizetype> previous(got.size() + 1);
    for (qsizetype j = 0; j <= got.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= want.size(); ++i) {
        QList<qsizetype> current(got.size() + 1);
        current[0] = i;
        for (qsizetype j = 1; j <= got.size(); ++j) {
            // The other two choices are an expected word that was missed and a heard word that is
            // extra. "turn with me to" heard as "turn with me two john" costs one substitution and
            // one insertion, a rate of 2 / 4 = 0.5. Many extra words can take the rate above 1.
            const qsizetype substitution = previous[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        previous = current;
    }
    return double(previous[got.size()]) / double(want.size());
}
