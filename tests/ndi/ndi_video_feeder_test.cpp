#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/render/premultiplied_blend.h"
#include "features/ndi/services/ndi_feeder_worker.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/ndi/services/ndi_video_feeder.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "ndi_test_support.h"
#include "platform/ndi/ndi_abi.h"
#include "platform/ndi/ndi_runtime.h"
#include "recording_mpv.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace ndi_feeder;
using Pixel = std::array<int, 4>;

// A grey picture, the same in every frame, so a background frame can be checked against the
// plain video pixel by pixel; a small source keeps decoding cheap (the feeder renders at 1080p
// whatever the source).
const QString kGrey = "av://lavfi:color=c=0x808080:size=320x180:rate=30";
const QString kTestPattern = "av://lavfi:testsrc=size=1920x1080:rate=30";
const QString kSine = "av://lavfi:sine";
// Frames come as libmpv plays in real time; this only bounds a broken run.
constexpr int kFrameWaitMs = 15000;

// top + round(bottom × (255 − alpha) / 255), worked out in doubles.
int over(int top, int bottom, int alpha)
{
    return std::min(255, top + int(std::lround(bottom * (255 - alpha) / 255.0)));
}

Pixel pixelAt(const QByteArray& frame, int x, int y)
{
    const qsizetype at = (qsizetype(y) * kFrameWidth + x) * 4;
    const auto* p = reinterpret_cast<const uchar*>(frame.constData()) + at;
    return {p[0], p[1], p[2], p[3]};
}

void paint(QByteArray& layer, QRect area, Pixel pixel)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            uchar* p
                = reinterpret_cast<uchar*>(layer.data()) + (qsizetype(y) * kFrameWidth + x) * 4;
            for (int c = 0; c < 4; ++c)
                p[c] = uchar(pixel[size_t(c)]);
        }
}

// ---- blending ----

struct BlendCase {
    const char* name;
    Pixel top;
    Pixel bottom;
    Pixel expected;
};

TEST(PremultipliedBlend, ComposesEachByteAsTopPlusTheRoundedRestOfBottom)
{
    const BlendCase cases[] = {
        {"opaque top covers", {200, 20, 40, 255}, {9, 99, 199, 255}, {200, 20, 40, 255}},
        {"transparent top shows bottom", {0, 0, 0, 0}, {9, 99, 199, 77}, {9, 99, 199, 77}},
        // 200 × 127 / 255 = 99.6 → 100; 100 × 127 / 255 = 49.8 → 50; 50 × 127 / 255 = 24.9 → 25
        {"half top", {64, 32, 0, 128}, {200, 100, 50, 255}, {164, 82, 25, 255}},
        // 128 × 128 / 255 = 64.25 → 64; 1 × 128 / 255 = 0.502 → 1
        {"dim 50 over video", {0, 0, 0, 127}, {255, 128, 1, 0}, {128, 64, 1, 127}},
        {"a colour above its alpha saturates", {250, 0, 0, 10}, {255, 0, 0, 255}, {255, 0, 0, 255}},
    };
    for (const BlendCase& c : cases) {
        uchar top[4], bottom[4], dst[4];
        for (int i = 0; i < 4; ++i) {
            top[i] = uchar(c.top[size_t(i)]);
            bottom[i] = uchar(c.bottom[size_t(i)]);
        }
        blendPremultipliedOver(top, bottom, dst, 1);
        EXPECT_EQ((Pixel {dst[0], dst[1], dst[2], dst[3]}), c.expected) << c.name;
    }
}

TEST(PremultipliedBlend, RoundsToNearestForEveryAlphaAndByte)
{
    // Every top alpha against every bottom byte, plus a tail that is no multiple of a vector.
    const qsizetype count = 256 * 256 + 3;
    std::vector<uchar> top(size_t(count) * 4), bottom(size_t(count) * 4), dst(size_t(count) * 4);
    for (qsizetype i = 0; i < count; ++i) {
        const int alpha = int(i / 256 % 256);
        const int byte = int(i % 256);
        top[size_t(i * 4) + 0] = uchar(alpha / 2);
        top[size_t(i * 4) + 1] = 0;
        top[size_t(i * 4) + 2] = uchar(alpha);
        top[size_t(i * 4) + 3] = uchar(alpha);
        for (int c = 0; c < 4; ++c)
            bottom[size_t(i * 4 + c)] = uchar(byte);
    }
    blendPremultipliedOver(top.data(), bottom.data(), dst.data(), count);
    int wrong = 0;
    for (qsizetype i = 0; i < count && wrong < 5; ++i)
        for (int c = 0; c < 4; ++c) {
            const int expected
                = over(top[size_t(i * 4 + c)], bottom[size_t(i * 4 + c)], top[size_t(i * 4 + 3)]);
            if (dst[size_t(i * 4 + c)] != expected) {
                ADD_FAILURE() << "pixel " << i << " byte " << c << ": "
                              << int(dst[size_t(i * 4 + c)]) << " != " << expected;
                ++wrong;
            }
        }
}

