/*
 * Runs a pulseaudio process in a temporary folder, with virtual speakers and microphones loaded
 * from its command line. The constructor waits until pactl lists the expected sources and only
 * then stores the client environment and sets PULSE_SERVER for this process. Playing a file and
 * choosing the default source run paplay and pactl with that stored environment, so they need a
 * constructor that left no problem. Failures come back as text, and an empty string means success.
 */
#include "private_pulse_server.h"

#include "support/wait_until.h"

#include <QDir>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

PrivatePulseServer::PrivatePulseServer(const QList<VirtualMic>& mics)
    : m_dir(QDir::tempPath() + QStringLiteral("/orlinde-pulse-XXXXXX"))
{
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        m_problem = QStringLiteral("the pulseaudio and pactl programs are missing; scripts/setup "
                                   "installs them (packages pulseaudio, pulseaudio-utils)");
        return;
    }
    const QString runtime = m_dir.path();
    // These changes go into a copy that child processes get. An inherited PULSE_SERVER is taken
    // out here, and this server's own address goes in once the process has started.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), runtime);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Ends with the test, even one that crashes, instead of outliving it.
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Staying in the foreground keeps the server itself as the child that m_server watches and
    // stops. It must not exit when idle, because a test may have no client connected for a while.
    // With -n only the modules named here are loaded.
    QStringList arguments {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")};
    if (mics.isEmpty())
        arguments.append(QStringLiteral("--load=module-null-source source_name=orlinde_silence"));
    // The sink is loaded before the source, because the remap names the sink's monitor as its
    // master. A mic "a" with s16le, 16000 and 1 gives the sink a_speaker and the source a, both
    // with "format=s16le rate=16000 channels=1". With an empty format the rate and channels are
    // ignored too.
    for (const VirtualMic& mic : mics) {
        const QString sampleFormat = mic.format.isEmpty()
            ? QString()
            : QStringLiteral("format=%1 rate=%2 channels=%3")
                  .arg(mic.format)
                  .arg(mic.rate)
                  .arg(mic.channels);
        arguments.append(QStringLiteral("--load=module-null-sink sink_name=%1_speaker %2")
                             .arg(mic.name, sampleFormat));
        arguments.append(
            QStringLiteral("--load=module-remap-source source_name=%1 master=%1_speaker.monitor %2")
                .arg(mic.name, sampleFormat));
    }
    m_server.start(pulseaudio, arguments);
    if (!m_server.waitForStarted(10000)) {
        m_problem
            = QStringLiteral("the pulseaudio server did not start: %1").arg(m_server.errorString());
        return;
    }
    const QString address = QStringLiteral("unix:%1/pulse/native").arg(runtime);
    environment.insert(QStringLiteral("PULSE_SERVER"), address);
    // Waits for the server's socket, not for time: pactl answers once it is up.
    const int expected = mics.isEmpty() ? 1 : int(mics.size()) * 2;
    // Each mic counts twice, as its sink's monitor and as its remapped source, so two mics must
    // give four sources. The wait also ends when the server has exited, which is why the state is
    // checked again below.
    const bool up = waitUntil(
        [&] {
            const auto sources = listedSources(environment);
            return (sources && sources->size() >= expected)
                || m_server.state() == QProcess::NotRunning;
        },
        20000);
    if (!up || m_server.state() == QProcess::NotRunning) {
        m_problem = QStringLiteral("the pulseaudio server started but does not list its sources "
                                   "(this machine cannot run an audio server): %1")
                        .arg(QString::fromUtf8(m_server.readAll()));
        return;
    }
    // Set last, so a failed start leaves this process's PULSE_SERVER as it was.
    m_environment = environment;
    qputenv("PULSE_SERVER", address.toUtf8());
}

PrivatePulseServer::~PrivatePulseServer()
{
    // The server is gone before the members are destroyed. m_dir is declared first and so
    // destroyed last, after the process that used the folder.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void PrivatePulseServer::play(QProcess& player, const QString& wavPath, const VirtualMic& mic) const
{
    // Returns without waiting for the playback. The caller owns the player and must keep it alive
    // until it has finished.
    player.setProcessEnvironment(m_environment);
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(QStringLiteral("paplay"),
        {QStringLiteral("--device=%1_speaker").arg(mic.name), QStringLiteral("--latency-msec=300"),
            wavPath});
}

QString PrivatePulseServer::setDefaultSource(const QString& name) const
{
    QProcess pactl;
    pactl.setProcessEnvironment(m_environment);
    pactl.setProcessChannelMode(QProcess::MergedChannels);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), name});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return QStringLiteral("pactl set-default-source %1 failed: %2")
            .arg(name, QString::fromUtf8(pactl.readAll()));
    return {};
}

std::optional<QStringList> PrivatePulseServer::listedSources(const QProcessEnvironment& environment)
{
    QProcess pactl;
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"),
        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return std::nullopt;
    // Fields are separated by tabs and the second is the name. The empty piece after the last line
    // break has one field and is skipped.
    QStringList sources;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1)
            sources.append(fields.at(1));
    }
    return sources;
}

QString runToolForTest(const QString& program, const QStringList& arguments, int timeoutMs)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QStringLiteral("%1 is missing; scripts/setup installs it").arg(program);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QStringLiteral("%1 did not finish").arg(program);
    }
    // A crashed program has no meaningful exit code, so the exit status is checked first.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(tool.readAll()));
    return {};
}
