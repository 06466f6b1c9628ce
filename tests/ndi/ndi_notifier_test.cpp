#include "core/services/client_event_logger_provider.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/verses/providers/verses_controller.h"
#include "ndi_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using ndi_test::FakeFeeder;
using ndi_test::NdiHarness;
using ndi_test::Report;

const QString kBaseName = "Orlinde Live Verse";

// The telemetry records of one name, as they wait for upload.
QList<QJsonObject> events(NdiHarness& h, const QString& name)
{
    QList<QJsonObject> found;
    for (const OrderedJson& record : h.container.read(clientEventLoggerProvider).queuedRecords()) {
        const QJsonObject object = record.toJsonValue().toObject();
        if (object.value("name").toString() == name)
            found.append(object);
    }
    return found;
}

TEST(NdiNotifier, StartingAndStoppingTwiceTouchTheRuntimeOnce)
{
    NdiHarness h;
    h.start();
    h.start();
    const NdiState on = h.notifier().state();
    EXPECT_TRUE(on.isActive);
    EXPECT_EQ(on.activeName, kBaseName);
    EXPECT_FALSE(on.usingFallbackName());
    EXPECT_EQ(h.runtime.calls().mid(0, 3), (QStringList {"destroy", "initialize", "send_create"}));
    EXPECT_EQ(h.runtime.calls().count("send_create"), 1);

    h.stop();
    h.stop();
    EXPECT_EQ(h.runtime.calls().count("send_destroy"), 1);
    EXPECT_EQ(h.notifier().state(), NdiState {});
    EXPECT_TRUE(h.reports.isEmpty());
}

TEST(NdiNotifier, AFallbackNameIsWhatTheStateSays)
{
    NdiHarness h;
    h.runtime.refuseNames(1);
    h.start();
    EXPECT_EQ(h.notifier().state().activeName, kBaseName + " (#2)");
    EXPECT_TRUE(h.notifier().state().usingFallbackName());
}

TEST(NdiNotifier, AFailedStartLeavesNdiOffWithTheErrorAndTheNextStartTriesAgain)
{
    NdiHarness h;
    h.runtime.setInitializeResult(false);
    h.start();
    const QString error = "Bad state: NDIlib_initialize() returned false. This usually means the "
                          "CPU does not support the NDI runtime.";
    EXPECT_FALSE(h.notifier().state().isActive);
    EXPECT_EQ(h.notifier().state().lastError, error);
    EXPECT_EQ(h.reports,
        (QList<Report> {
            {"presenter-001", error, "NDI startBroadcast (sender + capture subscribe)"}}));
    // Nothing subscribed: captures reach no sender.
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent);

    h.runtime.setInitializeResult(true);
    h.start();
    EXPECT_TRUE(h.notifier().state().isActive);
    EXPECT_FALSE(h.notifier().state().lastError);
}

TEST(NdiNotifier, CapturedFramesGoToTheSenderWhileOn)
{
    NdiHarness h;
    h.boundary.color = QColor(200, 100, 50);
    h.start();
    const qint64 afterStart = h.runtime.frameCount();
    EXPECT_EQ(afterStart, 1); // the capture the subscription asks for
    h.capture();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), afterStart + 2);
    const QByteArray pixels = h.runtime.lastPixels();
    ASSERT_EQ(pixels.size(), 64 * 36 * 4);
    EXPECT_EQ(pixels.left(4).toHex(), QByteArray("3264c8ff")); // B, G, R, A

    h.stop();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), afterStart + 2);
}

CapturedFrame frameOf(int width, int height, int toByteDataMs = 4, qsizetype length = -1)
{
    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bgra = QByteArray(length < 0 ? qsizetype(width) * height * 4 : length, char(0xFF));
    frame.toImageSyncMs = 3;
    frame.toByteDataMs = toByteDataMs;
    return frame;
}

