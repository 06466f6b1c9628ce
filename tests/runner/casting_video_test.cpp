/*
 * Drives the video methods of the cast plug-in through its method channel and checks three
 * results: the calls that reach a fake libmpv, the views stacked in the output window, and the
 * reports sent back to the application. A call is answered on the test's thread while the player
 * work runs later on a worker, so the tests wait for a recorded call, a report or a state before
 * they look at what the worker produced. Blocking the worker on a semaphore settles whether a
 * second call arrives before or after a player is created or destroyed.
 */
#include "casting_channel_fixture.h"
#include "fake_mpv.h"
#include "runner/video_views.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>

namespace {

// Made before the plug-in and gone after it: the worker runs the plug-in's last jobs out.
struct FakePlayerBackend {
    // Declared before the worker and so destroyed after it: the last jobs still call this fake
    // through a global pointer that its destructor clears.
    FakeMpv fake;
    std::shared_ptr<PlayerWorker> worker = std::make_shared<PlayerWorker>();
};

// The output windows' players on the fake libmpv, with a player worker of the test's own that
// a test can hold up to put calls in a chosen order.
class CastingFakePlayers : public FakePlayerBackend, public CastingChannel {
protected:
    // Bases are built in the order they are listed, so `fake` and `worker` exist by the time
    // CastingChannel is given them. Swapping the two bases would hand over objects not yet
    // constructed.
    CastingFakePlayers()
        : CastingChannel(fake.api(), worker)
    {
        // Plays the application's side of the channel: what the plug-in sends is kept in order of
        // arrival and answered with an empty value.
        app.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            received.append({call.method, call.arguments.toMap()});
            co_return QVariant {};
        });
    }

    // A test that returns early from a failed ASSERT may leave the worker blocked. It has to be
    // let go here, before the bases take the plug-in and the worker down.
    ~CastingFakePlayers() override { release(); }

    struct Received {
        QString method;
        QVariantMap arguments;
    };

    // Until `release`, nothing posted to the worker runs.
    void holdWorker()
    {
        // The job holds its own share of the gate, so the semaphore lives as long as something may
        // wait on it. The jobs behind it are held because the worker runs them one after another.
        worker->post([gate = gate] { gate->acquire(); });
        held = true;
    }

    void release()
    {
        // Only a hold still outstanding is released. A second call, such as the one from the
        // destructor, would otherwise leave a spare permit in the gate and the next hold would not
        // block.
        if (std::exchange(held, false))
            gate->release();
    }

    // The display is fixed to "3", so a test opens that window first. The reply comes before the
    // worker has made a player: `true` means the start was accepted, and a failed creation is told
    // later by a "videoError" report.
    QVariant goLive(const QString& path, bool background = false, int dimPct = 0)
    {
        return call("videoGoLive",
            QVariantMap {{"displayId", "3"}, {"path", path}, {"background", background},
                {"dimPct", dimPct}});
    }

    // Matches a whole recorded line and gives false on a timeout. A line already in the log
    // satisfies it at once, so it cannot wait for the second of two equal calls.
    bool waitForCall(const QString& expected)
    {
        return waitUntil([&] { return fake.indexOf(expected) >= 0; });
    }

    // The plug-in has a player only after the worker's creation has come back to it, so this also
    // marks the point from which a new start is a reload and not a first start.
    bool waitForPlayer()
    {
        return waitUntil([&] { return plugin->videoOf("3").hasPlayer; });
    }

    // Copies the matching reports in the order they came, so `first` is the oldest and `last` the
    // newest. The copy does not grow: a wait has to call this again each time round.
    QList<Received> reportsOf(const QString& method) const
    {
        QList<Received> found;
        for (const Received& one : received) {
            if (one.method == method)
                found.append(one);
        }
        return found;
    }

    // Starts with no permits, so the job that acquires it blocks until `release` adds one.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    bool held = false;
    QList<Received> received;
};

