// The casting controller over the real channel and the executable's plug-in on three screens
// (Main, Monitor "2", Projector "3"), with libmpv's stand-in under the output windows, the NDI
// controller on the fake runtime and time on the test's clock.

#include "casting_test_support.h"
#include "core/async/clock.h"
#include "features/casting/models/casting_state.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/live_display_window.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/verses/providers/verses_controller.h"
#include "ndi/ndi_test_support.h"
#include "platform/state/ref.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/fake_mpv.h"
#include "runner/fake_screen_source.h"
#include "runner/output_window.h"
#include "support/browser_page_opened.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace casting_test;

namespace {

// The tests act through casting() and verses(), settle, and then read the outcome from calls,
// framesPushed, reports and the controller's state. The order of the members matters: the registry
// and the plug-in are built from screens, messenger and mpv, which are therefore declared above
// them.
class CastingControllerTest : public ::testing::Test {
protected:
    CastingControllerTest()
        : screens(new FakeScreenSource)
        , registry(std::unique_ptr<ScreenSource>(screens))
        , plugin(CastingPlugin::registerWith(messenger, registry, mpv.api()))
    {
        // Every call to the executable is written down on its way to the real plug-in.
        messenger.setHandler(QString::fromLatin1(CastingPlugin::channelName), ChannelSide::host,
            [this](MethodCall call) -> QCoro::Task<QVariant> {
                // Pushes are counted per display and kept out of calls. Their number depends on
                // how often a frame is captured, which would upset the exact comparisons of calls.
                if (call.method != QLatin1String("pushCastFrame"))
                    calls.append(describe(call));
                else
                    ++framesPushed[call.arguments.value<CastFrame>().displayId()];
                // The plug-in's own answer goes back to the app, so a window that cannot open
                // fails here as it does in the plug-in, not by script.
                co_return co_await plugin->handle(call);
            });
        // Set before the harness exists, so that providers find the messenger whenever they are
        // first read.
        setCastingMessenger(&messenger);
        harness = std::make_unique<ndi_test::NdiHarness>();
        ProviderContainer& container = harness->container;
        container.overrideWith(castingErrorReporterProvider, [this](Ref&) -> CastingErrorReporter {
            return [this](const QString& code, const QString& error, const QString& context,
                       const QString&) {
                reports.append({code, error, context});
            };
        });
        container.overrideWith(liveDisplayOpenerProvider, [this](Ref&) -> LiveDisplayOpener {
            return [this] {
                // Counted before the throw, so an attempt that fails counts as well.
                ++browserOpens;
                if (openerThrows)
                    throw std::runtime_error("no browser here");
                return browserPageOpened(openerFailure);
            };
        });
    }

    ~CastingControllerTest() override
    {
        // The harness goes first: its providers are torn down while the messenger is still set and
        // the plug-in still there to take a last call.
        harness.reset();
        setCastingMessenger(nullptr);
    }

    // Writes a call as its method followed by those of the listed arguments it has, in the order
    // of this list, such as "videoSeek displayId=2 positionMs=1500 exact=true". Other arguments,
    // such as dimPct, are left out, so these tests do not see them.
    static QString describe(const MethodCall& call)
    {
        const QVariantMap args = call.arguments.toMap();
        QString text = call.method;
        for (const char* key : {"displayId", "path", "background", "variant", "positionMs", "exact",
                 "loop", "muted"}) {
            if (args.contains(QLatin1String(key)))
                text
                    += QStringLiteral(" %1=%2").arg(QLatin1String(key), args.value(key).toString());
        }
        return text;
    }

    CastingNotifier& casting() { return harness->container.read(castingProvider); }
    CastFramePump& pump() { return harness->container.read(castFramePumpProvider); }
    VersesController& verses() { return harness->container.read(versesControllerProvider); }
    VideoPosition position() { return harness->container.read(castVideoPositionProvider).state(); }

    // Reads the displays as the menu would and settles.
    QList<DisplayInfo> displays()
    {
        // Opening the menu reads the displays and starts the repeated refresh; closing it below
        // ends the refresh, so that later clock steps bring no extra getDisplays.
        casting().onDropdownOpen();
        settle();
        casting().onDropdownClose();
        return casting().state().displays;
    }

