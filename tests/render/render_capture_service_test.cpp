#include "core/services/render_capture/capture_boundary.h"
#include "core/services/render_capture/render_capture_service.h"
#include "render_test_support.h"
#include "support/log_capture.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <stdexcept>

using render_test::ManualScheduler;

namespace {

class SolidBoundary final : public CaptureBoundary {
public:
    QSize captureSize() const override { return size; }
    void paintCapture(QPainter& painter) override
    {
        ++paints;
        if (fail)
            throw std::runtime_error("paint failed");
        painter.fillRect(QRect(QPoint(0, 0), size), color);
    }

    QSize size {16, 9};
    QColor color {0, 0, 255, 128};
    int paints = 0;
    bool fail = false;
};

struct RenderCaptureServiceTest : testing::Test {
    RenderCaptureServiceTest()
    {
        auto owned = std::make_unique<ManualScheduler>();
        clock = owned.get();
        service = std::make_unique<RenderCaptureService>(std::move(owned));
        boundaryKey = service->acquireSurface("ndi");
        service->mountBoundary(boundaryKey, &boundary);
    }

    RenderCaptureSubscription subscribeCounting()
    {
        return service->subscribe(
            "ndi", [this](const CapturedFrame& frame) { frames.push_back(frame); });
    }

    ManualScheduler* clock = nullptr;
    std::unique_ptr<RenderCaptureService> service;
    SolidBoundary boundary;
    QString boundaryKey;
    std::vector<CapturedFrame> frames;
};

TEST_F(RenderCaptureServiceTest, NothingHappensUntilSomebodySubscribes)
{
    EXPECT_EQ(boundaryKey, "capture-ndi");
    EXPECT_EQ(service->acquireSurface("ndi"), "capture-ndi");
    service->markDirty("ndi");
    service->markDirty("unknown");
    EXPECT_EQ(clock->pendingFrameCallbacks(), 0);
    EXPECT_EQ(clock->activeTimers(), 0);

    auto subscription = subscribeCounting();
    EXPECT_EQ(frames.size(), 0u); // the capture waits for the next drawn frame
    EXPECT_EQ(clock->drawFrame(), 1);
    ASSERT_EQ(frames.size(), 1u);
    const CapturedFrame& frame = frames.front();
    EXPECT_EQ(frame.width, 16);
    EXPECT_EQ(frame.height, 9);
    ASSERT_EQ(frame.bgra.size(), 16 * 9 * 4);
    // Half-transparent blue, premultiplied: B, G, R, A = 128, 0, 0, 128.
    EXPECT_EQ(uchar(frame.bgra[0]), 128);
    EXPECT_EQ(uchar(frame.bgra[2]), 0);
    EXPECT_EQ(uchar(frame.bgra[3]), 128);
}

TEST_F(RenderCaptureServiceTest, RequestsSoonAfterACaptureCollapseIntoOneThrottledCapture)
{
    auto subscription = subscribeCounting();
    clock->drawFrame();
    ASSERT_EQ(frames.size(), 1u);

    for (int i = 0; i < 5; ++i) {
        clock->advanceMs(2);
        service->markDirty("ndi");
    }
    EXPECT_TRUE(service->throttleTimerRunning("ndi"));
    EXPECT_EQ(clock->pendingFrameCallbacks(), 0);
    clock->advanceMs(56); // 66 ms after the capture ended
    EXPECT_EQ(clock->pendingFrameCallbacks(), 0);
    clock->advanceMs(1);
    EXPECT_FALSE(service->throttleTimerRunning("ndi"));
    EXPECT_EQ(clock->drawFrame(), 1);
    EXPECT_EQ(frames.size(), 2u);

    // Long after a capture a request goes straight to the next frame.
    clock->advanceMs(500);
    service->markDirty("ndi");
    service->markDirty("ndi");
    EXPECT_EQ(clock->pendingFrameCallbacks(), 1);
    clock->drawFrame();
    EXPECT_EQ(frames.size(), 3u);
}

TEST_F(RenderCaptureServiceTest, RequestsDuringACaptureLeadToExactlyOneMore)
{
    RenderCaptureSubscription subscription
        = service->subscribe("ndi", [this](const CapturedFrame& f) {
              frames.push_back(f);
              for (int i = 0; i < 4; ++i)
                  service->markDirty("ndi");
          });
    clock->drawFrame();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(service->throttleTimerRunning("ndi"));
    clock->advanceMs(67);
    clock->drawFrame();
    EXPECT_EQ(frames.size(), 2u);
    // The second capture's own requests make a third one, again 67 ms later, and so on.
    clock->advanceMs(66);
    EXPECT_EQ(clock->drawFrame(), 0);
}

TEST_F(RenderCaptureServiceTest, WithoutAMountedBoundaryNoFrameAndNoLogButTheSafetyTickKeepsAsking)
{
    service->unmountBoundary(boundaryKey, &boundary);
    LogCapture log;
    auto subscription = subscribeCounting();
    clock->drawFrame();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(boundary.paints, 0);
    clock->advanceMs(2000);
    EXPECT_EQ(clock->drawFrame(), 1);
    clock->advanceMs(2000);
    EXPECT_EQ(clock->drawFrame(), 1);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(log.linesStartingWith("[render-capture]").isEmpty());

    service->mountBoundary(boundaryKey, &boundary);
    clock->advanceMs(2000);
    clock->drawFrame();
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(RenderCaptureServiceTest, LastCancelStopsThrottleSafetyAndMetricsTimers)
{
    auto subscription = subscribeCounting();
    clock->drawFrame();
    EXPECT_TRUE(service->safetyTimerRunning());
    clock->advanceMs(10);
    service->markDirty("ndi");
    EXPECT_TRUE(service->throttleTimerRunning("ndi"));
    EXPECT_EQ(clock->activeIntervalsMs().size(), 3u); // throttle, 2 s, 10 s

    subscription.cancel();
    EXPECT_FALSE(service->throttleTimerRunning("ndi"));
    EXPECT_FALSE(service->safetyTimerRunning());
    EXPECT_EQ(clock->activeTimers(), 0);
    clock->advanceMs(5000);
    EXPECT_EQ(clock->drawFrame(), 0);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(RenderCaptureServiceTest, CancelIsIdempotentAndIdsAreNeverReused)
{
    auto first = subscribeCounting();
    auto second = subscribeCounting();
    EXPECT_EQ(service->subscriberCount(), 2);
    first.cancel();
    first.cancel();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_EQ(service->subscriberCount(), 1);
    auto third = subscribeCounting();
    EXPECT_GT(third.id(), second.id());
    EXPECT_NE(third.id(), first.id());
    {
        RenderCaptureSubscription dropped = subscribeCounting();
        EXPECT_EQ(service->subscriberCount(), 3);
    }
    EXPECT_EQ(service->subscriberCount(), 2);
}

TEST_F(RenderCaptureServiceTest, SafetyTickCapturesEveryTwoSecondsWithoutChanges)
{
    auto subscription = subscribeCounting();
    clock->drawFrame();
    for (int i = 0; i < 3; ++i) {
        clock->advanceMs(2000);
        clock->drawFrame();
    }
    EXPECT_EQ(frames.size(), 4u);
}

TEST_F(RenderCaptureServiceTest, MetricsLineEveryTenSecondsOnlyForWindowsWithCaptures)
{
    LogCapture log;
    auto subscription = subscribeCounting();
    clock->drawFrame();
    // 148 more captures, one every 67 ms, within the first 10 s window.
    for (int i = 0; i < 148; ++i) {
        clock->advanceMs(67);
        service->markDirty("ndi");
        clock->drawFrame();
    }
    ASSERT_EQ(frames.size(), 149u);
    clock->advanceMs(10000 - 148 * 67);
    const QStringList lines = log.linesStartingWith("[render-capture] ndi fps=");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[render-capture] ndi fps=14.9 captures=149 toByteData avg="));
    EXPECT_TRUE(lines[0].endsWith("ms"));

    subscription.cancel();
    auto again = subscribeCounting();
    // The safety tick still captures every 2 s: 5 captures in this window, none in a window
    // without subscribers.
    clock->drawFrame();
    again.cancel();
    clock->advanceMs(20000);
    EXPECT_EQ(log.linesStartingWith("[render-capture] ndi fps=").size(), 1);
}

TEST_F(RenderCaptureServiceTest, ThrowingPaintOrSubscriberIsLoggedAndOthersStillServed)
{
    LogCapture log;
    std::vector<int> order;
    auto a = service->subscribe("ndi", [&](const CapturedFrame&) {
        order.push_back(1);
        throw std::runtime_error("boom");
    });
    auto b = service->subscribe("ndi", [&](const CapturedFrame&) { order.push_back(2); });
    clock->drawFrame();
    EXPECT_EQ(order, (std::vector<int> {1, 2}));
    EXPECT_EQ(log.linesStartingWith("[render-capture] ndi subscriber threw: boom").size(), 1);

    boundary.fail = true;
    clock->advanceMs(3000);
    clock->drawFrame();
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(log.linesStartingWith("[render-capture] ndi capture error: paint failed").size(), 1);
    // The failed attempt counts as a capture end for the throttle.
    service->markDirty("ndi");
    EXPECT_TRUE(service->throttleTimerRunning("ndi"));
}

TEST_F(
    RenderCaptureServiceTest, SubscriberCancelledByAnotherIsNotCalledButCancellerFinishesItsFrame)
{
    std::vector<int> order;
    RenderCaptureSubscription second;
    auto first = service->subscribe("ndi", [&](const CapturedFrame&) {
        order.push_back(1);
        second.cancel();
    });
    second = service->subscribe("ndi", [&](const CapturedFrame&) { order.push_back(2); });
    auto third = service->subscribe("ndi", [&](const CapturedFrame&) { order.push_back(3); });
    clock->drawFrame();
    EXPECT_EQ(order, (std::vector<int> {1, 3}));
}

TEST_F(RenderCaptureServiceTest, EachFrameHasItsOwnBufferWhileAKeptOneStaysIntact)
{
    auto subscription = subscribeCounting();
    clock->drawFrame();
    boundary.color = Qt::red;
    clock->advanceMs(100);
    service->markDirty("ndi");
    clock->drawFrame();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].bgra.constData(), frames[1].bgra.constData());
    EXPECT_EQ(uchar(frames[0].bgra[0]), 128); // still the first picture
    EXPECT_EQ(uchar(frames[1].bgra[2]), 255);
}

// A picture of rectangles on a transparent canvas; an opaque one first (with its area named
// to the service) stands for a picture on a solid screen.
class ShapesBoundary final : public CaptureBoundary {
public:
    struct Shape {
        QRect rect;
        QColor color;
    };
    QSize captureSize() const override { return {64, 36}; }
    void paintCapture(QPainter& painter) override { paintShapes(painter); }
    std::optional<quint64> captureVersion() const override { return version; }
    QRect opaqueCaptureArea() const override { return opaque; }
    void paintShapes(QPainter& painter) const
    {
        for (const Shape& shape : shapes)
            painter.fillRect(shape.rect, shape.color);
    }