TEST_F(CastingFakePlayers, GoLiveNeedsAnOpenWindow)
{
    // No window has been opened in this test, so the start is refused with an error in place of a
    // reply.
    expectError("videoGoLive", QVariantMap {{"displayId", "3"}, {"path", "/media/a.mp4"}},
        "NO_WINDOW", "No cast window open for display 3");
    EXPECT_TRUE(fake.calls().isEmpty());
}

// A start in the background followed by one in the foreground, each on a new player because of the
// stop between them.
TEST_F(CastingFakePlayers, StartsAPlayerWithTheOptionsOfItsModeAndReportsItsPosition)
{
    open("3");
    EXPECT_EQ(goLive("/media/a.mp4", true, 40), QVariant(true));
    ASSERT_TRUE(waitForPlayer());
    // The fake gives its handle's number plus 0.25 as the position, so a report from handle 1
    // reads 1250 ms.
    ASSERT_TRUE(waitUntil([&] { return !reportsOf("videoPosition").isEmpty(); }));

    const QStringList calls = fake.calls();
    // Order matters here: the options go in before `initialize`, and the render context exists
    // before the file is loaded. Only the start of the log is compared, so later calls do not
    // disturb the check.
    const QStringList expected {"create 1", "option 1 vo=libmpv", "option 1 hwdec=auto-copy",
        "option 1 loop-file=inf", "option 1 keep-open=yes", "option 1 idle=yes", "option 1 osc=no",
        "option 1 input-default-bindings=no", "option 1 input-vo-keyboard=no",
        "option 1 sws-allow-zimg=no", "option 1 sws-fast=yes", "option 1 load-scripts=no",
        "option 1 ytdl=no", "option 1 load-stats-overlay=no", "option 1 load-osd-console=no",
        "option 1 load-auto-profiles=no", "option 1 mute=yes", "initialize 1", "render-create 1",
        "command 1 loadfile /media/a.mp4"};
    EXPECT_EQ(calls.mid(0, expected.size()), expected);
    // The picture is rendered into the plug-in's own view, so libmpv must not be given a native
    // window to draw in.
    EXPECT_FALSE(calls.join('\n').contains("wid"));

    // 1.25 s of 60.5 s, truncated to whole milliseconds.
    EXPECT_EQ(reportsOf("videoPosition").first().arguments,
        (QVariantMap {
            {"displayId", "3"}, {"positionMs", 1250}, {"durationMs", 60500}, {"playing", true}}));

    // A foreground start has sound.
    call("videoStop", QVariantMap {{"displayId", "3"}});
    // The stopped player is not used again: this start makes handle 2, and its log lines carry
    // that number.
    goLive("/media/b.mp4");
    ASSERT_TRUE(waitForCall("command 2 loadfile /media/b.mp4"));
    // The options are recorded before `loadfile`, which has been waited for, so a mute option
    // would be in the log by now.
    EXPECT_EQ(fake.indexOf("option 2 mute=yes"), -1);
}

// One way for the setup to fail: `failCreate` picks the step that fails, and `message` is the text
// expected both in the log and in the report.
struct CreationFailure {
    const char* name;
    bool failCreate;
    const char* message;
};

// GoogleTest finds this through the argument's namespace and prints the row's name in place of its
// raw bytes.
void PrintTo(const CreationFailure& row, std::ostream* out)
{
    *out << row.name;
}

class CastingPlayerCreationFails : public CastingFakePlayers,
                                   public ::testing::WithParamInterface<CreationFailure> { };

