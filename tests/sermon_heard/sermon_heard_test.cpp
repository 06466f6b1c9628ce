#include "app/app_main.h"
#include "core/config/app_settings.h"
#include "core/ui/orlinde_dropdown.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/stage/render/display_screen_input.h"
#include "features/stage/services/capture_surface.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/stt_endpoint.h"
#include "mic_backend/private_pulse_server.h"
#include "mic_backend/speech_clip.h"
#include "platform/channels/channel_messenger.h"
#include "platform/state/provider_container.h"
#include "runner/app_loader.h"
#include "runner/main_window.h"
#include "runner/output_window.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/task_runner.h"
#include "support/voice_playback_tools.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/prctl.h>

namespace {

// A preacher's few sentences with the reference in the middle, as the program would hear them
// from the pulpit.
constexpr auto kSermonAroundTheReference
    = "good morning church it is good to be together this morning turn with me to john chapter "
      "three verse sixteen for god so loved the world that he gave his only begotten son that "
      "whosoever believeth in him should not perish but have everlasting life";

// Generous bounds: the clip plays in real time, and a busy two-core machine recognises it late.
constexpr int kStartMs = 60000;
constexpr int kHeardMs = 180000;

quint16 freeLoopbackPortForService()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool serviceAnswersOn(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

// The local service as scripts/run starts it: its own executable, the real recogniser, its data
// (and the installation secret the program signs in with) in the data folder the program looks
// in by default, which the test environment has made private to this run.
class ServiceProcess {
public:
    ServiceProcess()
    {
        const QString executable = QDir(QCoreApplication::applicationDirPath())
                                       .filePath(QStringLiteral("orlinde-service"));
        if (!QFileInfo(executable).isExecutable()) {
            m_problem = QStringLiteral("%1 is not built").arg(executable);
            return;
        }
        const QString dataFolder
            = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                  .filePath(QStringLiteral("orlinde-service"));
        QDir().mkpath(dataFolder);
        QFile::setPermissions(dataFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        apiPort = freeLoopbackPortForService();
        const quint16 realtimePort = freeLoopbackPortForService();
        sttPort = freeLoopbackPortForService();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORLINDE_SERVICE_PORT"), QString::number(apiPort));
        environment.insert(QStringLiteral("ORLINDE_REALTIME_PORT"), QString::number(realtimePort));
        environment.insert(QStringLiteral("ORLINDE_STT_PORT"), QString::number(sttPort));
        environment.insert(QStringLiteral("ORLINDE_STT_ENGINE"), QStringLiteral("pocketsphinx"));
        environment.insert(QStringLiteral("ORLINDE_SERVICE_DATA"),
            QDir(dataFolder).filePath(QStringLiteral("service.db")));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // Ends with the test, even one that crashes, instead of holding its output open.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(executable, {});
        const bool up = waitUntil(
            [this] {
                return m_process.state() == QProcess::NotRunning
                    || (m_process.state() == QProcess::Running && serviceAnswersOn(apiPort)
                        && serviceAnswersOn(sttPort));
            },
            kStartMs);
        if (!up || m_process.state() != QProcess::Running)
            m_problem = QStringLiteral("orlinde-service did not start (exit code %1)")
                            .arg(m_process.exitCode());
    }

    ~ServiceProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    const QString& problem() const { return m_problem; }

    quint16 apiPort = 0;
    quint16 sttPort = 0;

private:
    QProcess m_process;
    QString m_problem;
};

template<typename W> W* shownWidget(const QString& objectName)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (W* widget : top->findChildren<W*>(objectName)) {
            if (widget->isVisible())
                return widget;
        }
    }
    return nullptr;
}

OutputWindow* outputWindowOn(const QString& screenName)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<OutputWindow*>(top); window && window->isVisible()
            && window->screen() && window->screen()->name() == screenName)
            return window;
    }
    return nullptr;
}

// Mean difference per colour channel (0..255) between two pictures of one size.
double meanPictureDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (left.size() != right.size())
        return 255;
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const uchar*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const uchar*>(right.constScanLine(y));
        for (int x = 0; x < left.width() * 4; ++x)
            sum += std::abs(int(l[x]) - int(r[x]));
    }
    return sum / (double(left.width()) * left.height() * 4);
}

