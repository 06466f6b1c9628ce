/*
 * Follows a live verse from the verses controller to the pixels of an output window, with the real
 * capture service, pump and plug-in in between. Frames are delivered by the event loop, while the
 * capture service's clock is stepped by hand, so throttling is tested without real waiting. The
 * verse must be on the capture surface before the window is opened and the pump started. The frame
 * that arrives is then compared with a picture painted directly from the same surface, once for
 * the first frame and once after a background change.
 */
#include "casting_test_support.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/services/capture_surface.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/state/provider_container.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/fake_screen_source.h"
#include "runner/output_window.h"
#include "support/fixed_chapter_source.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

namespace {

// The capture service's time: frames come on the event loop, the clock and its timers move only
// when the test says, so the 67 ms throttle never makes the test wait.
class SteppedScheduler final : public RenderCaptureScheduler {
public:
    qint64 nowUs() const override { return m_nowUs; }

    std::unique_ptr<Timer> start(
        int intervalMs, bool repeating, std::function<void()> fire) override
    {
        // Due times are absolute microseconds: a 67 ms timer started at 0 is due at 67000.
        // Widening to qint64 before multiplying keeps intervals above about 35 minutes from
        // overflowing an int.
        const int id = m_nextId++;
        m_timers[id]
            = {m_nowUs + qint64(intervalMs) * 1000, intervalMs, repeating, std::move(fire)};
        // The handle is the timer's lifetime: destroying it erases the entry, which cancels the
        // timer. It points back at the scheduler, which must therefore outlive its handles.
        struct Handle final : Timer {
            SteppedScheduler* owner;
            int id;
            Handle(SteppedScheduler* o, int i)
                : owner(o)
                , id(i)
            { }
            ~Handle() override { owner->m_timers.erase(id); }
        };
        return std::make_unique<Handle>(this, id);
    }

    void afterNextFrame(std::function<void()> callback) override
    {
        // Runs on a later turn of the event loop, whatever the stepped clock says. With m_context
        // as receiver, the callback is dropped if the scheduler is destroyed first.
        QTimer::singleShot(0, &m_context, std::move(callback));
    }

    void advanceMs(qint64 ms)
    {
        const qint64 target = m_nowUs + ms * 1000;
        // Fires due timers in time order, searching afresh each round because a callback may add
        // or remove timers. With a repeating 67 ms timer, advanceMs(200) from 0 fires at 67 and
        // 134; the next is due at 201, so the loop ends and the clock stops at 200.
        while (true) {
            auto next = std::min_element(m_timers.begin(), m_timers.end(),
                [](const auto& a, const auto& b) { return a.second.dueUs < b.second.dueUs; });
            if (next == m_timers.end() || next->second.dueUs > target)
                break;
            // The clock stands at the timer's own due time while it fires, so a callback that
            // reads it or starts another timer counts from there.
            m_nowUs = next->second.dueUs;
            // The callback is copied and the entry rescheduled before the call, since the callback
            // may destroy its own handle and erase the entry. Nothing touches next afterwards. A
            // one-shot timer is parked at the largest time until its handle goes.
            const auto fire = next->second.fire;
            next->second.dueUs = next->second.repeating
                ? next->second.dueUs + qint64(next->second.intervalMs) * 1000
                : std::numeric_limits<qint64>::max();
            fire();
        }
        m_nowUs = target;
    }

private:
    struct Entry {
        qint64 dueUs;
        int intervalMs;
        bool repeating;
        std::function<void()> fire;
    };
    qint64 m_nowUs = 0;
    int m_nextId = 1;
    std::map<int, Entry> m_timers;
    QObject m_context;
};

QImage expectedPicture(const CaptureSurface& surface)
{
    // Size and format match what the test converts the window's frame to, because QImage equality
    // also compares those.
    QImage image(1920, 1080, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DisplayScreen::paint(painter, QRectF(0, 0, 1920, 1080), surface.input(), surface.settings());
    return image;
}

// A verse sent live through the verses controller reaches the pixels of an output window of
// the executable: capture surface, capture service, frame pump, casting channel, output window.
TEST(LiveOutputEndToEnd, AVerseSentLiveIsPaintedInTheOutputWindow)
{
    ChannelMessenger messenger;
    auto* screens = new FakeScreenSource;
    DisplayRegistry registry {std::unique_ptr<ScreenSource>(screens)};
    std::shared_ptr<CastingPlugin> plugin = CastingPlugin::registerWith(messenger, registry);
    MethodChannel app {"orlinde.casting", messenger, ChannelSide::app};

    ProviderContainer container;
    // The override is stored as a copyable function, which cannot capture a unique_ptr directly,
    // so a shared_ptr carries it. The move empties it, so the provider can be built only once; the
    // raw clock pointer stays valid while the service keeps the scheduler.
    auto scheduler
        = std::make_shared<std::unique_ptr<SteppedScheduler>>(std::make_unique<SteppedScheduler>());
    SteppedScheduler* clock = scheduler->get();
    container.overrideWith(renderCaptureServiceProvider, [scheduler](Ref&) {
        return std::make_unique<RenderCaptureService>(std::move(*scheduler));
    });
    container.overrideWith(castingChannelProvider, [&app](Ref&) { return app; });
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<FixedChapterSource>(QMap<int, QString> {
                {16, "For God so loved the world, that he gave his only begotten Son"},
                {17, "For God sent not his Son into the world to condemn the world"}});
        });