// The failure happens on the worker after the start has been answered, so the reply is still true
// and the application learns of it from the report alone.
TEST_P(CastingPlayerCreationFails, LogsRemovesTheVideoViewAndTellsTheApplication)
{
    const CreationFailure& row = GetParam();
    (row.failCreate ? fake.failCreate(true) : fake.failInitialize(true));
    open("3");
    // Made before the start, so that a line logged while the player is being set up is caught.
    const LogCapture log;

    EXPECT_EQ(goLive("/media/a.mp4", true, 60), QVariant(true));
    ASSERT_TRUE(waitUntil([&] { return !reportsOf("videoError").isEmpty(); }));

    EXPECT_EQ(reportsOf("videoError").first().arguments,
        (QVariantMap {{"displayId", "3"}, {"message", row.message}}));
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("[CastingPlugin] video setup failed on 3: ") + row.message))
        << log.lines().join('\n').toStdString();
    const CastingPlugin::DisplayVideo video = plugin->videoOf("3");
    EXPECT_FALSE(video.hasPlayer);
    EXPECT_EQ(video.video, nullptr);
    // 0 stands for no pump: with no player there is no position to ask for.
    EXPECT_EQ(video.positionPump, 0u);
    // The background's chrome stays: frames keep going to the overlay over the dim.
    ASSERT_NE(video.dim, nullptr);
    EXPECT_TRUE(video.background);
    ASSERT_NE(video.overlay, nullptr);
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 200, 0, 255)), 16, 9));
    EXPECT_EQ(video.overlay->frame().size(), QSize(16, 9));
    // A handle that failed to initialise is destroyed.
    if (!row.failCreate) {
        // Where `create` failed there was never a handle, so only the other row has one to
        // destroy.
        EXPECT_TRUE(waitForCall("destroy 1"));
    }
}

// The row's name becomes the end of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CastingPlayerCreationFails,
    ::testing::Values(CreationFailure {"create", true, "mpv_create failed"},
        CreationFailure {"initialize", false, "mpv_initialize failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both starts are made while the worker is held, so the second finds no player to reload and sets
// up a view and a player of its own. The first player is still created once the worker runs, and
// must then be thrown away.
TEST_F(CastingFakePlayers, TwoQuickFirstStartsKeepOnlyTheSecondPlayer)
{
    open("3");
    holdWorker();
    goLive("/media/a.mp4");
    // A QPointer turns null when the view is deleted, so the test can watch for that without
    // touching a dead object.
    const QPointer<VideoView> firstView = plugin->videoOf("3").video;
    ASSERT_TRUE(firstView);
    goLive("/media/b.mp4");
    const QPointer<VideoView> secondView = plugin->videoOf("3").video;
    EXPECT_NE(secondView, firstView);
    release();

    ASSERT_TRUE(waitForPlayer());
    // Jobs run in the order they were posted: /media/a.mp4 gets handle 1 and /media/b.mp4 handle
    // 2, so handle 1 is the one that has to go.
    ASSERT_TRUE(waitForCall("destroy 1"));
    ASSERT_TRUE(waitUntil([&] { return firstView.isNull(); }));
    EXPECT_EQ(plugin->videoOf("3").video, secondView);
    // libmpv requires a render context to be freed before its handle is destroyed.
    EXPECT_LT(fake.indexOf("render-free 1"), fake.indexOf("destroy 1"));
    EXPECT_EQ(fake.indexOf("destroy 2"), -1);

    // Reports come from the second player alone (its time-pos is 2.25 s).
    ASSERT_TRUE(waitUntil([&] { return reportsOf("videoPosition").size() >= 2; }));
    // Handle 2 reports 2250 ms. A report that came from the first player would read 1250.
    for (const Received& report : reportsOf("videoPosition"))
        EXPECT_EQ(report.arguments.value("positionMs"), QVariant(qint64(2250)));
}

// The stop arrives between the start and the creation of its player, when there is nothing yet for
// it to destroy.
TEST_F(CastingFakePlayers, AStopDuringCreationStoresNothing)
{
    open("3");
    holdWorker();
    goLive("/media/a.mp4");
    const QPointer<VideoView> view = plugin->videoOf("3").video;
    EXPECT_EQ(call("videoStop", QVariantMap {{"displayId", "3"}}), QVariant(true));
    // Without a player the view goes at once.
    EXPECT_TRUE(view.isNull());
    // Only now does the creation run. It goes through to loading the file, and the finished player
    // is destroyed because its start no longer counts.
    release();

    ASSERT_TRUE(waitForCall("destroy 1"));
    EXPECT_GE(fake.indexOf("command 1 loadfile /media/a.mp4"), 0);
    const CastingPlugin::DisplayVideo video = plugin->videoOf("3");
    EXPECT_FALSE(video.hasPlayer);
    EXPECT_EQ(video.video, nullptr);
    EXPECT_EQ(video.positionPump, 0u);
    // Neither a position nor an error is reported: to the application the video ended with the
    // stop.
    EXPECT_TRUE(received.isEmpty());
}

// With a player in place, a new start loads the file into it. Only the background's dim and
// overlay go.
TEST_F(CastingFakePlayers, AReloadFromBackgroundToForegroundKeepsPlayerViewAndPump)
{
    open("3");
    goLive("/media/a.mp4", true, 40);
    ASSERT_TRUE(waitForPlayer());
    const CastingPlugin::DisplayVideo before = plugin->videoOf("3");
    const QPointer<ColourView> dim = before.dim;
    const QPointer<OverlayView> overlay = before.overlay;

    EXPECT_EQ(goLive("/media/b.mp4"), QVariant(true));
    const CastingPlugin::DisplayVideo after = plugin->videoOf("3");
    EXPECT_FALSE(after.background);
    EXPECT_TRUE(dim.isNull());
    EXPECT_TRUE(overlay.isNull());
    EXPECT_EQ(after.video, before.video);
    EXPECT_EQ(after.positionPump, before.positionPump);
    EXPECT_TRUE(after.hasPlayer);

    ASSERT_TRUE(waitForCall("command 1 loadfile /media/b.mp4"));
    const int mute = fake.indexOf("property 1 mute=no");
    const int pause = fake.indexOf("property 1 pause=no");
    // This check and the two after it belong together. `indexOf` gives -1 for a missing call, so 0
    // <= mute < pause < loadfile proves that all three calls are there as well as in order: the
    // new file opens with its sound and pause already set.
    EXPECT_GE(mute, 0);
    EXPECT_LT(mute, pause);
    EXPECT_LT(pause, fake.indexOf("command 1 loadfile /media/b.mp4"));
    EXPECT_EQ(fake.indexOf("create 2"), -1);

    // Frames go to the window's own picture again.
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 200, 0, 255)), 16, 9));
    EXPECT_EQ(plugin->windowFor("3")->frame().size(), QSize(16, 9));
}