// The output picture of an input, painted by the program's one drawing path at the size the
// outputs receive it.
QImage outputPictureOf(const DisplayScreenInput& input, ProviderContainer& container)
{
    QImage picture(
        CaptureSurface::kWidth, CaptureSurface::kHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    DisplayScreen::paint(painter, QRectF(0, 0, CaptureSurface::kWidth, CaptureSurface::kHeight),
        input, container.read(displaySettingsNotifierProvider).state());
    return picture;
}

} // namespace

// The sermon as a church hears it: the program and its service started as scripts/run starts
// them, a virtual microphone of a sound server of the test's own (a USB microphone's 48 kHz
// stereo float), auto mode on and an output window on the projector. A synthesised preacher
// names John 3:16 in the middle of a few sentences; the verse must reach the projector by the
// program's own way (recorder, speech server, detection, auto mode, live state, capture,
// output window), nothing handed to it.
TEST(SermonHeard, AutoModePutsTheNamedVerseOnTheProjector)
{
    if (const QString missing = missingToolForPlayedVoice(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " (scripts/setup installs it)";
    const PrivatePulseServer::VirtualMic mic {
        QStringLiteral("orlinde_virtual_mic"), QStringLiteral("float32le"), 48000, 2};
    PrivatePulseServer pulse({mic});
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();
    const QString spoken = QLatin1String(kSermonAroundTheReference);
    const SpeechClip clip = synthesiseSpeechClip(spoken, pulse.tempPath({}));
    ASSERT_TRUE(clip.problem.isEmpty()) << clip.problem.toStdString();
    const QString played = pulse.tempPath(QStringLiteral("played.wav"));
    const QString converted
        = convertClipForDevice(clip.wavPath, played, mic.format, mic.rate, mic.channels);
    ASSERT_TRUE(converted.isEmpty()) << converted.toStdString();

    ServiceProcess service;
    ASSERT_TRUE(service.problem().isEmpty()) << service.problem().toStdString();
    // Where an operator's saved preferences would point a program whose service runs on other
    // ports than the default ones.
    QSettings settings;
    settings.setValue(QLatin1String(AppSettings::kApiBaseUrlKey),
        QStringLiteral("http://127.0.0.1:%1").arg(service.apiPort));
    settings.setValue(QLatin1String(AppSettings::kUpdateSiteUrlKey),
        QStringLiteral("http://127.0.0.1:%1").arg(service.apiPort));
    settings.setValue(QLatin1String(SttEndpoint::kUrlKey),
        QStringLiteral("ws://127.0.0.1:%1").arg(service.sttPort));
    settings.sync();

    // main() of the executable, with the application library's entry called in place.
    ChannelMessenger messenger;
    MainWindow window(messenger);
    QTextStream errors(stderr);
    ASSERT_EQ(startApp(AppEntryLookup {&orlinde_app_main, {}}, messenger, window, errors), 0);
    // However the test ends: the session stopped as the operator stops it, then the program
    // quit as the executable quits, by closing its window (which disposes the container).
    struct StopAndQuit {
        MainWindow& window;
        ~StopAndQuit()
        {
            if (ProviderContainer* container = ProviderContainer::global()) {
                auto& transcription = container->read(transcriptionControllerProvider);
                if (transcription.state().isListening)
                    runTask(transcription.stop());
            }
            QTimer::singleShot(0, &window, &QWidget::close);
            // Only a guard against hanging when the program would not quit.
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
            guard.start(kStartMs);
            EXPECT_EQ(QCoreApplication::exec(), 0) << "the program did not quit";
        }
    } stopAndQuit {window};
    window.show();
    ProviderContainer* const container = ProviderContainer::global();
    ASSERT_NE(container, nullptr);

    // Signing in on this computer takes the service's installation secret: no browser, no click.
    ASSERT_TRUE(
        waitUntil([] { return shownWidget<QWidget>(QStringLiteral("autoFireToggle")); }, kStartMs))
        << "the presenter did not open after signing in";

    // The operator turns auto mode on with the mode menu over the monitors.
    auto& transcription = container->read(transcriptionControllerProvider);
    auto* modes = shownWidget<OrlindeDropdown>(QStringLiteral("autoFireToggle"));
    ASSERT_TRUE(modes);
    QTest::mouseClick(modes, Qt::LeftButton);
    ASSERT_TRUE(modes->popover());
    QTest::mouseClick(modes->popover()->rows().last(), Qt::LeftButton); // "Auto"
    ASSERT_TRUE(waitUntil(
        [&] { return transcription.state().detectionMode == AutoFireMode::autoLive; }, kStartMs));

    // ... opens an output window on the projector, as its entry in the casting menu does ...
    auto& casting = container->read(castingProvider);
    casting.onDropdownOpen();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& displays = casting.state().displays;
            return std::any_of(displays.begin(), displays.end(),
                [](const DisplayInfo& d) { return d.name == QLatin1String("Projector"); });
        },
        kStartMs));
    const QList<DisplayInfo> displays = casting.state().displays;
    const auto projector = std::find_if(displays.begin(), displays.end(),
        [](const DisplayInfo& d) { return d.name == QLatin1String("Projector"); });
    runTask(casting.toggleDisplay(*projector));
    casting.onDropdownClose();
    ASSERT_TRUE(waitUntil(
        [] {
            const OutputWindow* output = outputWindowOn(QStringLiteral("Projector"));
            return output && !output->frame().isNull();
        },
        kStartMs))
        << "no picture reached the projector's output window";

    // ... and starts the transcription, which opens the default microphone: the virtual one.
    QTest::mouseClick(shownWidget<QWidget>(QStringLiteral("sessionControlButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transcription.state().isListening; }, kStartMs))
        << "the transcription did not start: " << transcription.state().streamRefusal.toStdString();

    QProcess player;
    pulse.play(player, played, mic);
    const auto johnThreeSixteenLive = [&] {
        const DisplayScreenInput live = DisplayScreenInputs::read(ScreenRole::output, *container);
        return live.verse && live.verse->book == QLatin1String("John") && live.verse->chapter == 3
            && live.verse->verse == 16 && !live.verse->verseEnd;
    };
    const bool heard = waitUntil(johnThreeSixteenLive, kHeardMs);
    const auto& state = transcription.state();
    std::cout << "heard: " << state.transcriptLines.join(QLatin1Char(' ')).toStdString() << " | "
              << state.currentPartial.toStdString() << "\n";
    for (const Detection& detection : state.detections)
        std::cout << "detection: "
                  << QJsonDocument(detection.toJson()).toJson(QJsonDocument::Compact).toStdString()
                  << "\n";
    ASSERT_TRUE(heard) << "John 3:16 did not go live";

    // What the projector shows is the picture of that live verse, its words among them.
    const DisplayScreenInput live = DisplayScreenInputs::read(ScreenRole::output, *container);
    EXPECT_TRUE(live.verse->text.startsWith(QLatin1String("For God so loved the world")))
        << live.verse->text.toStdString();
    const QImage versePicture = outputPictureOf(live, *container);
    DisplayScreenInput nothingLive = live;
    nothingLive.verse.reset();
    nothingLive.showPlaceholder = false;
    const QImage emptyPicture = outputPictureOf(nothingLive, *container);
    double toVerse = 255;
    const bool shown = waitUntil(
        [&] {
            const OutputWindow* output = outputWindowOn(QStringLiteral("Projector"));
            if (!output)
                return false;
            toVerse = meanPictureDifference(output->frame(), versePicture);
            return toVerse < 0.5;
        },
        kStartMs);
    const OutputWindow* output = outputWindowOn(QStringLiteral("Projector"));
    ASSERT_NE(output, nullptr);
    std::cout << "projector picture: " << toVerse << " from the verse's picture, "
              << meanPictureDifference(output->frame(), emptyPicture)
              << " from the picture without it\n";
    EXPECT_TRUE(shown) << "the projector does not show the live verse's picture";

    EXPECT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, kHeardMs));
    // For the record only: how closely the recorder keeps the words is MicCapture's to judge,
    // on the same voice with the recogniser's output compared directly. The last words are
    // counted once their final has come (or not at all, on a machine too busy to wait for).
    waitUntil(
        [&] {
            return transcription.state().currentPartial.isEmpty()
                && transcription.state()
                       .transcriptLines.join(QLatin1Char(' '))
                       .contains(QLatin1String("life"));
        },
        30000);
    const QString transcript = transcription.state().transcriptLines.join(QLatin1Char(' '));
    QTest::mouseClick(shownWidget<QWidget>(QStringLiteral("sessionControlButton")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !transcription.state().isListening; }, kStartMs));
    std::cout << "word error of the program's transcript: " << wordErrorRate(spoken, transcript)
              << "\n";
}
