#include "features/transcription/services/qt_mic_recorder.h"
#include "private_pulse_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "speech_clip.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <numbers>
#include <random>

namespace {

constexpr auto kSermonWords
    = "turn with me to john chapter three verse sixteen for god so loved the world that he gave "
      "his only begotten son that whosoever believeth in him should not perish but have "
      "everlasting life now let us read romans chapter eight verse twenty eight";

// What a recorder sends from the moment its stream runs until the clip has been played into
// the microphone and a second more.
QByteArray recordWhilePlaying(
    PrivatePulseServer& pulse, const PrivatePulseServer::VirtualMic& mic, const QString& playedWav)
{
    QtMicRecorder recorder;
    QByteArray recorded;
    int chunks = 0;
    QObject::connect(&recorder, &MicRecorder::audioChunk, [&](const QByteArray& chunk) {
        EXPECT_EQ(chunk.size(), MicRecorder::kChunkBytes);
        recorded += chunk;
        ++chunks;
    });
    runTask(recorder.start(mic.name));
    EXPECT_TRUE(waitUntil([&] { return chunks >= 3; }, 20000))
        << "no audio from " << qPrintable(mic.name);
    QProcess player;
    pulse.play(player, playedWav, mic);
    EXPECT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 60000))
        << "the clip did not finish playing";
    EXPECT_EQ(player.exitCode(), 0) << player.readAll().constData();
    const int played = chunks;
    EXPECT_TRUE(waitUntil([&] { return chunks >= played + 10; }, 20000));
    runTask(recorder.stop());
    recorder.dispose();
    return recorded;
}

} // namespace

// The devices PulseAudio offers a program: a USB microphone's 48 kHz stereo float, a sound card's
// 44.1 kHz, a headset's 16 kHz mono. Through each, what the program sends must be the clip that
// was played (same shape, same level, nothing clipped) and the recogniser must hear in it what
// it hears in the clip sent straight from the file. The recording is not the clip sample for
// sample (the conversion leaves its small error, the sound server may start it between two
// samples), and a word at the edge of what the recogniser can tell apart may go either way, so
// the two are compared by their word error rates.
TEST(MicCapture, SendsWhatWasPlayedAtEveryDeviceFormat)
{
    if (!service::PocketSphinxStream::isAvailable())
        GTEST_SKIP() << "needs PocketSphinx (scripts/setup installs it)";
    const QList<PrivatePulseServer::VirtualMic> mics {
        {QStringLiteral("orlinde_mic_48k_float"), QStringLiteral("float32le"), 48000, 2},
        {QStringLiteral("orlinde_mic_44k"), QStringLiteral("s16le"), 44100, 2},
        {QStringLiteral("orlinde_mic_16k_mono"), QStringLiteral("s16le"), 16000, 1},
    };
    PrivatePulseServer pulse(mics);
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();
    const QString spoken = QLatin1String(kSermonWords);
    const SpeechClip clip = synthesiseSpeechClip(spoken, pulse.tempPath({}));
    ASSERT_TRUE(clip.problem.isEmpty()) << clip.problem.toStdString();
    const QList<double> reference = pcmSamples(clip.pcm16k);
    const QString direct = transcribeWithLocalRecogniser(clip.pcm16k);
    const double directErrors = wordErrorRate(spoken, direct);
    std::cout << "direct: word error " << directErrors << "\n  heard: " << direct.toStdString()
              << "\n";
    ASSERT_LT(directErrors, 0.5) << "the recogniser does not hear the clip sent directly";

    for (const auto& mic : mics) {
        SCOPED_TRACE(mic.name.toStdString());
        const QString played = pulse.tempPath(mic.name + QStringLiteral(".wav"));
        const QString converted
            = convertClipForDevice(clip.wavPath, played, mic.format, mic.rate, mic.channels);
        ASSERT_TRUE(converted.isEmpty()) << converted.toStdString();

        const QByteArray recorded = recordWhilePlaying(pulse, mic, played);
        const QList<double> samples = pcmSamples(recorded);
        const auto alignment = alignClip(reference, samples);
        ASSERT_TRUE(alignment.has_value()) << "the recording is shorter than the clip";
        const QByteArray heard = recorded.mid(alignment->offset * 2, clip.pcm16k.size());
        const QString transcript = transcribeWithLocalRecogniser(heard);
        const double errors = wordErrorRate(spoken, transcript);
        const BlockAgreement blocks = agreementByBlocks(reference, samples, alignment->offset);
        std::cout << mic.name.toStdString() << ": whole clip " << alignment->correlation << "; "
                  << blocks.blocks << " blocks of voice, median " << blocks.median << ", lowest "
                  << blocks.lowest << ", level " << blocks.levelRatio << "; word error " << errors
                  << "\n  heard: " << transcript.toStdString() << "\n";
        // What is left over is the conversion's error: ours reaches 0.99998 over the whole clip,
        // some 47 dB under the voice; PulseAudio's own resampler, which the recorder used to
        // leave the conversion to, 0.9991, and a plain interpolation, which folds the sound
        // above 8 kHz back in, 0.997. Both spoil every block alike, where a busy machine's
        // sound server spoils only the blocks its gaps fall in.
        ASSERT_GT(blocks.blocks, 0);
        EXPECT_GT(blocks.median, 0.9995);
        // Within 0.1 dB of the clip, and no sample held at full scale.
        EXPECT_GT(blocks.levelRatio, 0.989);
        EXPECT_LT(blocks.levelRatio, 1.012);
        const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GT(*lowest, -32768);
        EXPECT_LT(*highest, 32767);
        EXPECT_LE(errors, directErrors + 0.05) << "direct: " << direct.toStdString();
    }
}