    CaptureSurface surface(container);
    VersesController& verses = container.read(versesControllerProvider);
    runTask(verses.loadChapter("John", 3));
    verses.sendToLive(16);
    // The 400 is the longest wait in milliseconds once the quick passes are used up.
    ASSERT_TRUE(casting_test::processUntil([&] { return surface.input().verse.has_value(); }, 400));

    CastWindowManager& windows = container.read(castWindowManagerProvider);
    ASSERT_TRUE(runTask(windows.openOnDisplay({.id = "3", .name = "Projector"})));
    container.read(castFramePumpProvider).start("3");
    OutputWindow* window = plugin->windowFor("3");
    ASSERT_NE(window, nullptr);
    // The clock has not been advanced yet, so the first frame must get through without any
    // throttle delay.
    ASSERT_TRUE(casting_test::processUntil([&] { return !window->frame().isNull(); }, 400));

    const QImage shown = window->frame().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    ASSERT_EQ(shown.size(), QSize(1920, 1080));
    EXPECT_EQ(shown, expectedPicture(surface));
    // Black inside the frame, the verse's white somewhere in it.
    EXPECT_EQ(shown.pixelColor(40, 40), QColor(0, 0, 0));
    bool anyWhite = false;
    // Samples every second row of the middle column, at most 540 pixels, and stops at the first
    // pure white one.
    for (int y = 0; y < 1080 && !anyWhite; y += 2)
        anyWhite = shown.pixelColor(960, y) == QColor(255, 255, 255);
    EXPECT_TRUE(anyWhite);
    const QImage painted = window->grab().toImage();
    // Taken as a share of the grabbed size, which need not equal the frame's; at 1920 × 1080 this
    // is the pixel (96, 54).
    EXPECT_EQ(painted.pixelColor(painted.width() / 20, painted.height() / 20), QColor(0, 0, 0));

    // The next change goes out once the throttle allows it.
    verses.setLiveBg(LiveBg::white);
    // Nothing else moves the clock, so without this step the 67 ms throttle would never run out;
    // 100 ms is enough to pass it.
    clock->advanceMs(100);
    ASSERT_TRUE(casting_test::processUntil(
        [&] { return window->frame().pixelColor(960, 540) == QColor(255, 255, 255); }, 400));
    EXPECT_EQ(window->frame().convertToFormat(QImage::Format_RGBA8888_Premultiplied),
        expectedPicture(surface));
}

} // namespace
