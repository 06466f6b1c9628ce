#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A spoken clip made at test time with Festival's natural voice (Debian's festvox-us-slt-hts):
// its WAV file as the voice made it, and the same speech as 16-bit 16 kHz mono, which is what
// the program would send if the clip came straight from a file. Both are the same on every run
// (the voice is, and the conversion adds no random dither), so the recogniser's words are too.
struct SpeechClip {
    QString wavPath;
    QByteArray pcm16k;
    QString problem; // empty when the clip was made
};

SpeechClip synthesiseSpeechClip(const QString& text, const QString& folder);

// The same file in another format for a device to play (sox converts it); empty when it worked.
QString convertClipForDevice(
    const QString& fromWav, const QString& toWav, const QString& format, int rate, int channels);

// 16-bit mono samples, little-endian.
QList<double> pcmSamples(const QByteArray& pcm);

// Where `reference` lies in `recording`: the offset (in samples) with the highest correlation,
// and that correlation and the level of the recording there relative to the reference.
struct ClipAlignment {
    qsizetype offset = 0;
    double correlation = 0;
    double levelRatio = 0; // RMS of the recording's stretch over the reference's
};
std::optional<ClipAlignment> alignClip(
    const QList<double>& reference, const QList<double>& recording);

// How closely the recording follows the reference 100 ms of voice at a time, each block found
// near where the one before it lay, from `offset` (where the whole clip lies best) on. A sound
// server that falls behind on a busy machine leaves a gap or skips a few milliseconds, which
// spoils the blocks it falls in and moves the rest; a conversion's error spoils every block. So
// the median block says how good the conversion is, whatever the machine's load.
struct BlockAgreement {
    double median = 0;
    double lowest = 0;
    int blocks = 0;
    double levelRatio = 0; // over every block of voice, each where it lies best
};
BlockAgreement agreementByBlocks(
    const QList<double>& reference, const QList<double>& recording, qsizetype offset);

// What the local speech service's recogniser makes of 16 kHz audio sent in 100 ms frames, as
// the program sends it: the final transcripts joined.
QString transcribeWithLocalRecogniser(const QByteArray& pcm16k);

// Word error rate of `heard` against `expected`: substitutions, insertions and deletions per
// expected word.
double wordErrorRate(const QString& expected, const QString& heard);