// A reload sets mute and pause afresh from the new start, but leaves the looping as the
// application last set it.
TEST_F(CastingFakePlayers, AReloadAfterLoopOffKeepsLoopingOff)
{
    open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    call("videoSetLoop", QVariantMap {{"displayId", "3"}, {"loop", false}});
    call("videoPause", QVariantMap {{"displayId", "3"}});
    goLive("/media/b.mp4", true, 10);
    // A reload loads the file after it has set the properties, so once this line is in the log the
    // values below have settled.
    ASSERT_TRUE(waitForCall("command 1 loadfile /media/b.mp4"));
    EXPECT_EQ(fake.valueOf(1, "loop-file"), "no");
    EXPECT_EQ(fake.valueOf(1, "mute"), "yes");
    EXPECT_EQ(fake.valueOf(1, "pause"), "no");
}

// One transport method of the channel with its arguments, and the exact line that it must leave in
// the fake's log.
struct TransportCase {
    const char* name;
    const char* method;
    QVariantMap arguments;
    const char* expectedCall;
};

void PrintTo(const TransportCase& row, std::ostream* out)
{
    *out << row.name;
}

class CastingTransport : public CastingFakePlayers,
                         public ::testing::WithParamInterface<TransportCase> { };

// The reply comes first and the player is called later on the worker, hence the wait. Settings
// made at creation are logged as "option" lines and cannot pass for the "property" lines expected
// here.
TEST_P(CastingTransport, ReachesThePlayerOnTheWorker)
{
    const TransportCase& row = GetParam();
    open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    EXPECT_EQ(call(row.method, row.arguments), QVariant(true));
    EXPECT_TRUE(waitForCall(row.expectedCall)) << fake.calls().join('\n').toStdString();
}