    std::vector<Shape> shapes;
    QRect opaque;
    quint64 version = 0;
};

// Rows left empty, cleared or skipped from one capture to the next never keep pixels of an
// earlier picture: each frame is the picture painted afresh, whether its subscriber lets each
// frame go at once or holds the last two (as outputs do, so that each capture paints into a
// buffer that holds an older picture).
TEST(RenderCaptureServiceRows, EveryFrameIsItsPicturePaintedAfresh)
{
    for (const int held : {0, 2}) {
        SCOPED_TRACE(held);
        struct Step {
            const char* name;
            std::vector<ShapesBoundary::Shape> shapes;
            QRect opaque;
        };
        const QRect solid(1, 1, 62, 34);
        const std::vector<Step> steps = {
            {"text over video", {{QRect(4, 10, 50, 6), QColor(0, 0, 0, 120)}}, {}},
            {"other rows", {{QRect(4, 24, 50, 6), QColor(255, 255, 255)}}, {}},
            {"nothing", {}, {}},
            {"solid screen", {{solid, Qt::black}, {QRect(8, 8, 20, 4), Qt::yellow}},
                solid.adjusted(2, 2, -2, -2)},
            {"over video again", {{QRect(0, 0, 64, 2), QColor(0, 0, 0, 60)}}, {}},
            {"solid again", {{solid, Qt::darkBlue}}, solid},
            {"half clear", {{QRect(0, 18, 64, 18), QColor(10, 20, 30, 40)}}, {}},
        };
        auto owned = std::make_unique<ManualScheduler>();
        ManualScheduler* clock = owned.get();
        RenderCaptureService service(std::move(owned));
        ShapesBoundary boundary;
        const QString key = service.acquireSurface("ndi");
        service.mountBoundary(key, &boundary);
        QByteArray last;
        std::vector<QByteArray> holding;
        auto subscription = service.subscribe("ndi", [&](const CapturedFrame& frame) {
            last = QByteArray(frame.bgra.constData(), frame.bgra.size());
            holding.push_back(frame.bgra);
            if (holding.size() > size_t(held))
                holding.erase(holding.begin());
        });
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            boundary.shapes = step.shapes;
            boundary.opaque = step.opaque;
            ++boundary.version;
            clock->advanceMs(100);
            service.markDirty("ndi");
            clock->drawFrame();

            QImage afresh(boundary.captureSize(), QImage::Format_ARGB32_Premultiplied);
            afresh.fill(Qt::transparent);
            QPainter painter(&afresh);
            boundary.paintShapes(painter);
            painter.end();
            ASSERT_EQ(last.size(), afresh.sizeInBytes());
            EXPECT_EQ(last,
                QByteArray(
                    reinterpret_cast<const char*>(afresh.constBits()), afresh.sizeInBytes()));
        }
        service.unmountBoundary(key, &boundary);
    }
}

} // namespace