TEST(PremultipliedBlend, TheDimLayerIsBlackAtTheClampedPercentageRoundedDown)
{
    const std::pair<int, int> cases[]
        = {{-20, 0}, {0, 0}, {1, 2}, {50, 127}, {99, 252}, {100, 255}, {140, 255}};
    for (const auto& [dimPct, alpha] : cases) {
        EXPECT_EQ(dimAlpha(dimPct), alpha) << dimPct;
        uchar layer[8];
        std::memset(layer, 0x5A, sizeof layer);
        fillDimLayer(layer, 2, dimPct);
        EXPECT_EQ((Pixel {layer[4], layer[5], layer[6], layer[7]}), (Pixel {0, 0, 0, alpha}));
    }
}

TEST(NdiFeederPacing, WaitsOneAndAHalfRendersButAtLeast25Ms)
{
    const std::pair<qint64, qint64> cases[]
        = {{0, 25}, {10, 25}, {16, 25}, {17, 25}, {18, 27}, {30, 45}, {31, 46}, {100, 150}};
    for (const auto& [renderMs, intervalMs] : cases)
        EXPECT_EQ(pacingIntervalMs(renderMs), intervalMs) << renderMs;
}

// ---- the feeder against real libmpv and the fake NDI runtime ----

class NdiVideoFeederTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime.reset();
        // waitUntil sleeps until an event comes; a frame sent by the worker is one.
        runtime.setOnSend(&recording_mpv::wakeMainLoop, nullptr);
        recording_mpv::reset();
        runTask(sender.start());
        feeder = makeFeeder(loader);
    }

    void TearDown() override
    {
        if (feeder)
            runTask(feeder->stop());
        feeder.reset();
        recording_mpv::releaseCreation();
        EXPECT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs))
            << "a feeder worker did not end";
    }

    std::unique_ptr<NdiVideoFeeder> makeFeeder(NdiRuntimeLoader& ndiLoader)
    {
        auto made = std::make_unique<NdiVideoFeeder>(
            clock, NdiFeederEnvironment {.mpv = &recording_mpv::api(), .ndiLoader = &ndiLoader});
        made->setCallbacks([this](const QString& message) { errors << message; },
            [this](int positionMs, int durationMs, bool playing) {
                positions
                    << QStringLiteral("%1/%2 %3").arg(positionMs).arg(durationMs).arg(playing);
            });
        return made;
    }

    bool start(const QString& path, bool background, int dimPct,
        std::optional<QByteArray> text = std::nullopt)
    {
        return runTask(feeder->start(path, background, dimPct, sender.instance(), text));
    }

    // Lets the pacing through once and returns the next frame the runtime receives.
    QByteArray nextFrame()
    {
        const qint64 before = runtime.frameCount();
        clock.advance(100);
        if (!waitUntil([&] { return runtime.frameCount() > before; }, kFrameWaitMs))
            return {};
        return runtime.lastPixels();
    }

    // The first of the next frames that passes `wanted`, or nothing.
    QByteArray frameWhere(const std::function<bool(const QByteArray&)>& wanted)
    {
        for (int attempt = 0; attempt < 60; ++attempt) {
            const QByteArray frame = nextFrame();
            if (frame.isEmpty())
                return {};
            if (wanted(frame))
                return frame;
        }
        return {};
    }

    QStringList callsStartingWith(const QString& prefix) const
    {
        return recording_mpv::calls().filter(QRegularExpression("^" + prefix));
    }

    FakeClock clock;
    FakeNdiControl runtime;
    NdiRuntimeLoader loader {QStringList {FakeNdiControl::libraryPath()}};
    NdiSender sender {loader, clock};
    std::unique_ptr<NdiVideoFeeder> feeder;
    QStringList errors;
    QStringList positions;
};