// `videoSeek` takes milliseconds while libmpv is given seconds: 1500 becomes 1.5, and 90000
// becomes 90.0 with its decimal kept. Leaving `exact` out asks for an exact seek.
INSTANTIATE_TEST_SUITE_P(Cases, CastingTransport,
    ::testing::Values(
        TransportCase {"play", "videoPlay", {{"displayId", "3"}}, "property 1 pause=no"},
        TransportCase {"pause", "videoPause", {{"displayId", "3"}}, "property 1 pause=yes"},
        TransportCase {"seekExactByDefault", "videoSeek",
            {{"displayId", "3"}, {"positionMs", 1500}}, "command 1 seek 1.5 absolute+exact"},
        TransportCase {"seekNotExact", "videoSeek",
            {{"displayId", "3"}, {"positionMs", 90000}, {"exact", false}},
            "command 1 seek 90.0 absolute"},
        TransportCase {"loopOn", "videoSetLoop", {{"displayId", "3"}, {"loop", true}},
            "property 1 loop-file=inf"},
        TransportCase {"loopOff", "videoSetLoop", {{"displayId", "3"}, {"loop", false}},
            "property 1 loop-file=no"},
        TransportCase {
            "mute", "videoSetMuted", {{"displayId", "3"}, {"muted", true}}, "property 1 mute=yes"},
        TransportCase {"unmute", "videoSetMuted", {{"displayId", "3"}, {"muted", false}},
            "property 1 mute=no"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastingFakePlayers, AReportOfAPausedPlayerSaysNotPlaying)
{
    open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    call("videoPause", QVariantMap {{"displayId", "3"}});
    ASSERT_TRUE(waitForCall("property 1 pause=yes"));
    const qsizetype seen = reportsOf("videoPosition").size();
    // Two further reports are needed, because the next one may carry a state read before the pause
    // took effect. With 4 seen so far, this waits for the sixth.
    ASSERT_TRUE(waitUntil([&] { return reportsOf("videoPosition").size() > seen + 1; }));
    EXPECT_EQ(reportsOf("videoPosition").last().arguments.value("playing"), QVariant(false));
}

TEST_F(CastingFakePlayers, StacksVideoDimOverlayAndCoverAndChangesOnlyTheDimsAlpha)
{
    OutputWindow* window = open("3");
    goLive("/media/a.mp4", true, 40);
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "black"}});
    const CastingPlugin::DisplayVideo video = plugin->videoOf("3");
    ASSERT_TRUE(video.video && video.dim && video.overlay && video.cover);
    // Qt keeps child widgets in stacking order, the lowest first, so comparing this list checks
    // what covers what.
    const auto views
        = [window] { return window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly); };
    const QList<QWidget*> stack {video.video, video.dim, video.overlay, video.cover};
    EXPECT_EQ(views(), stack);
    for (QWidget* view : stack)
        EXPECT_EQ(view->geometry(), window->rect());
    EXPECT_EQ(video.dim->colour().rgb(), QColor(Qt::black).rgb());
    // The tolerance allows for an alpha rounded to 255ths, which is off by less than 0.002: 0.55
    // may come back as 140/255, about 0.549.
    EXPECT_NEAR(video.dim->colour().alphaF(), 0.4, 0.003);

    // A new percentage on a display already in background mode: same views, same order.
    ASSERT_TRUE(waitForPlayer());
    // Percentages are held to 0..100, so -5 gives a clear dim and 250 a solid one. These starts
    // are reloads, so the cover stays as well: only a first start lifts a blackout.
    for (const auto& [dimPct, alpha] : {std::pair {-5, 0.0}, {250, 1.0}, {55, 0.55}}) {
        SCOPED_TRACE(dimPct);
        goLive("/media/b.mp4", true, dimPct);
        EXPECT_EQ(plugin->videoOf("3").dim, video.dim);
        EXPECT_NEAR(video.dim->colour().alphaF(), alpha, 0.003);
        EXPECT_EQ(views(), stack);
    }
}