TEST(NdiNotifier, ARunOfSendFailuresIsReportedOnceAndKeepsTheFirstText)
{
    NdiHarness h;
    h.start();
    const qint64 sent = h.runtime.frameCount();
    h.notifier().onCapturedFrame(frameOf(2, 2, 4, 15));
    h.notifier().onCapturedFrame(frameOf(4, 4, 4, 3));
    const QString first = "Invalid argument(s): bytesRgba length 15 != 16 for 2x2";
    EXPECT_EQ(h.reports,
        (QList<Report> {{"presenter-002", first, "NDI sendFrame FFI (first failure of session)"}}));
    EXPECT_EQ(h.notifier().state().lastError, first);
    EXPECT_TRUE(h.notifier().state().isActive);
    EXPECT_EQ(h.runtime.frameCount(), sent);
    // A good frame still goes out; a stop clears the error.
    h.notifier().onCapturedFrame(frameOf(2, 2));
    EXPECT_EQ(h.runtime.frameCount(), sent + 1);
    h.stop();
    EXPECT_FALSE(h.notifier().state().lastError);
}

TEST(NdiNotifier, TheCaptureLineIsWrittenAtMostOnceASecond)
{
    NdiHarness h;
    h.start();
    h.advance(5000);
    LogCapture log;
    // Frames handed over directly, with no capture of the service in between.
    h.clock.advance(1000);
    for (int i = 0; i < 3; ++i) {
        h.notifier().onCapturedFrame(frameOf(2, 1));
        h.clock.advance(500);
    }
    EXPECT_EQ(log.linesStartingWith("[ndi] capture"),
        (QStringList {"[ndi] capture 2x1 toImageSync=3ms toByteData=4ms sendFrame=0ms",
            "[ndi] capture 2x1 toImageSync=3ms toByteData=4ms sendFrame=0ms"}));
}

void advanceOnSend(void* clock)
{
    static_cast<FakeClock*>(clock)->advance(21);
}

// Slow frames are all told; fast ones give one baseline a minute, timed on the one clock.
TEST(NdiNotifier, SlowFramesAreAllLoggedAndFastOnesGiveABaselineAMinute)
{
    NdiHarness h;
    // The first capture, handled at once, is fast: the first baseline, at the start's time.
    h.start();
    ClientEventLogger& logger = h.container.read(clientEventLoggerProvider);
    EXPECT_EQ(events(h, "ndi_capture_baseline").size(), 1);

    // The records a frame adds to the queue (the minute's upload may empty it meanwhile).
    QJsonObject last;
    const auto logged = [&](const CapturedFrame& frame) {
        const QList<OrderedJson> before = logger.queuedRecords();
        h.notifier().onCapturedFrame(frame);
        const QList<OrderedJson> after = logger.queuedRecords();
        const bool kept = after.size() >= before.size()
            && std::equal(before.begin(), before.end(), after.begin(),
                [](const OrderedJson& a, const OrderedJson& b) {
                    return a.toJsonValue() == b.toJsonValue();
                });
        QStringList names;
        for (qsizetype i = kept ? before.size() : 0; i < after.size(); ++i) {
            last = after[i].toJsonValue().toObject();
            names << last.value("name").toString();
        }
        return names;
    };

    h.clock.advance(30000);
    EXPECT_EQ(logged(frameOf(2, 1)), QStringList());
    EXPECT_EQ(logged(frameOf(2, 1, 51)), QStringList {"ndi_capture_slow"});
    EXPECT_EQ(last.value("category").toString(), "network_signal");
    EXPECT_EQ(last.value("duration_ms").toInt(), 54);
    EXPECT_EQ(last.value("metadata").toObject(),
        (QJsonObject {{"to_image_sync_ms", 3}, {"to_byte_data_ms", 51}, {"send_frame_ms", 0},
            {"width", 2}, {"height", 1}}));
    EXPECT_EQ(logged(frameOf(2, 1, 51)), QStringList {"ndi_capture_slow"});

    // A send of 21 ms on the clock is slow too.
    h.runtime.setOnSend(&advanceOnSend, &h.clock);
    EXPECT_EQ(logged(frameOf(2, 1)), QStringList {"ndi_capture_slow"});
    EXPECT_EQ(last.value("metadata").toObject().value("send_frame_ms").toInt(), 21);
    h.runtime.setOnSend(nullptr, nullptr);

    h.clock.advance(60000 - 30000 - 21 - 1);
    EXPECT_EQ(logged(frameOf(2, 1)), QStringList());
    h.clock.advance(1);
    EXPECT_EQ(logged(frameOf(2, 1)), QStringList {"ndi_capture_baseline"});
    EXPECT_EQ(last.value("duration_ms").toInt(), 7);
    EXPECT_EQ(last.value("metadata").toObject(),
        (QJsonObject {{"to_image_sync_ms", 3}, {"to_byte_data_ms", 4}, {"send_frame_ms", 0},
            {"width", 2}, {"height", 1}}));
    EXPECT_EQ(logged(frameOf(2, 1)), QStringList());
}

