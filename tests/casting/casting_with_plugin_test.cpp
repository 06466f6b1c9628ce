/*
 * Runs the casting services against the real plug-in through one in-process messenger, with fake
 * screens underneath. Calls go out on the app side of the channel, the plug-in opens and fills
 * output windows, and the tests check both the returned values and the pixels those windows paint.
 * Failures are gathered in one list of reports shared by the services of a test. Results of plain
 * calls are awaited with runTask, while effects that arrive later, such as frames or video errors,
 * are awaited by spinning the event loop.
 */
#include "casting_test_support.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "platform/state/provider_container.h"
#include "platform/video/mpv_api.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/fake_screen_source.h"
#include "runner/output_window.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace casting_test;

namespace {

// 16 × 9 premultiplied BGRA of one colour, as the capture hands frames out.
CapturedFrame solid(QRgb colour)
{
    // Rows are packed without padding: 16 pixels of 4 bytes make 64 bytes a row and 576 in all.
    // The colour is written as given, without multiplying by alpha, so it must be opaque to be
    // valid premultiplied data; qRgba(200, 30, 40, 255) becomes the bytes 40, 30, 200, 255.
    CapturedFrame frame;
    frame.height = 9;
    frame.width = 16;
    for (int i = 0; i < 16 * 9; ++i) {
        frame.bgra.append(char(qBlue(colour)));
        frame.bgra.append(char(qGreen(colour)));
        frame.bgra.append(char(qRed(colour)));
        frame.bgra.append(char(qAlpha(colour)));
    }
    return frame;
}

QColor centreOf(OutputWindow* window)
{
    // Grabbing renders the widget, so this checks what the window paints and not just the frame it
    // holds.
    const QImage pixels = window->grab().toImage();
    return pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
}

// The application's casting pieces against the executable's real plug-in on three screens.
class CastingWithPlugin : public ::testing::Test {
protected:
    CastingWithPlugin()
        : screens(new FakeScreenSource)
        , registry(std::unique_ptr<ScreenSource>(screens))
        , plugin(CastingPlugin::registerWith(messenger, registry))
    { }

    CastingErrorReporter recorder()
    {
        // Every reporter made here appends to the same list, and the fourth argument is dropped.
        // The lambda holds the fixture's pointer, so it must not outlive the test.
        return [this](const QString& code, const QString& error, const QString& context,
                   const QString&) {
            reports.append({code, error, context});
        };
    }

    // Members are built in this order: the raw screens pointer must exist before the registry
    // takes ownership of it, and the messenger and registry before the plug-in registers with
    // them. The pointer stays usable for the tests as long as the registry keeps its source.
    ChannelMessenger messenger;
    FakeScreenSource* screens;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    MethodChannel app {"orlinde.casting", messenger, ChannelSide::app};
    QList<Report> reports;
};

TEST_F(CastingWithPlugin, FramesReachEveryOpenWindowThatIsNotPaused)
{
    CastingService service(app, recorder());
    CastWindowManager windows(app, recorder());
    FakeFrameSource source;
    CastFramePump pump(source, windows);

    // Two of the three screens are listed, with ids 2 and 3.
    const QList<DisplayInfo> displays = runTask(service.enumerateExtendedDisplays());
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays.at(0),
        (DisplayInfo {"2", "Monitor", 3840, 2160, 1920.0, 0.0, 1920.0, 1080.0, false}));
    EXPECT_EQ(displays.at(1),
        (DisplayInfo {"3", "Projector", 1280, 720, 3840.0, 0.0, 1280.0, 720.0, false}));

    for (const DisplayInfo& display : displays) {
        EXPECT_TRUE(runTask(windows.openOnDisplay(display)));
        pump.start(display.id);
    }
    OutputWindow* monitor = plugin->windowFor("2");
    OutputWindow* projector = plugin->windowFor("3");
    ASSERT_TRUE(monitor && projector);

    // Kept in a named variable so that its buffer is still alive when the addresses are compared
    // below.
    const CapturedFrame captured = solid(qRgba(200, 30, 40, 255));
    source.emitFrame(captured);
    ASSERT_TRUE(
        processUntil([&] { return !projector->frame().isNull() && !monitor->frame().isNull(); }));
    EXPECT_EQ(centreOf(monitor), QColor(200, 30, 40));
    EXPECT_EQ(centreOf(projector), QColor(200, 30, 40));
    // Both windows show the capture's own bytes: no copy on the way.
    const auto* bytes = reinterpret_cast<const uchar*>(captured.bgra.constData());
    // constBits() and constData() never detach, so asking for the addresses cannot itself cause a
    // copy.
    EXPECT_EQ(monitor->frame().constBits(), bytes);
    EXPECT_EQ(projector->frame().constBits(), bytes);

