// The same account on two instances of the program, each with its own data folder: the second
// is a separate process of this test program (its own temporary home, preferences and data),
// against one service. Starting a session there takes it over; the first is told it ended
// elsewhere, and follows the second's live picture and preferences.

#include "core/services/follow_wakelock_provider.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/follow_publisher.h"
#include "features/follow/services/follow_subscriber.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/verses/providers/verses_controller.h"
#include "follow_device.h"
#include "platform/state/ref.h"
#include "service/store/service_store.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr auto kRoleVariable = "ORLINDE_TEST_SECOND_INSTANCE";

// A microphone that records silence; nothing here is about what is heard.
class SilentMic final : public MicRecorder {
public:
    QCoro::Task<QList<InputDevice>> listInputDevices() override
    {
        QList<InputDevice> devices {{"builtin", "Built-in Microphone"}};
        co_return devices;
    }
    QCoro::Task<> start(std::optional<QString>) override
    {
        m_recording = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        m_recording = false;
        co_return;
    }
    bool isRecording() const override { return m_recording; }
    void dispose() override { m_recording = false; }

private:
    bool m_recording = false;
};

// One instance of the program as far as sessions and follow mode go: signed in, both follow
// sides running, a silent microphone, the service's speech endpoint.
struct ProgramInstance {
    ProgramInstance(const QString& baseUrl, const QString& token, const QString& sttUrl)
        : device(baseUrl, token)
    {
        device.container.overrideWith(sttBaseUrlProvider, [sttUrl](Ref&) { return sttUrl; });
        device.container.overrideWith(micRecorderFactoryProvider, [](Ref&) -> MicRecorderFactory {
            return [] { return std::make_unique<SilentMic>(); };
        });
        device.container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
    }

    bool bringUp()
    {
        if (!device.signIn() || !device.startPrefsPublisher())
            return false;
        publisher = std::make_unique<FollowPublisher>(device.container);
        runTask(publisher->start());
        subscriber = device.container.read(followSubscriberProvider);
        TranscriptionController& transcription = controller();
        return waitUntil([&] { return subscriber && subscriber->hasRequested(); })
            && waitUntil([&] { return transcription.state().permissionsReady; });
    }
    TranscriptionController& controller()
    {
        return device.container.read(transcriptionControllerProvider);
    }

    FollowDevice device;
    std::unique_ptr<FollowPublisher> publisher;
    std::shared_ptr<FollowSubscriber> subscriber;
};

QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace

// Runs only as the child the test below starts: the second instance.
TEST(SecondInstance, TakesTheSessionOverAndPresents)
{
    if (qEnvironmentVariableIsEmpty(kRoleVariable))
        GTEST_SKIP() << "started by TwoInstances only";
    // Its own data folder: this process's temporary home, not the first instance's.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_NE(dataFolder, qEnvironmentVariable("ORLINDE_TEST_FIRST_DATA"));
    ProgramInstance second(qEnvironmentVariable("ORLINDE_TEST_BASE_URL"),
        qEnvironmentVariable("ORLINDE_TEST_TOKEN"), qEnvironmentVariable("ORLINDE_TEST_STT_URL"));
    ASSERT_TRUE(second.bringUp());
    runTask(second.controller().start(true));
    ASSERT_TRUE(second.controller().state().isListening);

    // What it presents and how: the first instance follows both.
    runTask(second.device.container.read(versesControllerProvider).presentRef("Genesis", 1, 3));
    DisplaySettingsNotifier& display
        = second.device.container.read(displaySettingsNotifierProvider);
    DisplaySettings settings = display.state();
    settings.bgColor = 0xFF204060;
    display.update(settings);
    second.device.clock.advance(FollowPublisher::kCoalesce);
    std::printf("second-instance: presenting\n");
    std::fflush(stdout);
    // Stays up until the first instance has seen it all.
    const QString done = qEnvironmentVariable("ORLINDE_TEST_DONE_FILE");
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(done); }, 30000));
}

TEST(TwoInstances, TheSecondTakesTheSessionOverAndTheFirstIsToldAndFollows)
{
    if (!qEnvironmentVariableIsEmpty(kRoleVariable))
        GTEST_SKIP();
    LocalServiceFixture service;
    service.localService().stt().setScript({});
    ProgramInstance first(service.baseUrl(), service.token(), service.localService().sttBaseUrl());
    ASSERT_TRUE(first.bringUp());
    runTask(first.controller().start());
    ASSERT_TRUE(first.controller().state().isListening);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kRoleVariable, "1");
    environment.insert("ORLINDE_TEST_BASE_URL", service.baseUrl());
    environment.insert("ORLINDE_TEST_STT_URL", service.localService().sttBaseUrl());
    // The second computer signs in on its own: a token of its own for the same account.
    environment.insert("ORLINDE_TEST_TOKEN",
        service.localService().store().issueToken(service.user().id, "second").plainText);
    environment.insert("ORLINDE_TEST_FIRST_DATA",
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.remove(variable);
    QTemporaryDir shared;
    const QString done = shared.filePath("done");
    environment.insert("ORLINDE_TEST_DONE_FILE", done);
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(testProgram(), {"--gtest_filter=SecondInstance.TakesTheSessionOverAndPresents"});
    ASSERT_TRUE(second.waitForStarted());
    QByteArray output;
    QObject::connect(&second, &QProcess::readyRead, [&] { output += second.readAll(); });

    // Taken over: the first stops listening and flags "kicked elsewhere" for the user.
    ASSERT_TRUE(waitUntil(
        [&] {
            return first.device.container.read(sessionUsageProvider).state().sessionEndedElsewhere;
        },
        30000))
        << output.toStdString();
    EXPECT_FALSE(first.controller().state().isListening);

    // And follows what the second presents, preferences included.
    const VersesController& mirrored = first.device.container.read(versesControllerProvider);
    EXPECT_TRUE(waitUntil(
        [&] {
            return mirrored.liveVerse() && mirrored.liveVerse()->verse == 3
                && first.device.container.read(displaySettingsNotifierProvider).state().bgColor
                == 0xFF204060;
        },
        30000))
        << output.toStdString();

    QFile(done).open(QIODevice::WriteOnly);
    EXPECT_TRUE(second.waitForFinished(30000));
    output += second.readAll();
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