// ---- the video feeder ----

TEST(NdiNotifier, ALiveVideoHandsTheStreamToTheFeederUntilItIsCleared)
{
    NdiHarness h;
    h.start();
    h.sendLiveVideo("/videos/live.mp4");
    runTask(h.notifier().feederSynced());
    EXPECT_EQ(h.feeder->calls,
        (QStringList {
            "start /videos/live.mp4 background=0 dim=0 text=none instance=yes", "started 1"}));
    EXPECT_TRUE(h.notifier().state().videoFeedActive);

    const qint64 sent = h.runtime.frameCount();
    h.capture();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent);
    EXPECT_EQ(h.feeder->calls.size(), 2); // no text over a live video

    h.container.read(versesControllerProvider).clearLiveVideo();
    runTask(h.notifier().feederSynced());
    EXPECT_EQ(h.feeder->calls.last(), "stop");
    EXPECT_FALSE(h.notifier().state().videoFeedActive);
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent + 1);
}

TEST(NdiNotifier, ABackgroundVideoGetsTheLastFrameAndEveryNewOneAsItsText)
{
    NdiHarness h;
    h.start();
    h.capture();
    h.setBackgroundVideo("/videos/bg.mp4", 40);
    runTask(h.notifier().feederSynced());
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.feeder->calls,
        (QStringList {"start /videos/bg.mp4 background=1 dim=40 text=9216 instance=yes",
            "started 1", "text 9216"}));
    EXPECT_EQ(h.runtime.frameCount(), sent);
}

TEST(NdiNotifier, AVideoBeforeNdiStartsNoFeederUntilNdiIsOnAndThenWithoutText)
{
    NdiHarness h;
    h.setBackgroundVideo("/videos/bg.mp4", 40);
    runTask(h.notifier().feederSynced());
    EXPECT_TRUE(h.feeder->calls.isEmpty());
    h.start();
    h.capture();
    EXPECT_EQ(h.feeder->calls.mid(0, 2),
        (QStringList {
            "start /videos/bg.mp4 background=1 dim=40 text=none instance=yes", "started 1"}));
    EXPECT_EQ(h.feeder->calls.last(), "text 9216");
}

// While a start is in progress nothing reaches the sender, later changes wait for the start,
// and a stop lets the sender go only after the feeder has stopped.
TEST(NdiNotifier, FeederRunsQueueBehindASlowStartAndAStopWaitsForThem)
{
    NdiHarness h;
    h.feeder->startDelayMs = 500;
    h.start();
    h.setBackgroundVideo("/videos/bg.mp4", 40);
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent);
    h.setBackgroundVideo("/videos/bg.mp4", 60);
    StartedTask<> stopping(h.notifier().stopBroadcast());
    h.settle();
    EXPECT_FALSE(stopping.done());
    EXPECT_FALSE(h.runtime.calls().contains("send_destroy"));
    EXPECT_EQ(h.runtime.liveInstances(), 1);

    h.clock.advance(500);
    stopping.result();
    EXPECT_EQ(h.feeder->calls,
        (QStringList {"start /videos/bg.mp4 background=1 dim=40 text=9216 instance=yes",
            "text 9216", "started 1", "stop"}));
    EXPECT_EQ(h.runtime.liveInstances(), 0);
    EXPECT_EQ(h.runtime.calls().last(), "send_destroy");
    EXPECT_EQ(h.notifier().state(), NdiState {});
}