TEST_F(NdiVideoFeederTest, AForegroundVideoIsSentAsRenderedWithTheRgbxDescriptor)
{
    QByteArray text(kFrameBytes, 0);
    paint(text, QRect(0, 0, kFrameWidth, kFrameHeight), {40, 20, 200, 255}); // BGRA
    // Neither the dim nor the text touch a foreground video.
    ASSERT_TRUE(start(kTestPattern, false, 100, text));
    EXPECT_TRUE(feeder->running());
    const QByteArray frame = nextFrame();
    ASSERT_EQ(frame.size(), kFrameBytes);

    const QByteArray descriptor = runtime.lastFrameDescriptor();
    ASSERT_EQ(descriptor.size(), qsizetype(sizeof(NdiVideoFrameV2T)));
    NdiVideoFrameV2T expected {};
    expected.width = 1920;
    expected.height = 1080;
    expected.fourCc = ndi_abi::kFourCcRgbx;
    expected.frameRateNumerator = 30;
    expected.frameRateDenominator = 1;
    expected.frameFormat = ndi_abi::kFrameFormatProgressive;
    expected.timecode = INT64_MAX;
    std::memcpy(&expected.data, descriptor.constData() + offsetof(NdiVideoFrameV2T, data), 8);
    expected.lineStrideBytes = 7680;
    EXPECT_NE(expected.data, nullptr);
    EXPECT_EQ(descriptor,
        QByteArray(reinterpret_cast<const char*>(&expected), qsizetype(sizeof expected)));
    EXPECT_EQ(descriptor.mid(8, 4), QByteArray("RGBX"));

    int lit = 0;
    int textColoured = 0;
    for (int y = 0; y < kFrameHeight; y += 60)
        for (int x = 0; x < kFrameWidth; x += 60) {
            const Pixel p = pixelAt(frame, x, y);
            lit += (p[0] + p[1] + p[2]) > 60;
            textColoured += p[0] == 200 && p[1] == 20 && p[2] == 40;
        }
    EXPECT_GT(lit, 100) << "the video is black";
    EXPECT_EQ(textColoured, 0);

    // Position reports every 300 ms, while playing.
    positions.clear();
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return !positions.isEmpty(); }));
    EXPECT_TRUE(positions.last().endsWith(" 1")) << positions.last().toStdString();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(NdiVideoFeederTest, ABackgroundVideoShowsTheTextOverTheDimmedVideo)
{
    ASSERT_TRUE(start(kGrey, false, 50));
    const QByteArray plain = nextFrame();
    ASSERT_EQ(plain.size(), kFrameBytes);
    EXPECT_GT(pixelAt(plain, 960, 540)[0], 100) << "the video is not grey";

    // In the capture's order, blue first; the stream's RGBX has red first.
    QByteArray text(kFrameBytes, 0);
    paint(text, QRect(0, 0, 100, 100), {40, 20, 200, 255});
    paint(text, QRect(100, 0, 100, 100), {50, 50, 50, 128});
    feeder->load(kGrey, true, 50);
    feeder->updateText(text);
    const QByteArray composite
        = frameWhere([](const QByteArray& frame) { return pixelAt(frame, 10, 10)[0] == 200; });
    ASSERT_FALSE(composite.isEmpty()) << "the text never reached the stream";

    // Opaque text covers the video.
    EXPECT_EQ(pixelAt(composite, 10, 10), (Pixel {200, 20, 40, 255}));
    for (int c = 0; c < 3; ++c) {
        // Half-transparent text over the dim layer (alpha 127) makes an overlay of alpha
        // 128 + round(127 × 127 / 255) = 191, which lets 64 / 255 of the video through.
        EXPECT_EQ(pixelAt(composite, 150, 50)[c], over(50, pixelAt(plain, 150, 50)[c], 191))
            << "half text, byte " << c;
        // No text: the dim layer alone.
        EXPECT_EQ(pixelAt(composite, 960, 540)[c], over(0, pixelAt(plain, 960, 540)[c], 127))
            << "dim only, byte " << c;
    }

    // A text frame of another size is ignored: the opaque text stays.
    QByteArray small(qsizetype(1280) * 720 * 4, char(0xFF));
    feeder->updateText(small);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pixelAt(nextFrame(), 10, 10), (Pixel {200, 20, 40, 255}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(NdiVideoFeederTest, DimIsClampedAndEachLoadWithANewDimChangesIt)
{
    ASSERT_TRUE(start(kGrey, false, 0));
    const QByteArray plain = nextFrame();
    ASSERT_EQ(plain.size(), kFrameBytes);
    const Pixel video = pixelAt(plain, 960, 540);

    // Rows alternate between black and the plain video, so each has to change the picture.
    const std::pair<int, int> cases[] = {{100, 255}, {0, 0}, {140, 255}, {-20, 0}, {50, 127}};
    for (const auto& [dimPct, alpha] : cases) {
        feeder->load(kGrey, true, dimPct);
        const Pixel expected {
            over(0, video[0], alpha), over(0, video[1], alpha), over(0, video[2], alpha), 0};
        const QByteArray frame = frameWhere([&](const QByteArray& f) {
            const Pixel p = pixelAt(f, 960, 540);
            return p[0] == expected[0] && p[1] == expected[1] && p[2] == expected[2];
        });
        EXPECT_FALSE(frame.isEmpty()) << "dim " << dimPct << " never showed";
    }
    // Every load started the file over.
    EXPECT_EQ(callsStartingWith("command loadfile").size(), 1 + int(std::size(cases)));
}

TEST_F(NdiVideoFeederTest, CommandsReachLibmpvInOrderAndMuteDoesNothing)
{
    // Sent before the worker has announced itself: dropped.
    StartedTask<bool> starting(feeder->start(kGrey, true, 40, sender.instance(), std::nullopt));
    EXPECT_FALSE(feeder->hasCommandPort());
    feeder->seek(1000, true);
    ASSERT_TRUE(starting.result());

    EXPECT_EQ(callsStartingWith("option "),
        (QStringList {"option vo=libmpv", "option hwdec=auto-copy", "option loop-file=inf",
            "option keep-open=yes", "option idle=yes", "option mute=yes", "option terminal=no"}));
    const qsizetype started = recording_mpv::calls().size();
    EXPECT_EQ(recording_mpv::calls().last(), "command loadfile " + kGrey);

    feeder->seek(12500, true);
    feeder->seek(3000, false);
    feeder->setLoop(false);
    feeder->setPaused(true);
    feeder->setMuted(true);
    feeder->load(kGrey, true, 60);
    ASSERT_TRUE(waitUntil([&] { return callsStartingWith("command loadfile").size() == 2; }));
    EXPECT_EQ(recording_mpv::calls().mid(started),
        (QStringList {"command seek 12.5 absolute+exact", "command seek 3.0 absolute",
            "property loop-file=no", "property pause=yes", "property pause=no",
            "command loadfile " + kGrey}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(NdiVideoFeederTest, UpdatesThatComeTooSoonAreSkippedCountedAndReported)
{
    LogCapture log;
    ASSERT_TRUE(start(kGrey, false, 0));
    // The first frame goes out at once; the clock stands still, so every later one comes too
    // soon.
    ASSERT_TRUE(waitUntil([&] { return runtime.frameCount() >= 1; }, kFrameWaitMs));
    ASSERT_TRUE(waitUntil([] { return recording_mpv::skippedFrames() >= 3; }, kFrameWaitMs));
    EXPECT_EQ(runtime.frameCount(), 1);

    // Past the statistics interval, the next frame goes out and the line is printed.
    clock.advance(kStatisticsIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return runtime.frameCount() >= 2; }, kFrameWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !log.linesStartingWith("[ndi-feeder] sw ").isEmpty(); }));
    const QString line = log.linesStartingWith("[ndi-feeder] sw ").first();
    const QRegularExpression shape(
        R"(^\[ndi-feeder\] sw \d+\.\dfps out \(render=\d+ms blend=\d+ms send=\d+ms skipped=(\d+)\)$)");
    const QRegularExpressionMatch match = shape.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_GE(match.captured(1).toInt(), 3);
}

TEST_F(NdiVideoFeederTest, ASourceWithoutFramesFailsOnceAfterEightSeconds)
{
    QTemporaryDir folder;
    const QString notVideo = folder.filePath("notes.txt");
    QFile file(notVideo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video at all\n");
    file.close();

    for (const QString& path : {kSine, notVideo}) {
        errors.clear();
        ASSERT_TRUE(start(path, true, 20)) << path.toStdString();
        clock.advance(kNoFrameTimeoutMs - 1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(errors.isEmpty());
        clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); })) << path.toStdString();
        EXPECT_EQ(errors, QStringList {"feeder: no frames within 8s (bad file?)"});
        EXPECT_FALSE(feeder->running());
        ASSERT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs));
        EXPECT_EQ(runtime.frameCount(), 0);
    }
}