// libmpv's "bgr0" pictures carry padding, often 0, where Qt's RGB32 expects 0xff: painted onto
// a window with an alpha channel, a picture read that way would be transparent.
TEST_F(CastingFakePlayers, AVideoPictureIsOpaqueWhateverItsPaddingBytesHold)
{
    OutputWindow* window = open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    const QPointer<VideoView> view = plugin->videoOf("3").video;
    const QRgb orange = qRgb(200, 100, 50);
    // The fake fills the picture with this colour and writes 0 into each fourth byte.
    fake.announceFrame(1, orange);
    // The wait compares the colour without its alpha, so a picture with a wrong alpha still ends
    // the wait and fails in the checks below, not as a timeout.
    ASSERT_TRUE(waitUntil([&] {
        return view && !view->image().isNull()
            && (view->image().pixel(1, 1) & RGB_MASK) == (orange & RGB_MASK);
    }));

    EXPECT_EQ(view->image().format(), QImage::Format_RGB32);
    EXPECT_EQ(view->image().size(), view->pixelSize());
    EXPECT_EQ(view->image().pixel(1, 1), orange);
    // Painting onto a transparent image shows up a picture that is not opaque: its pixels would
    // differ from the full colour. The two corners and the centre show that it also fills the
    // window.
    QImage shown(window->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    window->render(&shown);
    for (const QPoint at : {QPoint(0, 0), QPoint(shown.width() / 2, shown.height() / 2),
             QPoint(shown.width() - 1, shown.height() - 1)})
        EXPECT_EQ(shown.pixel(at), orange) << at.x() << "," << at.y();
}

// Reading the position waits for libmpv's core, which can be busy for a long while; a picture
// announced meanwhile must still reach the window, or libmpv drops it.
TEST_F(CastingFakePlayers, APictureIsNotHeldUpWhileLibmpvIsSlowToTellThePosition)
{
    open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    const QPointer<VideoView> view = plugin->videoOf("3").video;
    fake.holdReads(true);
    // Reads are let go even when an ASSERT returns early. A read left waiting would otherwise
    // never end.
    const auto letGo = qScopeGuard([&] { fake.holdReads(false); });
    const int readsBefore = fake.asyncReads();
    // Waits for a read asked for after the hold began, so that an unanswered one is certain to be
    // pending when the picture is announced.
    ASSERT_TRUE(waitUntil([&] { return fake.asyncReads() > readsBefore; }));

    const QRgb green = qRgb(20, 180, 60);
    fake.announceFrame(1, green);
    EXPECT_TRUE(waitUntil(
        [&] { return view && !view->image().isNull() && view->image().pixel(1, 1) == green; }));

    // Counted while the answers are still held back, so a higher count afterwards shows that
    // letting them go brought a report.
    const qsizetype reportsBefore = reportsOf("videoPosition").size();
    fake.holdReads(false);
    ASSERT_TRUE(waitUntil([&] { return reportsOf("videoPosition").size() > reportsBefore; }));
    EXPECT_EQ(
        reportsOf("videoPosition").last().arguments.value("positionMs"), QVariant(qint64(1250)));
}

// libmpv hands over two pictures at once when it catches up after a late one, both due on
// screen: rendered before the main thread has painted (or even taken) the first, both are
// painted, in order. A third is replaced: the pictures waiting are bounded.
TEST_F(CastingFakePlayers, PicturesRenderedBeforeThePreviousWasPaintedAreAllPainted)
{
    open("3");
    goLive("/media/a.mp4");
    ASSERT_TRUE(waitForPlayer());
    const QPointer<VideoView> view = plugin->videoOf("3").video;
    ASSERT_TRUE(waitUntil([&] { return view && view->framesShown() > 0; }));
    QList<QRgb> painted;
    // Notes the colour at the moment of each painting, so the list shows which pictures reached
    // the screen and in what order.
    QObject::connect(view, &VideoView::framePainted, view,
        [&painted, view](qint64) { painted.append(view->image().pixel(1, 1)); });
    // The picture drawn before the file opens.
    QCoreApplication::processEvents();
    painted.clear();
    const quint64 unpaintedBefore = view->framesNeverPainted();
    // Renders on the worker while the main thread does nothing.
    const auto renderNow = [&](QRgb colour) {
        // The announcement gets a render job posted to the worker, and the job posted after it
        // runs only when that one is done. Blocking here on the semaphore keeps the main thread
        // from taking or painting a picture in between.
        fake.announceFrame(1, colour);
        QSemaphore rendered;
        worker->post([&rendered] { rendered.release(); });
        rendered.acquire();
    };

    const QRgb red = qRgb(200, 30, 30), green = qRgb(30, 200, 30), blue = qRgb(30, 30, 200);
    renderNow(red);
    renderNow(green);
    ASSERT_TRUE(waitUntil([&] { return painted.size() >= 2; }));
    EXPECT_EQ(painted, (QList<QRgb> {red, green}));
    EXPECT_EQ(view->framesNeverPainted(), unpaintedBefore);

    painted.clear();
    renderNow(red);
    renderNow(green);
    renderNow(blue);
    ASSERT_TRUE(waitUntil([&] { return painted.size() >= 2; }));
    QCoreApplication::processEvents();
    // Two pictures may wait. The third pushes out the oldest, so red is never painted and the
    // counter rises by exactly one.
    EXPECT_EQ(painted, (QList<QRgb> {green, blue}));
    EXPECT_EQ(view->framesNeverPainted(), unpaintedBefore + 1);
}

// A cover left over from before would hide the new video, so a first start removes it by the time
// the reply is there, whether or not a player exists yet.
TEST_F(CastingFakePlayers, AFirstStartLiftsABlackout)
{
    open("3");
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "white"}});
    const QPointer<ColourView> cover = plugin->videoOf("3").cover;
    ASSERT_TRUE(cover);
    goLive("/media/a.mp4");
    EXPECT_TRUE(cover.isNull());
    EXPECT_EQ(plugin->videoOf("3").cover, nullptr);

    // A blackout during the video covers it, in front of everything.
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "black"}});
    // The last child is the frontmost one.
    EXPECT_EQ(plugin->windowFor("3")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last(),
        plugin->videoOf("3").cover);
}