// A busy machine's sound server leaves a gap in what it records, or skips a little: the whole
// clip no longer lines up, but that is no fault of the conversion. Noise spread through the
// whole recording is.
TEST(MicCapture, AGapInTheRecordingSpoilsOnlyTheBlocksItFallsIn)
{
    // Twelve seconds of something voice-like: syllables of noise, 150 ms each, with pauses.
    std::mt19937 random(2026);
    std::normal_distribution<double> noise(0, 3000);
    QList<double> clip;
    for (int syllable = 0; syllable < 60; ++syllable) {
        for (int i = 0; i < 2400; ++i)
            clip.append(noise(random) * std::sin(std::numbers::pi * i / 2400));
        clip.append(QList<double>(800, 0.0));
    }
    QList<double> recording(8000, 0.0);
    recording += clip.mid(0, 60000);
    recording += QList<double>(480, 0.0); // 30 ms of nothing the server had no time to fill
    recording += clip.mid(60000, 60000);
    recording += clip.mid(120000 + 320); // 20 ms it skipped to catch up
    recording += QList<double>(16000, 0.0);

    const auto whole = alignClip(clip, recording);
    ASSERT_TRUE(whole.has_value());
    const BlockAgreement gapped = agreementByBlocks(clip, recording, whole->offset);
    std::cout << "gaps: whole clip " << whole->correlation << ", median " << gapped.median
              << ", lowest " << gapped.lowest << "\n";
    EXPECT_LT(whole->correlation, 0.9995);
    EXPECT_GT(gapped.median, 0.99999);
    EXPECT_NEAR(gapped.levelRatio, 1.0, 0.01);

    // Noise some 24 dB under the voice all through, as a poor conversion leaves it.
    std::normal_distribution<double> hiss(0, 130);
    QList<double> noisy = recording;
    for (double& sample : noisy)
        sample += hiss(random);
    const BlockAgreement poor = agreementByBlocks(clip, noisy, whole->offset);
    std::cout << "noise: median " << poor.median << "\n";
    EXPECT_LT(poor.median, 0.9995);
}