TEST_F(NdiVideoFeederTest, StartFailuresReachTheControllerOnceAndEndTheWorker)
{
    NdiRuntimeLoader missingNdi {QStringList {"/nonexistent/libndi.so.6"}};
    const MpvApi noMpv {};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
    };
    const Case cases[] = {
        {"no libmpv",
            [&] {
                feeder = std::make_unique<NdiVideoFeeder>(
                    clock, NdiFeederEnvironment {.mpv = &noMpv, .ndiLoader = &loader});
            },
            "feeder: libmpv symbols not found in process: the function table is incomplete"},
        {"no NDI runtime", [&] { feeder = makeFeeder(missingNdi); },
            "feeder: /nonexistent/libndi.so.6 \u2192 "},
        {"mpv_create", [] { recording_mpv::reset(recording_mpv::Failure::createNull); },
            "feeder: mpv_create failed"},
        {"mpv_initialize", [] { recording_mpv::reset(recording_mpv::Failure::initialize); },
            "feeder: mpv_initialize failed"},
        {"render context", [] { recording_mpv::reset(recording_mpv::Failure::renderContext); },
            "feeder: render context create failed"},
    };
    for (const Case& c : cases) {
        feeder = makeFeeder(loader);
        recording_mpv::reset();
        errors.clear();
        c.arrange();
        QStringList seen;
        feeder->setCallbacks([&](const QString& message) { seen << message; }, {});
        EXPECT_FALSE(start(kGrey, false, 0)) << c.name;
        ASSERT_EQ(seen.size(), 1) << c.name;
        EXPECT_TRUE(seen.first().startsWith(c.error)) << seen.first().toStdString();
        EXPECT_FALSE(feeder->running());
        EXPECT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs));
    }
    EXPECT_EQ(runtime.frameCount(), 0);
}

