#include "features/ndi/services/ndi_errors.h"
#include "features/ndi/services/ndi_sender.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"

#include <QtEndian>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct NdiSenderTest : ::testing::Test {
    FakeNdiControl runtime;
    NdiRuntimeLoader loader {QStringList {FakeNdiControl::libraryPath()}};
    FakeClock clock;

    void SetUp() override { runtime.reset(); }
};

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray littleEndian64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

quint64 pointerAt(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint64>(bytes.constData() + offset);
}

TEST_F(NdiSenderTest, RefusedNamesFallBackInOrderEndingWithTheTime)
{
    const QString base = "Orlinde Live Verse";
    // The fake clock's wall time is 1 750 000 000 000 ms.
    const QStringList all {base, base + " (#2)", base + " (#3)", base + " (#4)", base + " (#5)",
        base + " (1750000000)"};
    struct Case {
        const char* name;
        int refused;
    };
    const Case cases[] = {{"base name free", 0}, {"base name taken", 1}, {"all numbered taken", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.reset();
        runtime.refuseNames(c.refused);
        NdiSender sender(loader, clock);
        runTask(sender.start());
        EXPECT_EQ(sender.activeName(), all[c.refused]);
        EXPECT_EQ(runtime.sourceName(), all[c.refused]);
        EXPECT_EQ(runtime.attemptedNames(), all.mid(0, c.refused + 1));
    }
}

TEST_F(NdiSenderTest, StartFailuresAreStateErrorsAndTheNextStartTriesEverythingAgain)
{
    struct Case {
        const char* name;
        bool initializes;
        int refused;
        QString message;
    };
    const Case cases[] = {
        {"initialise refused", false, 0,
            "Bad state: NDIlib_initialize() returned false. This usually means the CPU does not "
            "support the NDI runtime."},
        {"every name refused", true, 6,
            "Bad state: NDIlib_send_create returned null even with timestamp-suffixed fallback. "
            "libndi may be unable to bind a port (port exhaustion or kernel state corruption); "
            "fully quit Orlinde + relaunch."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.reset();
        runtime.setInitializeResult(c.initializes);
        runtime.refuseNames(c.refused);
        NdiSender sender(loader, clock);
        try {
            runTask(sender.start());
            ADD_FAILURE() << "the start succeeded";
        } catch (const NdiStateError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
        EXPECT_FALSE(sender.isStarted());
        EXPECT_FALSE(sender.activeName());

        runtime.reset();
        runTask(sender.start());
        EXPECT_EQ(runtime.calls(), (QStringList {"destroy", "initialize", "send_create"}));
        EXPECT_EQ(sender.activeName(), QString("Orlinde Live Verse"));
    }
}

TEST_F(NdiSenderTest, WithoutTheRuntimeTheStartNamesTheLastCandidate)
{
    NdiRuntimeLoader nowhere({"/nonexistent/a/libndi.so.6", "/nonexistent/b/libndi.so.6"});
    NdiSender sender(nowhere, clock);
    try {
        runTask(sender.start());
        FAIL() << "the start succeeded";
    } catch (const NdiStateError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what())
                        .startsWith("Bad state: libndi.so could not be loaded. Last attempt: "
                                    "/nonexistent/b/libndi.so.6 \u2192 "))
            << error.what();
    }
}

TEST_F(NdiSenderTest, StartingTwiceTouchesNothingAndStopThenStartBeginsAnew)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());
    EXPECT_EQ(runtime.calls(), (QStringList {"destroy", "initialize", "send_create"}));
    runTask(sender.start());
    EXPECT_EQ(runtime.calls().size(), 3);

    runTask(sender.stop());
    EXPECT_FALSE(sender.activeName());
    runTask(sender.start());
    EXPECT_EQ(runtime.calls(),
        (QStringList {"destroy", "initialize", "send_create", "send_destroy", "destroy",
            "initialize", "send_create"}));

    sender.dispose();
    EXPECT_EQ(runtime.calls().mid(7), (QStringList {"send_destroy", "destroy"}));
    EXPECT_EQ(runtime.liveInstances(), 0);
}

// The feeder sends through the same instance: it lives until its last holder lets go.
TEST_F(NdiSenderTest, TheInstanceIsDestroyedWhenItsLastHolderLetsGo)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());
    std::shared_ptr<void> feederHold = sender.instance();
    ASSERT_NE(feederHold, nullptr);
    runTask(sender.stop());
    EXPECT_FALSE(runtime.calls().contains("send_destroy"));
    EXPECT_EQ(runtime.liveInstances(), 1);
    feederHold.reset();
    EXPECT_EQ(runtime.calls().last(), "send_destroy");
    EXPECT_EQ(runtime.liveInstances(), 0);
}

