/*
 * Feeds captured frames into a CastFramePump and checks which displays they are pushed to, when
 * the pump holds its subscription, and what a pause, an incomplete capture or a refused push does.
 * A frame goes from the fake source through the pump and the window manager onto the channel,
 * where the scripted host records the call. The pushes are not awaited, so a test has to run the
 * event loop before it looks at the recorded calls.
 */
#include "casting_test_support.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace casting_test;

namespace {

// A whole 4 by 2 frame at four bytes a pixel, 4 * 2 * 4 = 32 bytes, all set to the fill value, so
// one byte tells which frame a push carried.
CapturedFrame frameOf(char fill)
{
    CapturedFrame frame;
    frame.height = 2;
    frame.bgra = QByteArray(32, fill);
    frame.width = 4;
    return frame;
}

class FramePump : public ::testing::Test {
protected:
    // The pushes are sent without waiting: let them reach the executable's side.
    QStringList pushesAfter(const std::function<void()>& act)
    {
        // Earlier calls are dropped so that the result covers this act alone. What it causes stays
        // in host.calls for the test to inspect afterwards.
        host.calls.clear();
        act();
        for (int pass = 0; pass < 20; ++pass)
            QCoreApplication::processEvents();
        QStringList pushes;
        for (const MethodCall& call : host.calls) {
            // A push of fill 0x01 to display "2" reads "2:01".
            const CastFrame frame = call.arguments.value<CastFrame>();
            pushes.append(
                frame.displayId() + ":" + QString::fromLatin1(frame.bytes().left(1).toHex()));
        }
        return pushes;
    }

    ChannelMessenger messenger;
    ScriptedHost host {messenger};
    CastWindowManager windows {MethodChannel("orlinde.casting", messenger, ChannelSide::app),
        [](const QString&, const QString&, const QString&, const QString&) {}};
    FakeFrameSource source;
    CastFramePump pump {source, windows};
};

TEST_F(FramePump, SubscribesOnceWhileAnyDisplayIsATarget)
{
    EXPECT_FALSE(pump.isSubscribed());
    pump.start("2");
    pump.start("3");
    EXPECT_EQ(source.subscriptions, 1);
    EXPECT_EQ(source.surfaceKeys, QStringList {"ndi"});
    EXPECT_EQ(pump.targets(), (QStringList {"2", "3"}));

    pump.stop("2");
    EXPECT_TRUE(pump.isSubscribed());
    EXPECT_EQ(source.cancellations, 0);
    pump.stop("3");
    EXPECT_FALSE(pump.isSubscribed());
    EXPECT_EQ(source.cancellations, 1);

    // With no target left there is nothing to cancel, so the count stays at 1.
    pump.stopAll();
    EXPECT_EQ(source.cancellations, 1);
    pump.start("2");
    EXPECT_EQ(source.subscriptions, 2);
}

TEST_F(FramePump, PushesEveryFrameToEachTargetThatIsNotPaused)
{
    pump.start("2");
    pump.start("3");
    EXPECT_EQ(
        pushesAfter([&] { source.emitFrame(frameOf('\x01')); }), (QStringList {"2:01", "3:01"}));

    pump.pauseBitmap("2");
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x02')); }), QStringList {"3:02"});
    // Paused frames are not kept: resuming waits for the next capture.
    pump.resumeBitmap("2");
    // The act does nothing here: a replay of frame 02 on resuming would show up as a push.
    EXPECT_EQ(pushesAfter([] {}), QStringList {});
    EXPECT_EQ(
        pushesAfter([&] { source.emitFrame(frameOf('\x03')); }), (QStringList {"2:03", "3:03"}));

    // Every target paused: the subscription stays and nothing is sent.
    pump.pauseBitmap("2");
    pump.pauseBitmap("3");
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x04')); }), QStringList {});
    EXPECT_TRUE(pump.isSubscribed());
}

TEST_F(FramePump, SendsTheFrameAsCaptured)
{
    pump.start("2");
    pushesAfter([&] { source.emitFrame(frameOf('\x05')); });
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls.first().method, "pushCastFrame");
    EXPECT_EQ(host.calls.first().arguments,
        QVariant::fromValue(
            *CastFrame::make("2", QByteArray(32, '\x05'), 4, 2, CastFrameOrder::bgra)));

    // The rows the capture names as changed go along with its numbers.
    CapturedFrame changed = frameOf('\x06');
    changed.number = 9;
    changed.previousNumber = 8;
    // Row 1, one row high, gives the last two numbers of the change; 9 and 8 are the capture's own
    // number and the one before it.
    changed.changedArea = QRect(0, 1, 4, 1);
    pushesAfter([&] { source.emitFrame(changed); });
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(
        host.calls.first().arguments.value<CastFrame>().change(), (CastFrame::Change {9, 8, 1, 1}));

    // A capture that is not a whole frame is not sent.
    CapturedFrame torn = frameOf('\x07');
    // Leaves 31 bytes where a 4 by 2 frame needs 32.
    torn.bgra.chop(1);
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(torn); }), QStringList {});
}

TEST_F(FramePump, StoppingAPausedDisplayForgetsThePause)
{
    pump.start("2");
    pump.pauseBitmap("2");
    pump.stop("2");
    EXPECT_FALSE(pump.isPaused("2"));
    pump.start("2");
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x06')); }), QStringList {"2:06"});

    // A display that is not a target may be paused ahead of time.
    pump.pauseBitmap("3");
    pump.start("3");
    // Display "3" was paused before it became a target, and start does not lift that pause.
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x07')); }), QStringList {"2:07"});
}

TEST_F(FramePump, AFailedPushIsLoggedAndTheDisplayGetsTheNextFrame)
{
    int refusals = 1;
    host.answer = [&refusals](const MethodCall&) -> QVariant {
        // The first call finds 1 and throws; later ones find 0 or less and are answered.
        if (refusals-- > 0)
            throw PlatformException("BAD_FRAME", "rgba length 1 < expected 32");
        return {};
    };
    pump.start("2");
    LogCapture log;
    pushesAfter([&] { source.emitFrame(frameOf('\x08')); });
    EXPECT_TRUE(log.lines().contains("CastWindowManager.pushCastFrame(2) failed: "
                                     "PlatformException(BAD_FRAME, rgba length 1 < expected 32)"));
    // A refused push does not cost the display its place among the targets.
    EXPECT_EQ(pump.targets(), QStringList {"2"});
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x09')); }), QStringList {"2:09"});
}

TEST_F(FramePump, NoTargetsNoPushes)
{
    pump.start("2");
    pump.stopAll();
    EXPECT_EQ(pushesAfter([&] { source.emitFrame(frameOf('\x0a')); }), QStringList {});
}

} // namespace