    // Looks the id up in the list the controller holds, so displays() has to be called first, or
    // this throws. A screen unplugged since then can still be toggled, which the browser fallback
    // test relies on.
    void toggle(const QString& id)
    {
        for (const DisplayInfo& display : casting().state().displays) {
            if (display.id == id) {
                runTask(casting().toggleDisplay(display));
                settle();
                return;
            }
        }
        throw std::runtime_error("no such display");
    }

    void settle()
    {
        // One finished step may start the next, as when an answer changes the state and that sends
        // another call, so a single round would not be enough.
        for (int i = 0; i < 5; ++i)
            harness->settle();
    }

    // Time stands still between these calls. Delays and refreshes come due only as far as the test
    // moves the clock.
    void advance(qint64 ms)
    {
        harness->clock.advance(ms);
        settle();
    }

    QStringList callsOf(const QString& method) const
    {
        QStringList found;
        for (const QString& call : calls) {
            // Matches the whole method name, with or without arguments: "closeAll" is found
            // although nothing follows it, while "video" would not find "videoStop".
            if (call.startsWith(method + QLatin1Char(' ')) || call == method)
                found.append(call);
        }
        return found;
    }

    FakeMpv mpv;
    ChannelMessenger messenger;
    // Owned by the registry. Kept as a plain pointer so that the tests can unplug and rename
    // screens.
    FakeScreenSource* screens;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    std::unique_ptr<ndi_test::NdiHarness> harness;
    QStringList calls;
    QHash<QString, int> framesPushed;
    QList<Report> reports;
    int browserOpens = 0;
    bool openerThrows = false;
    QString openerFailure; // what the opener answers: empty when the page opened
};

TEST_F(CastingControllerTest, ADisplaySwitchedOnGetsFramesAtOnceAndTheVideoHalfASecondLater)
{
    // Two of the three screens: the primary one is not offered.
    ASSERT_EQ(displays().size(), 2);
    verses().sendVideoToLive(QStringLiteral("/videos/a.mp4"));
    settle();
    ASSERT_TRUE(callsOf("videoGoLive").isEmpty()); // no display yet

    toggle("3");
    EXPECT_EQ(casting().state().activeDisplayIds, QStringList {"3"});
    EXPECT_GT(framesPushed.value("3"), 0);
    EXPECT_TRUE(callsOf("videoGoLive").isEmpty());

    // 499 ms and then 1 ms more pin the delay to exactly 500 ms after the switch-on.
    advance(499);
    EXPECT_TRUE(callsOf("videoGoLive").isEmpty());
    advance(1);
    EXPECT_EQ(callsOf("videoGoLive"),
        QStringList {"videoGoLive displayId=3 path=/videos/a.mp4 background=false"});
    // A foreground video covers the window: its frames pause.
    EXPECT_TRUE(pump().isPaused("3"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CastingControllerTest, ABackgroundVideoKeepsTheFramesFlowing)
{
    displays();
    harness->setBackgroundVideo(QStringLiteral("/videos/bg.mp4"), 40);
    toggle("2");
    advance(500);
    EXPECT_EQ(callsOf("videoGoLive"),
        QStringList {"videoGoLive displayId=2 path=/videos/bg.mp4 background=true"});
    // Same delay as for a foreground video, but the call says background=true and the frames are
    // not paused.
    EXPECT_FALSE(pump().isPaused("2"));
}

TEST_F(CastingControllerTest, SwitchingOffInsideTheHalfSecondSendsNothing)
{
    displays();
    verses().sendVideoToLive(QStringLiteral("/videos/a.mp4"));
    toggle("2");
    // 200 of the 500 ms have passed, so the video is still waiting when the display goes off.
    advance(200);
    toggle("2");
    EXPECT_TRUE(casting().state().activeDisplayIds.isEmpty());
    // Switch-off order: video stop, frames stop, window close.
    EXPECT_EQ(calls.mid(calls.indexOf("videoStop displayId=2")),
        (QStringList {"videoStop displayId=2", "closeCastWindow displayId=2"}));
    EXPECT_TRUE(pump().targets().isEmpty());
    // Goes well past the moment the waiting video was due, to show that the switch-off dropped it
    // and did not just come before it.
    advance(1000);
    EXPECT_TRUE(callsOf("videoGoLive").isEmpty());
}

TEST_F(CastingControllerTest, TheFirstVideoClearsAStagedPreviewVideoAndOnlyTheNewestGoesOut)
{
    displays();
    toggle("2");
    verses().sendVideoToPreview(QStringLiteral("/videos/preview.mp4"));
    verses().sendVideoToLive(QStringLiteral("/videos/first.mp4"));
    settle();
    // Sending the first video live has emptied the preview, though another video was staged there.
    EXPECT_FALSE(verses().previewVideo());
    // The first video still has 200 ms to wait when the second one is sent.
    advance(300);
    verses().sendVideoToLive(QStringLiteral("/videos/second.mp4"));
    settle();
    // The second is not the first video any more: it goes out at once.
    EXPECT_EQ(callsOf("videoGoLive"),
        QStringList {"videoGoLive displayId=2 path=/videos/second.mp4 background=false"});
    // The clock is now at 800 ms, past the 500 ms at which the first video was due. The count is
    // still 1, so the second has replaced it.
    advance(500);
    EXPECT_EQ(callsOf("videoGoLive").size(), 1);
}

TEST_F(CastingControllerTest, OnlyTheFirstActiveIdInTextOrderDrivesThePosition)
{
    // Give the projector the id 10: a screen that comes back under another name is new.
    displays();
    // Each round brings the projector back under a new name and so with a new id. It starts as
    // "3", and seven rounds later it is 3 + 7 = 10.
    for (int i = 0; i < 7; ++i) {
        screens->rename(2, QStringLiteral("Projector %1").arg(i));
        screens->plug(screens->unplug(2));
        displays();
    }
    const QList<DisplayInfo> listed = displays();
    ASSERT_EQ(listed.size(), 2);
    ASSERT_EQ(listed.at(1).id, QStringLiteral("10"));
    toggle("2");
    toggle("10");
    CastWindowManager& windows = harness->container.read(castWindowManagerProvider);
    // As text "10" sorts before "2", so display "10" drives the position, although "2" is the
    // smaller number and was switched on first. This report from "2" must change nothing.
    windows.onVideoPosition(QStringLiteral("2"), 1000, 60000, true);
    EXPECT_EQ(position(), (VideoPosition {0, 0, false}));
    windows.onVideoPosition(QStringLiteral("10"), 2000, 60000, true);
    EXPECT_EQ(position(), (VideoPosition {2000, 60000, true}));
    // The NDI feeder's reports count only while no display is active.
    harness->feeder->reportPosition(5000, 9000, false);
    EXPECT_EQ(position(), (VideoPosition {2000, 60000, true}));
}

TEST_F(CastingControllerTest, TheFeederDrivesThePositionWhileNoDisplayIsActive)
{
    // The result is not used. Reading the provider builds the controller, which has to exist to
    // pick up the feeder's report.
    casting();
    harness->feeder->reportPosition(5000, 9000, true);
    EXPECT_EQ(position(), (VideoPosition {5000, 9000, true}));
}

TEST_F(CastingControllerTest, AnUnpluggedScreenLeavesAndItsVideoStopsWithinOneRefresh)
{
    displays();
    toggle("3");
    // Left open this time, because the unplugged screen is noticed by the refresh that runs while
    // the menu is open.
    casting().onDropdownOpen();
    settle();
    EXPECT_TRUE(casting().isRefreshing());
    // Drops the calls of the switch-on, so that what follows comes from the refresh alone.
    calls.clear();
    screens->unplug(2);
    advance(CastingNotifier::kRefreshIntervalMs);
    EXPECT_EQ(casting().state().displays.size(), 1);
    EXPECT_TRUE(casting().state().activeDisplayIds.isEmpty());
    EXPECT_TRUE(callsOf("videoStop").contains("videoStop displayId=3"));
    // The screen is gone, so its video is stopped but no window is asked to close, unlike when a
    // user switches the display off.
    EXPECT_TRUE(callsOf("closeCastWindow").isEmpty());
    EXPECT_TRUE(pump().targets().isEmpty());
    casting().onDropdownClose();
    EXPECT_FALSE(casting().isRefreshing());
    // Three more intervals must add nothing to this count, which shows that closing the menu
    // really stopped the refresh.
    const int before = int(callsOf("getDisplays").size());
    advance(3 * CastingNotifier::kRefreshIntervalMs);
    EXPECT_EQ(callsOf("getDisplays").size(), before);
}

TEST_F(CastingControllerTest, BlackoutVariantsGoOutOnlyWithAVideoIntent)
{
    displays();
    toggle("2");
    // A display is on but no video is live, so the change of background sends nothing to the video
    // side.
    verses().setLiveBg(LiveBg::black);
    settle();
    EXPECT_TRUE(callsOf("videoBlackout").isEmpty());
    // Back to the normal background before the video goes out, so that the first row below is a
    // real change.
    verses().setLiveBg(LiveBg::live);
    verses().sendVideoToLive(QStringLiteral("/videos/a.mp4"));
    settle();
    struct Case {
        LiveBg bg;
        QString variant;
    };
    // Clear and live both go out as "live". The step from clear to live still sends its own call,
    // though the variant is the same as before.
    for (const Case& row : {Case {LiveBg::white, "white"}, Case {LiveBg::black, "black"},
             Case {LiveBg::clear, "live"}, Case {LiveBg::live, "live"}}) {
        calls.clear();
        verses().setLiveBg(row.bg);
        settle();
        EXPECT_EQ(callsOf("videoBlackout"),
            QStringList {QStringLiteral("videoBlackout displayId=2 variant=") + row.variant})
            << row.variant.toStdString();
    }
}

TEST_F(CastingControllerTest, StopAllStopsVideoThenFramesThenWindowsThenNdi)
{
    displays();
    toggle("2");
    toggle("3");
    runTask(casting().toggleBrowserTab());
    harness->start();
    // Makes sure NDI is running, or the last check of this test would hold without stopAll doing
    // anything.
    ASSERT_TRUE(harness->notifier().state().isActive);
    calls.clear();
    runTask(casting().stopAll());
    settle();
    // Each display gets its own video stop, but one closeAll closes the windows instead of a
    // closeCastWindow per display. The list is exact, so nothing else may be sent. Frames are not
    // written to calls; they are checked through the pump below.
    EXPECT_EQ(calls, (QStringList {"videoStop displayId=2", "videoStop displayId=3", "closeAll"}));
    EXPECT_TRUE(pump().targets().isEmpty());
    EXPECT_FALSE(pump().isSubscribed());
    EXPECT_EQ(casting().state().activeDisplayIds, QStringList());
    EXPECT_FALSE(casting().state().browserTabActive);
    EXPECT_FALSE(harness->notifier().state().isActive);
}

TEST_F(CastingControllerTest, AWindowThatCannotOpenFallsBackToTheBrowserPage)
{
    displays();
    screens->unplug(2); // the list still names "3", the plug-in no longer has it
    toggle("3");
    EXPECT_EQ(browserOpens, 1);
    // The browser page takes the window's place, so the display counts as on, though no frame is
    // pushed to it.
    EXPECT_EQ(casting().state().activeDisplayIds, QStringList {"3"});
    EXPECT_EQ(framesPushed.value("3"), 0);

    // A page that could not be opened leaves the display off and says why.
    toggle("3"); // off again
    openerFailure = "No web browser could be opened on this computer.";
    toggle("3");
    EXPECT_TRUE(casting().state().activeDisplayIds.isEmpty());
    // The opener's answer is kept in the state for the user to read, and stays until it is
    // cleared.
    EXPECT_EQ(casting().state().browserPageError, openerFailure);
    casting().clearBrowserPageError();

    // An opener that throws leaves the display off and reports.
    openerThrows = true;
    // openerFailure is still set, but the opener throws before it gets to that text, so this takes
    // the path of an exception.
    toggle("3");
    EXPECT_TRUE(casting().state().activeDisplayIds.isEmpty());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().code, QStringLiteral("presenter-003"));
    EXPECT_EQ(reports.last().context,
        QStringLiteral("toggleDisplay browser-tab fallback after native spawn failed"));
}

TEST_F(CastingControllerTest, TheBrowserRowIsTickedOnlyForAPageThatOpened)
{
    // Signing the page in failed: no tick, the reason for the console.
    openerFailure = "The browser window could not be signed in: the service cannot be reached.";
    runTask(casting().toggleBrowserTab());
    EXPECT_FALSE(casting().state().browserTabActive);
    EXPECT_FALSE(casting().state().hasAnyActive());
    EXPECT_EQ(casting().state().browserPageError, openerFailure);
    // A page that could not be opened, with a reason given, is a message for the user and not an
    // error report.
    EXPECT_TRUE(reports.isEmpty());
    casting().clearBrowserPageError();

    // The opener threw: no tick either, and a report.
    openerThrows = true;
    runTask(casting().toggleBrowserTab());
    EXPECT_FALSE(casting().state().browserTabActive);
    // A throw leaves a message for the user too, besides the report checked below.
    EXPECT_TRUE(casting().state().browserPageError.has_value());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(),
        (Report {"presenter-004", "no browser here", "toggleBrowserTab openLiveDisplayWindow"}));

    // The page opened: ticked; switching off opens nothing.
    openerThrows = false;
    openerFailure.clear();
    runTask(casting().toggleBrowserTab());
    EXPECT_TRUE(casting().state().browserTabActive);
    runTask(casting().toggleBrowserTab());
    EXPECT_FALSE(casting().state().browserTabActive);
    // Three attempts: one refused, one thrown, one opened. The switch-off is not among them.
    EXPECT_EQ(browserOpens, 3);
}

TEST_F(CastingControllerTest, TransportGoesToTheFeederAndEveryActiveDisplay)
{
    displays();
    toggle("2");
    toggle("3");
    calls.clear();
    // The feeder keeps a list of its own, cleared here so that both lists start with the pause.
    harness->feeder->calls.clear();
    runTask(casting().videoPause());
    runTask(casting().videoSeek(1500));
    runTask(casting().videoSetLoop(false));
    runTask(casting().videoSetMuted(true));
    // Four commands for two displays give eight calls, with "2" served before "3" each time. The
    // seek goes out with exact=true although the test passes nothing but the position.
    EXPECT_EQ(calls,
        (QStringList {"videoPause displayId=2", "videoPause displayId=3",
            "videoSeek displayId=2 positionMs=1500 exact=true",
            "videoSeek displayId=3 positionMs=1500 exact=true",
            "videoSetLoop displayId=2 loop=false", "videoSetLoop displayId=3 loop=false",
            "videoSetMuted displayId=2 muted=true", "videoSetMuted displayId=3 muted=true"}));
    // Mute never reaches the feeder: the mirror mutes the feed itself.
    EXPECT_EQ(harness->feeder->calls, (QStringList {"pause 1", "seek 1500 1", "loop 0"}));
}

TEST_F(CastingControllerTest, AnOutputPlaybackErrorTakesTheVideoOffAndIsKeptUntilShown)
{
    displays();
    toggle("2");
    verses().sendVideoToLive(QStringLiteral("/videos/broken.mp4"));
    settle();
    // Calls the callback directly, the way the manager does when the executable sends videoError.
    harness->container.read(castWindowManagerProvider).onVideoError("2", "bad codec");
    settle();
    EXPECT_FALSE(verses().liveVideo());
    // Taking the video off does not clear the message. It stays until clearVideoError is called.
    EXPECT_EQ(casting().state().videoError, std::optional<QString>("bad codec"));
    casting().clearVideoError();
    EXPECT_FALSE(casting().state().videoError);

    // A background video that cannot play gives way to the solid colour.
    harness->setBackgroundVideo(QStringLiteral("/videos/bg.mp4"), 30);
    harness->container.read(castWindowManagerProvider).onVideoError("2", "bad codec");
    settle();
    EXPECT_EQ(harness->container.read(displaySettingsNotifierProvider).state().bgMode,
        BackgroundMode::solid);
}

TEST(CastingStateTest, CountsDisplaysAndTheBrowserPageButNotNdi)
{
    CastingState state;
    EXPECT_FALSE(state.hasAnyActive());
    state = state.copyWith({.activeDisplayIds = QStringList {"2", "3"}, .browserTabActive = true});
    // Two displays and the browser page: 2 + 1 = 3.
    EXPECT_EQ(state.activeCount(), 3);
    state = state.copyWith({.videoError = QStringLiteral("x")});
    // The clear flag wins over a value given in the same call: "y" is ignored and the "x" already
    // held is removed.
    EXPECT_EQ(
        state.copyWith({.videoError = QStringLiteral("y"), .clearVideoError = true}).videoError,
        std::nullopt);
}

} // namespace
