#include "features/transcription/services/qt_mic_recorder.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr auto kSourceName = "orlinde_test_mic";

// The sources the machine's audio server lists, or absent when no server answers.
std::optional<QStringList> listedSources(const QProcessEnvironment& environment)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return std::nullopt;
    QProcess pactl;
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"),
        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return std::nullopt;
    QStringList sources;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split('\n')) {
        if (!line.trimmed().isEmpty())
            sources.append(line);
    }
    return sources;
}

// A PulseAudio server of the test's own with one null source: silence at the pace of a real
// microphone. PipeWire's pulse server speaks the same protocol, so one found running is used.
class VirtualInput {
public:
    VirtualInput()
    {
        const auto machine = listedSources(QProcessEnvironment::systemEnvironment());
        if (machine && !machine->isEmpty())
            return; // the machine already lists inputs: capture from those
        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulseaudio.isEmpty()) {
            m_problem = QStringLiteral(
                "no audio input is listed and the pulseaudio program is missing; scripts/setup "
                "installs it (packages pulseaudio, pulseaudio-utils)");
            return;
        }
        const QString runtime = m_dir.path();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), runtime);
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(pulseaudio,
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1"),
                QStringLiteral("--load=module-null-source source_name=%1")
                    .arg(QLatin1String(kSourceName))});
        if (!m_server.waitForStarted(10000)) {
            m_problem = QStringLiteral("the pulseaudio server did not start: %1")
                            .arg(m_server.errorString());
            return;
        }
        const QString address = QStringLiteral("unix:%1/pulse/native").arg(runtime);
        environment.insert(QStringLiteral("PULSE_SERVER"), address);
        // Waits for the server's socket, not for time: pactl answers once it is up.
        const bool up = waitUntil(
            [&] {
                const auto sources = listedSources(environment);
                return (sources && !sources->isEmpty()) || m_server.state() == QProcess::NotRunning;
            },
            20000);
        if (!up || m_server.state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("the pulseaudio server started but lists no source (this "
                                       "machine cannot run an audio server): %1")
                            .arg(QString::fromUtf8(m_server.readAll()));
            return;
        }
        // Only now, before Qt Multimedia is first used, does the test's process look there.
        qputenv("PULSE_SERVER", address.toUtf8());
        m_own = true;
    }

    ~VirtualInput()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    const QString& problem() const { return m_problem; }
    bool isOwn() const { return m_own; }

private:
    QTemporaryDir m_dir {QDir::tempPath() + QStringLiteral("/orlinde-pulse-XXXXXX")};
    QProcess m_server;
    QString m_problem;
    bool m_own = false;
};

} // namespace

// Real audio from a real server, so this waits for captured audio rather than for a clock.
TEST(QtMicRecorderSmoke, CapturesHundredMillisecondChunksFromAVirtualInput)
{
    VirtualInput input;
    ASSERT_TRUE(input.problem().isEmpty()) << input.problem().toStdString();

    QtMicRecorder recorder;
    const QList<InputDevice> devices = runTask(recorder.listInputDevices());
    ASSERT_FALSE(devices.isEmpty()) << "the audio server lists no input";
    std::optional<QString> deviceId;
    if (input.isOwn()) {
        for (const InputDevice& device : devices) {
            // The audio server's source name is the device's id.
            if (device.id == QLatin1String(kSourceName))
                deviceId = device.id;
        }
        ASSERT_TRUE(deviceId.has_value()) << "the virtual input is not listed";
    }

    QList<QByteArray> chunks;
    QObject::connect(&recorder, &MicRecorder::audioChunk,
        [&chunks](const QByteArray& chunk) { chunks.append(chunk); });
    runTask(recorder.start(deviceId));
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return chunks.size() >= 3; }, 20000))
        << "no audio arrived from the input";
    for (const QByteArray& chunk : chunks)
        EXPECT_EQ(chunk.size(), MicRecorder::kChunkBytes);
    runTask(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());
    recorder.dispose();
}