TEST(NdiNotifier, AnIntentChangedDuringAStartLoadsOnceTheStartIsDone)
{
    NdiHarness h;
    h.feeder->startDelayMs = 500;
    h.start();
    h.setBackgroundVideo("/videos/bg.mp4", 40);
    h.setBackgroundVideo("/videos/bg.mp4", 60);
    h.advance(500);
    runTask(h.notifier().feederSynced());
    h.feeder->calls.removeIf([](const QString& call) { return call.startsWith("text "); });
    EXPECT_EQ(h.feeder->calls,
        (QStringList {"start /videos/bg.mp4 background=1 dim=40 text=9216 instance=yes",
            "started 1", "load /videos/bg.mp4 background=1 dim=60"}));
    // The same intent again loads nothing.
    h.setBackgroundVideo("/videos/bg.mp4", 60);
    runTask(h.notifier().feederSynced());
    EXPECT_EQ(h.feeder->calls.size(), 3);
}

TEST(NdiNotifier, AFeederFailureIsReportedOnceAndFramesFlowAgain)
{
    NdiHarness h;
    h.start();
    h.setBackgroundVideo("/videos/bg.mp4", 40);
    runTask(h.notifier().feederSynced());
    ASSERT_TRUE(h.notifier().state().videoFeedActive);

    h.feeder->fail("feeder: no frames within 8s (bad file?)");
    h.feeder->fail("feeder: no frames within 8s (bad file?)");
    EXPECT_EQ(h.reports,
        (QList<Report> {{"presenter-010", "Bad state: feeder: no frames within 8s (bad file?)",
            "NDI video feeder failed; fell back to text-only NDI"}}));
    EXPECT_FALSE(h.notifier().state().videoFeedActive);
    EXPECT_TRUE(h.notifier().state().isActive);
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent + 1);
    EXPECT_EQ(h.feeder->calls.count("started 1"), 1); // no new start until the next change
}

TEST(NdiNotifier, AFeederThatCannotStartLeavesTheFramesToTheSender)
{
    NdiHarness h;
    h.feeder->startResult = false;
    h.start();
    h.sendLiveVideo("/videos/live.mp4");
    runTask(h.notifier().feederSynced());
    EXPECT_FALSE(h.notifier().state().videoFeedActive);
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent + 1);
}

TEST(NdiNotifier, TransportAndPositionsPassThrough)
{
    NdiHarness h;
    QList<std::tuple<int, int, bool>> positions;
    h.notifier().setOnFeederPosition([&](int position, int duration, bool playing) {
        positions.append({position, duration, playing});
    });
    h.feeder->reportPosition(1200, 60000, true);
    h.notifier().feederSetPaused(true);
    h.notifier().feederSetLoop(false);
    h.notifier().feederSeek(12500, true);
    h.notifier().feederSetMuted(true);
    EXPECT_EQ(positions, (QList<std::tuple<int, int, bool>> {{1200, 60000, true}}));
    EXPECT_EQ(h.feeder->calls, (QStringList {"pause 1", "loop 0", "seek 12500 1", "mute 1"}));
}

TEST(NdiNotifier, DisposingStopsTheFeederAndTheFrames)
{
    NdiHarness h;
    h.start();
    h.sendLiveVideo("/videos/live.mp4");
    runTask(h.notifier().feederSynced());
    FakeFeeder* feeder = h.feeder;
    h.container.invalidate(ndiNotifierProvider);
    h.settle();
    EXPECT_EQ(feeder->calls.last(), "stop");
    feeder->reportPosition(1, 2, true); // nobody listens any more
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent);
}

} // namespace