TEST_F(NdiVideoFeederTest, AnExceptionInAHandlerIsReportedAsACrash)
{
    ASSERT_TRUE(start(kGrey, false, 0));
    recording_mpv::reset(recording_mpv::Failure::seekThrows);
    feeder->seek(1000, false);
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList {"feeder crashed: seek refused\nat command \"seek\""});
    EXPECT_FALSE(feeder->running());
    // The worker has gone: nothing more is sent, and no second report comes.
    feeder->seek(2000, false);
    ASSERT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(NdiVideoFeederTest, AWorkerThatNeverAnswersMakesTheStartFalseAndIsStopped)
{
    recording_mpv::reset(recording_mpv::Failure::createHangs);
    StartedTask<bool> starting(feeder->start(kGrey, false, 0, sender.instance(), std::nullopt));
    ASSERT_TRUE(waitUntil([] { return recording_mpv::creationHanging(); }, kFrameWaitMs));
    EXPECT_TRUE(feeder->running());
    clock.advance(NdiVideoFeeder::kStartTimeoutMs);
    // The start now waits for the stop, which gets no answer either.
    QCoreApplication::processEvents();
    EXPECT_FALSE(starting.done());
    clock.advance(NdiVideoFeeder::kStopTimeoutMs);
    EXPECT_FALSE(starting.result());
    EXPECT_FALSE(feeder->running());
    EXPECT_TRUE(errors.isEmpty());
    // Let go, the forgotten worker ends on its own; nothing it says reaches the handle.
    EXPECT_EQ(NdiFeederThread::liveWorkers(), 1);
    recording_mpv::releaseCreation();
    ASSERT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(NdiVideoFeederTest, StartWhileRunningAndStopWithoutAWorkerChangeNothingElse)
{
    runTask(feeder->stop());
    EXPECT_FALSE(feeder->running());
    EXPECT_EQ(NdiFeederThread::liveWorkers(), 0);

    ASSERT_TRUE(start(kGrey, false, 0));
    ASSERT_TRUE(start(kTestPattern, true, 10));
    EXPECT_EQ(NdiFeederThread::liveWorkers(), 1);
    EXPECT_EQ(callsStartingWith("command loadfile"), QStringList {"command loadfile " + kGrey});

    runTask(feeder->stop());
    EXPECT_FALSE(feeder->running());
    EXPECT_TRUE(errors.isEmpty());
    // Stopped: commands are dropped.
    feeder->seek(1000, true);
    EXPECT_FALSE(feeder->hasCommandPort());
}

// ---- with the NDI controller ----

class NdiVideoFeederWithControllerTest : public ::testing::Test {
protected:
    void SetUp() override { recording_mpv::reset(); }
    void TearDown() override
    {
        EXPECT_TRUE(waitUntil([] { return NdiFeederThread::liveWorkers() == 0; }, kFrameWaitMs));
    }

    QByteArray nextFrame(ndi_test::NdiHarness& h)
    {
        const qint64 before = h.runtime.frameCount();
        h.clock.advance(100);
        if (!waitUntil([&] { return h.runtime.frameCount() > before; }, kFrameWaitMs))
            return {};
        return h.runtime.lastPixels();
    }
};

TEST_F(NdiVideoFeederWithControllerTest, StoppingNdiDestroysTheInstanceAfterTheFeedersLastSend)
{
    ndi_test::NdiHarness h(true);
    h.runtime.setOnSend(&recording_mpv::wakeMainLoop, nullptr);
    h.start();
    h.setBackgroundVideo(kGrey, 30);
    ASSERT_TRUE(waitUntil([&] { return h.notifier().state().videoFeedActive; }, kFrameWaitMs));
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(nextFrame(h).isEmpty());

    h.stop();
    const QStringList calls = h.runtime.calls();
    ASSERT_EQ(calls.count("send_destroy"), 1);
    EXPECT_GT(calls.lastIndexOf("send_destroy"), calls.lastIndexOf("send_video"));
    EXPECT_FALSE(h.videoFeeder->running());
    EXPECT_FALSE(h.notifier().state().videoFeedActive);
    EXPECT_TRUE(h.reports.isEmpty());
}

TEST_F(NdiVideoFeederWithControllerTest, TheLiveTextReachesTheStreamOverABackgroundVideoOnly)
{
    ndi_test::NdiHarness h(true);
    h.runtime.setOnSend(&recording_mpv::wakeMainLoop, nullptr);
    h.boundary.size = QSize(kFrameWidth, kFrameHeight);
    h.boundary.color = QColor(200, 20, 40);
    h.start();
    h.setBackgroundVideo(kGrey, 0);
    ASSERT_TRUE(waitUntil([&] { return h.notifier().state().videoFeedActive; }, kFrameWaitMs));
    h.capture();
    QByteArray frame = nextFrame(h);
    ASSERT_FALSE(frame.isEmpty());
    for (int i = 0; i < 60 && pixelAt(frame, 10, 10)[0] != 200; ++i) {
        frame = nextFrame(h);
        ASSERT_FALSE(frame.isEmpty());
    }
    EXPECT_EQ(pixelAt(frame, 10, 10), (Pixel {200, 20, 40, 255}));

    // The same video sent live: the stream shows it without the text.
    h.sendLiveVideo(kGrey);
    for (int i = 0; i < 60 && pixelAt(frame, 10, 10)[0] == 200; ++i) {
        frame = nextFrame(h);
        ASSERT_FALSE(frame.isEmpty());
    }
    h.capture();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(pixelAt(nextFrame(h), 10, 10)[0], 200);
    EXPECT_TRUE(h.reports.isEmpty());
    h.stop();
}

TEST_F(NdiVideoFeederWithControllerTest, AFeederFailureIsReportedOnceAndCapturesFlowAgain)
{
    ndi_test::NdiHarness h(true);
    h.start();
    h.setBackgroundVideo(kSine, 10);
    ASSERT_TRUE(waitUntil([&] { return h.notifier().state().videoFeedActive; }, kFrameWaitMs));
    const qint64 sent = h.runtime.frameCount();
    h.capture();
    EXPECT_EQ(h.runtime.frameCount(), sent) << "the controller sent while the feeder ran";

    h.advance(kNoFrameTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !h.reports.isEmpty(); }));
    EXPECT_EQ(h.reports,
        (QList<ndi_test::Report> {
            {"presenter-010", "Bad state: feeder: no frames within 8s (bad file?)",
                "NDI video feeder failed; fell back to text-only NDI"}}));
    EXPECT_FALSE(h.notifier().state().videoFeedActive);
    const qint64 before = h.runtime.frameCount();
    h.capture();
    EXPECT_GT(h.runtime.frameCount(), before);
    h.stop();
}

} // namespace