TEST_F(NdiSenderTest, DescriptorsCarryExactlyTheExpectedBytes)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());

    const QByteArray create = runtime.lastCreateDescriptor();
    ASSERT_EQ(create.size(), 24);
    EXPECT_NE(pointerAt(create, 0), 0u); // the name, read by the runtime during the call
    // Groups null, clock video on, clock audio off, zero padding.
    EXPECT_EQ(create.mid(8),
        QByteArray::fromHex("0000000000000000"
                            "01"
                            "00"
                            "000000000000"));

    const int width = 4, height = 2;
    runTask(sender.stop());
    runTask(sender.start());
    sender.sendFrame(QByteArray(width * height * 4, char(0xFF)), height, width);
    const QByteArray frame = runtime.lastFrameDescriptor();
    ASSERT_EQ(frame.size(), 72);
    QByteArray expected;
    expected += littleEndian32(width);
    expected += littleEndian32(height);
    expected += QByteArray("BGRA");
    expected += littleEndian32(30);
    expected += littleEndian32(1);
    expected += littleEndian32(0); // aspect 0.0f
    expected += littleEndian32(1); // progressive
    expected += littleEndian32(0);
    expected += littleEndian64(quint64(LLONG_MAX)); // synthesised timecode
    expected += littleEndian64(pointerAt(frame, 40)); // the buffer, checked below
    expected += littleEndian32(width * 4);
    expected += littleEndian32(0);
    expected += littleEndian64(0); // no metadata
    expected += littleEndian64(0); // timestamp
    EXPECT_EQ(frame.toHex(), expected.toHex());
    EXPECT_NE(pointerAt(frame, 40), 0u);
    EXPECT_EQ(qFromLittleEndian<quint32>(frame.constData() + 8), 0x41524742u);
}

TEST_F(NdiSenderTest, OneBufferServesFramesOfOneSizeAndAnotherSizeReplacesIt)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());
    const QByteArray hd(1920 * 1080 * 4, char(0xFF));
    sender.sendFrame(hd, 1080, 1920);
    const quint64 first = pointerAt(runtime.lastFrameDescriptor(), 40);
    sender.sendFrame(hd, 1080, 1920);
    EXPECT_EQ(pointerAt(runtime.lastFrameDescriptor(), 40), first);
    EXPECT_EQ(sender.bufferAllocations(), 1);
    EXPECT_EQ(runtime.pixelChecksum(), FakeNdiControl::checksumOf(hd));

    sender.sendFrame(QByteArray(1280 * 720 * 4, char(0xFF)), 720, 1280);
    EXPECT_EQ(sender.bufferAllocations(), 2);
    EXPECT_EQ(runtime.frameCount(), 3);
}

TEST_F(NdiSenderTest, FramesOfTheWrongLengthOrSizeAreRefusedAndNothingIsSent)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());
    struct Case {
        const char* name;
        qsizetype length;
        int width;
        int height;
        QString message;
    };
    const Case cases[] = {
        {"one byte short", 8294399, 1920, 1080,
            "Invalid argument(s): bytesRgba length 8294399 != 8294400 for 1920x1080"},
        {"one byte over", 17, 2, 2, "Invalid argument(s): bytesRgba length 17 != 16 for 2x2"},
        {"zero width", 0, 0, 10, "Invalid argument(s): frame size 0x10 is out of range"},
        {"negative height", 16, 2, -2, "Invalid argument(s): frame size 2x-2 is out of range"},
        {"stride beyond 32 bits", 16, INT_MAX, 1,
            "Invalid argument(s): frame size 2147483647x1 is out of range"},
        // 65536 × 65536 × 4 wraps to 0 in 32 bits.
        {"product beyond 32 bits", 0, 65536, 65536,
            "Invalid argument(s): bytesRgba length 0 != 17179869184 for 65536x65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            sender.sendFrame(QByteArray(c.length, '\0'), c.height, c.width);
            ADD_FAILURE() << "the frame was taken";
        } catch (const NdiArgumentError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
    }
    EXPECT_EQ(runtime.frameCount(), 0);
}

TEST_F(NdiSenderTest, FramesWhileStoppedAreDroppedSilently)
{
    NdiSender sender(loader, clock);
    sender.sendFrame(QByteArray(16, '\0'), 2, 2);
    runTask(sender.start());
    runTask(sender.stop());
    sender.sendFrame(QByteArray(16, '\0'), 2, 2);
    EXPECT_EQ(runtime.frameCount(), 0);
}

// The capture's colour is premultiplied, the runtime's BGRA straight: translucent pixels are
// divided by their alpha on the way out, opaque and empty ones go as they are, in the capture's
// byte order.
TEST_F(NdiSenderTest, TranslucentPixelsLeaveWithStraightColour)
{
    NdiSender sender(loader, clock);
    runTask(sender.start());
    const QByteArray premultiplied = QByteArray::fromHex("0a141eff" // opaque
                                                         "40200080" // half: B 128, G 64, R 0
                                                         "00000000" // empty
                                                         "10101040"); // quarter white-grey
    sender.sendFrame(premultiplied, 1, 4);
    EXPECT_EQ(runtime.lastPixels().toHex(),
        QByteArray("0a141eff"
                   "80400080"
                   "00000000"
                   "40404040"));
}

} // namespace
