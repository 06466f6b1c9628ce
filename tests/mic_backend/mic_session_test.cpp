#include "auth_test_fixture.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/wakelock_manager.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "private_pulse_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "speech_clip.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"
#include "support/voice_playback_tools.h"
#include "support/wait_until.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>

namespace {

constexpr auto kReferenceEndsTheSentence = "turn with me to john chapter three verse sixteen";

} // namespace

// The program's own microphone path, as a church sets it up: the default input of the sound
// server is a remapped monitor of the sink the preacher's voice plays into, at the server's
// default format (44.1 kHz stereo, not what the speech service takes). The session starts, the
// recorder, the converter and the stream do their part, the service's recogniser listens.
class MicSessionTest : public SessionUsageFixture {
protected:
    MicSessionTest()
    {
        setAudioInputFile({});
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        container.overrideWith(
            sttBaseUrlProvider, [this](Ref&) { return localService().sttBaseUrl(); });
        container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        localService().stt().setOptions({.engine = service::SttEngine::pocketSphinx});
    }
    ~MicSessionTest() override
    {
        container.invalidate(transcriptionControllerProvider);
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
    }

    TranscriptionController& controller()
    {
        return container.read(transcriptionControllerProvider);
    }
    const TranscriptionState& tx() { return controller().state(); }
};

// The preacher names the verse at the very end of what he says, right after Start: the clip
// (one second of silence, the sentence, two seconds of silence) begins to play as the session
// starts, and every word of it must be in the transcript, the first ones, heard while the
// speech socket was still connecting, and the reference at the end.
TEST_F(MicSessionTest, ASentenceEndingOnTheReferenceIsHeardWordForWord)
{
    if (const QString missing = missingToolForPlayedVoice(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is missing (scripts/setup installs it)";
    const PrivatePulseServer::VirtualMic pulpit {QStringLiteral("orlinde_pulpit"), {}, 0, 0};
    PrivatePulseServer pulse({pulpit});
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();
    ASSERT_EQ(pulse.setDefaultSource(pulpit.name), QString());

    const QString spoken = QLatin1String(kReferenceEndsTheSentence);
    const SpeechClip clip = synthesiseSpeechClip(spoken, pulse.tempPath({}));
    ASSERT_TRUE(clip.problem.isEmpty()) << clip.problem.toStdString();
    const QString played = pulse.tempPath(QStringLiteral("played.wav"));
    ASSERT_EQ(runToolForTest(QStringLiteral("sox"),
                  {QStringLiteral("-D"), clip.wavPath, QStringLiteral("-r"),
                      QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                      QStringLiteral("-b"), QStringLiteral("16"), played, QStringLiteral("pad"),
                      QStringLiteral("1"), QStringLiteral("2")}),
        QString());

    ASSERT_TRUE(signIn());
    controller();
    ASSERT_TRUE(QTest::qWaitFor([this] { return tx().permissionsReady; }, 20000));

    // Start, and the clip plays at once: the session's start (the key, the service's session,
    // the socket, the recorder) overlaps the first second.
    auto starting = controller().start();
    QProcess player;
    player.setProcessEnvironment(pulse.environment());
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(
        QStringLiteral("paplay"), {QStringLiteral("--device=%1_speaker").arg(pulpit.name), played});
    runTask(std::move(starting));
    ASSERT_TRUE(tx().isListening);
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(player.exitCode(), 0) << player.readAll().constData();

    // The two seconds of silence after the reference end the utterance: its final comes back
    // as soon as the recogniser has decoded it, however long that takes on a busy machine.
    const auto heard = [this] { return tx().transcriptLines.join(QLatin1Char(' ')).toLower(); };
    waitUntil([&] { return heard().endsWith(QLatin1String("sixteen")); }, 60000);
    std::cout << "heard: " << heard().toStdString() << " | " << tx().currentPartial.toStdString()
              << "\n";
    EXPECT_EQ(heard().toStdString(), spoken.toStdString());
    runTask(controller().stop());
}