// A stop takes the views down in two steps: dim and overlay at once, the video view and the cover
// only when the worker has destroyed the player.
TEST_F(CastingFakePlayers, StoppingABackgroundVideoRemovesTheRestOnlyAfterThePlayerIsDestroyed)
{
    open("3");
    goLive("/media/a.mp4", true, 50);
    ASSERT_TRUE(waitForPlayer());
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "white"}});
    const CastingPlugin::DisplayVideo video = plugin->videoOf("3");
    const QPointer<VideoView> videoView = video.video;
    const QPointer<ColourView> dim = video.dim;
    const QPointer<OverlayView> overlay = video.overlay;
    const QPointer<ColourView> cover = video.cover;

    // Keeps the destruction from running, so that the state between the two steps can be looked
    // at.
    holdWorker();
    EXPECT_EQ(call("videoStop", QVariantMap {{"displayId", "3"}}), QVariant(true));
    EXPECT_TRUE(dim.isNull());
    EXPECT_TRUE(overlay.isNull());
    EXPECT_FALSE(videoView.isNull());
    EXPECT_FALSE(cover.isNull());
    const CastingPlugin::DisplayVideo stopped = plugin->videoOf("3");
    EXPECT_FALSE(stopped.hasPlayer);
    EXPECT_FALSE(stopped.background);
    EXPECT_EQ(stopped.positionPump, 0u);
    // Frames land on the window's own picture at once.
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 200, 0, 255)), 16, 9));
    EXPECT_EQ(plugin->windowFor("3")->frame().size(), QSize(16, 9));
    QCoreApplication::processEvents();
    // Even after a turn of the event loop the player is still there, because its destruction waits
    // behind the held job.
    EXPECT_EQ(fake.indexOf("destroy 1"), -1);

    release();
    ASSERT_TRUE(waitUntil([&] { return videoView.isNull() && cover.isNull(); }));
    // A missing line would give -1 and pass the comparison below, so its presence is checked
    // first.
    const int freed = fake.indexOf("render-free 1");
    EXPECT_GE(freed, 0);
    EXPECT_LT(freed, fake.indexOf("destroy 1"));
}

} // namespace