    pump.pauseBitmap("2");
    // Only display 2 is paused. Waiting for blue on the projector proves the new frame has gone
    // round before the monitor is checked for its old colour.
    source.emitFrame(solid(qRgba(0, 0, 255, 255)));
    ASSERT_TRUE(processUntil([&] { return centreOf(projector) == QColor(0, 0, 255); }));
    EXPECT_EQ(centreOf(monitor), QColor(200, 30, 40));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CastingWithPlugin, AnUnpluggedDisplayLeavesTheListAndCannotBeOpened)
{
    CastingService service(app, recorder());
    CastWindowManager windows(app, recorder());
    const QList<DisplayInfo> displays = runTask(service.enumerateExtendedDisplays());
    ASSERT_EQ(displays.size(), 2);
    ASSERT_TRUE(runTask(windows.openOnDisplay(displays.at(1))));

    // The argument 2 is not the display id: the screen that goes is the one listed with id 3.
    screens->unplug(2);
    EXPECT_FALSE(plugin->windowFor("3")->isVisible());
    EXPECT_EQ(runTask(service.enumerateExtendedDisplays()).size(), 1);
    // Uses the entry listed before the unplugging, as a caller with an old list would. The single
    // report comes from this call, so listing the displays again reported nothing.
    EXPECT_FALSE(runTask(windows.openOnDisplay(displays.at(1))));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(),
        (Report {"presenter-005", "PlatformException(DISPLAY_GONE, Display 3 no longer connected)",
            "openCastWindow native invoke for Projector"}));
}

// libmpv as it is, except that it cannot make a player.
const MpvApi& mpvWithoutPlayers()
{
    // A static copy of the real table with one entry replaced. It lives until the process ends, so
    // the pointer handed to the plug-in stays valid.
    static const MpvApi api = [] {
        MpvApi table = MpvApi::real();
        table.create = []() -> mpv_handle* { return nullptr; };
        return table;
    }();
    return api;
}

TEST_F(CastingWithPlugin, AVideoThatCannotStartComesBackAsAVideoError)
{
    // Replaces the fixture's plug-in with one that uses the failing table, on the same messenger
    // and registry.
    plugin = CastingPlugin::registerWith(messenger, registry, &mpvWithoutPlayers());
    CastWindowManager windows(app, recorder());
    QStringList errors;
    windows.onVideoError = [&errors](const QString& id, const QString& message) {
        errors.append(id + ": " + message);
    };
    // No window is open on display 3 yet, so the call itself fails and is reported at once.
    EXPECT_FALSE(runTask(windows.videoGoLive("3", "/media/a.mp4", false, 0)));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().code, "presenter-008");

    runTask(windows.openOnDisplay({.id = "3", .name = "Projector"}));
    // With the window open the call succeeds even though no player can be made. That failure comes
    // later, through onVideoError, hence the wait.
    EXPECT_TRUE(runTask(windows.videoGoLive("3", "/media/a.mp4", true, 35)));
    EXPECT_TRUE(processUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList {"3: mpv_create failed"});
}

TEST_F(CastingWithPlugin, ProvidersWireOneManagerAndPumpAndCloseTheWindowsWhenDisposed)
{
    ProviderContainer container;
    container.overrideWith(castingChannelProvider, [this](Ref&) { return app; });
    // The raw pointer lets the test read the counters after the container has taken ownership. The
    // override below wraps this same pointer each time it runs, so it may run only once.
    auto* source = new FakeFrameSource;
    container.overrideWith(castFrameSourceProvider,
        [source](Ref&) { return std::unique_ptr<CastFrameSource>(source); });

    EXPECT_EQ(container.read(castVideoPositionProvider).state(), VideoPosition {});
    CastWindowManager& windows = container.read(castWindowManagerProvider);
    CastFramePump& pump = container.read(castFramePumpProvider);
    ASSERT_TRUE(runTask(windows.openOnDisplay({.id = "2", .name = "Monitor"})));
    pump.start("2");
    EXPECT_EQ(source->subscriptions, 1);

    // Only the manager is invalidated. The source must survive this, since its cancellation
    // counter is read next.
    container.invalidate(castWindowManagerProvider);
    // The pump went with the manager it watched, and the windows were closed.
    EXPECT_EQ(source->cancellations, 1);
    // The window disappears only after the event loop has run, so visibility is polled.
    EXPECT_TRUE(processUntil([&] { return !plugin->windowFor("2")->isVisible(); }));
}

TEST(CastingProviders, WithoutTheStartUpsMessengerTheChannelSeesAMachineWithoutDisplays)
{
    {
        ProviderContainer hostless;
        setCastingMessenger(nullptr);
        EXPECT_TRUE(
            runTask(hostless.read(castingServiceProvider).enumerateExtendedDisplays()).isEmpty());
        EXPECT_FALSE(runTask(hostless.read(castWindowManagerProvider)
                                 .openOnDisplay(DisplayInfo {.id = "2", .name = "Projector"})));
    }
    // A new container builds its channel after a messenger has been set, apart from the one that
    // ran without.
    ProviderContainer container;
    ChannelMessenger messenger;
    setCastingMessenger(&messenger);
    EXPECT_EQ(container.read(castingChannelProvider).name(), "orlinde.casting");
    // The messenger is a local of this test, so the shared pointer is cleared before it is
    // destroyed.
    setCastingMessenger(nullptr);
}

} // namespace
