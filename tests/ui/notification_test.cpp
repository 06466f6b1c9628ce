/*
 * Tests toast notifications: their defaults, action buttons, life cycle, stacking and placement.
 * The fixture puts a fake clock into a global container and drives animations from it, so time
 * moves only when a test asks. Tests create toasts on a shared window, step the clock a frame at a
 * time and check the phase, or whether the toast has been deleted. Clicks use rectangles in the
 * toast's own coordinates, while placement checks shift them by its position in the window.
 */
#include "core/style/app_colors.h"
#include "core/ui/app_notification.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock_provider.h"
#include "ui_test_support.h"

#include <QPointer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

class Toasts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before any toast is made, so that code looking up the global container finds the
        // fake clock.
        ProviderContainer::setGlobal(&container);
        useTheme(false);
        window.resize(1000, 700);
        window.show();
        QApplication::processEvents();
    }
    // The container dies with the fixture, so the global pointer must not outlive the test.
    void TearDown() override { ProviderContainer::setGlobal(nullptr); }

    // Moves the clock by `ms` a frame at a time, letting the loop run between frames as it
    // would (Qt starts an animation two queued calls after it was asked to, and deletes
    // toasts later).
    void pass(qint64 ms)
    {
        // Lets an animation requested just before the call start before time moves, or it would
        // miss the first frame.
        settle();
        while (ms > 0) {
            // The last step is cut to what is left. With a 16 ms frame, 40 ms would pass as 16, 16
            // and 8, so the clock stops exactly at the requested time.
            const qint64 step = std::min<qint64>(ms, ClockAnimationDriver::kFrameMs);
            clock.advance(step);
            ms -= step;
            settle();
        }
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        // Plain event processing outside a running event loop leaves deferred deletions waiting.
        // Sending them here is what makes a guarded pointer to a finished toast turn null.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The members build on one another: the clock lives in the container, and the driver uses the
    // clock. The window comes last, so it and its toasts are destroyed while all of these still
    // exist.
    ProviderContainer container;
    FakeClock& clock = useFakeClock(container);
    ClockAnimationDriver animations {clock};
    QWidget window;
};

} // namespace

TEST_F(Toasts, KindsTitlesAndDurations)
{
    struct Row {
        const char* name;
        NotificationOverlay* toast;
        QString title;
        int durationMs;
        QRgb accent;
    };
    // All five toasts start at the same fake time, so their durations can be measured from one
    // common zero.
    const Row rows[] = {
        {"success", AppNotification::success(&window, QStringLiteral("Saved")),
            QStringLiteral("Done"), 3000, AppColors::green},
        {"success with duration",
            AppNotification::success(&window, QStringLiteral("Saved"),
                {.title = QStringLiteral("Exported"), .durationMs = 8000}),
            QStringLiteral("Exported"), 8000, AppColors::green},
        {"error", AppNotification::error(&window, QStringLiteral("Failed")),
            QStringLiteral("Something went wrong"), 5000, AppColors::red},
        {"info", AppNotification::info(&window, QStringLiteral("Note"), {.durationMs = 1500}),
            QStringLiteral("Heads up"), 1500, AppColors::sky},
        {"warning",
            AppNotification::warning(
                &window, QStringLiteral("Check"), QStringLiteral("Careful"), 6000),
            QStringLiteral("Careful"), 6000, AppColors::amber},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.toast, nullptr) << row.name;
        EXPECT_EQ(row.toast->content().title, row.title) << row.name;
        EXPECT_EQ(row.toast->durationMs(), row.durationMs) << row.name;
        EXPECT_TRUE(row.toast->durationTimer()->isActive()) << row.name;
        EXPECT_EQ(row.toast->content().accent, row.accent) << row.name;
        EXPECT_EQ(row.toast->phase(), NotificationOverlay::Phase::entering) << row.name;
    }
    EXPECT_FALSE(rows[2].toast->hasPrimaryAction());
    EXPECT_FALSE(rows[2].toast->actionRowTop().has_value());
    // Without a window to sit on there is no toast, and the caller gets null.
    EXPECT_TRUE(AppNotification::error(nullptr, QStringLiteral("x")) == nullptr);

    // Each leaves of its own accord exactly when its duration is up.
    std::vector<const Row*> byDuration;
    for (const Row& row : rows)
        byDuration.push_back(&row);
    // Time can only move forward, so the toasts are checked in the order they end: 1500, 3000,
    // 5000, 6000, 8000 ms.
    std::stable_sort(byDuration.begin(), byDuration.end(),
        [](const Row* a, const Row* b) { return a->durationMs < b->durationMs; });
    qint64 elapsedMs = 0;
    for (const Row* row : byDuration) {
        // Stops 1 ms before the end. For the 3000 ms toast after the 1500 ms one this passes 3000
        // - 1 - 1500 = 1499 ms, and the next single millisecond must start its exit. A toast isn't
        // touched again after its turn, since it may be deleted while later ones are awaited.
        pass(row->durationMs - 1 - elapsedMs);
        EXPECT_FALSE(row->toast->isDismissing()) << row->name;
        pass(1);
        EXPECT_TRUE(row->toast->isDismissing()) << row->name;
        elapsedMs = row->durationMs;
    }
}

TEST_F(Toasts, ActionButtonNeedsLabelAndCallback)
{
    auto noop = [] {};
    NotificationOverlay* labelOnly = AppNotification::success(
        &window, QStringLiteral("m"), {.actionLabel = QStringLiteral("Open")});
    NotificationOverlay* callbackOnly
        = AppNotification::success(&window, QStringLiteral("m"), {.onAction = noop});
    NotificationOverlay* both = AppNotification::success(&window, QStringLiteral("m"),
        {.actionLabel = QStringLiteral("Show in folder"), .onAction = noop});
    NotificationOverlay* secondaryOnly
        = AppNotification::warning(&window, QStringLiteral("m"), QStringLiteral("t"), 4000,
            {.secondaryActionLabel = QStringLiteral("Later"), .onSecondaryAction = noop});

    // Half an action counts as none: no button, no row and an empty rectangle.
    for (NotificationOverlay* toast : {labelOnly, callbackOnly}) {
        EXPECT_FALSE(toast->hasPrimaryAction());
        EXPECT_FALSE(toast->actionRowTop().has_value());
        EXPECT_TRUE(toast->primaryActionRect().isNull());
    }
    EXPECT_TRUE(both->hasPrimaryAction());
    ASSERT_TRUE(both->actionRowTop().has_value());
    // The action row sits 8 px below the message, so the card is taller by the row and gap.
    EXPECT_GT(both->cardRect().height(), labelOnly->cardRect().height());
    // The second button doesn't depend on the first.
    EXPECT_FALSE(secondaryOnly->hasPrimaryAction());
    EXPECT_TRUE(secondaryOnly->hasSecondaryAction());
}

TEST_F(Toasts, ActionRunsOnceThenTheToastLeaves)
{
    int runs = 0;
    // The long duration keeps the toast's own timer out of the test, so only the click can end it.
    // The guarded pointer shows when it is deleted.
    QPointer<NotificationOverlay> toast
        = AppNotification::warning(&window, QStringLiteral("Unsaved"), QStringLiteral("Careful"),
            600000, {.actionLabel = QStringLiteral("Save"), .onAction = [&] { ++runs; }});
    ASSERT_TRUE(toast);
    pass(NotificationOverlay::kEntryMs - ClockAnimationDriver::kFrameMs);
    EXPECT_EQ(toast->phase(), NotificationOverlay::Phase::entering);
    // Two frames from one frame before the end lead to one frame past it, which leaves room for
    // the animation to finish.
    pass(2 * ClockAnimationDriver::kFrameMs);
    EXPECT_EQ(toast->phase(), NotificationOverlay::Phase::shown);
    // Taken before the click and used again for the second one, which must hit the same spot while
    // the toast is leaving.
    const QPoint action = toast->primaryActionRect().center().toPoint();
    clickAt(toast, action);
    EXPECT_EQ(runs, 1);
    // The toast lives on through its exit animation and is deleted only afterwards.
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->phase(), NotificationOverlay::Phase::leaving);
    // Further triggers while leaving change nothing.
    toast->dismiss();
    QTest::mouseClick(toast, Qt::LeftButton, Qt::NoModifier, action);
    EXPECT_EQ(runs, 1);
    pass(NotificationOverlay::kExitMs + ClockAnimationDriver::kFrameMs);
    EXPECT_TRUE(toast.isNull());
}

TEST_F(Toasts, LeavesOnItsOwnTimerOrOnAClick)
{
    QPointer<NotificationOverlay> timed = AppNotification::info(&window, QStringLiteral("a"));
    QPointer<NotificationOverlay> clicked
        = AppNotification::info(&window, QStringLiteral("b"), {.durationMs = 600000});
    clickAt(clicked, clicked->cardRect().center().toPoint());
    EXPECT_TRUE(clicked->isDismissing());
    pass(NotificationOverlay::kExitMs + ClockAnimationDriver::kFrameMs);
    EXPECT_TRUE(clicked.isNull());
    EXPECT_FALSE(timed.isNull());
    // Together with the earlier exit wait, this covers a 3000 ms duration and a full exit, with
    // another exit and a frame to spare.
    pass(3000 + NotificationOverlay::kExitMs);
    EXPECT_TRUE(timed.isNull());

    QPointer<NotificationOverlay> closed
        = AppNotification::info(&window, QStringLiteral("c"), {.durationMs = 600000});
    clickAt(closed, closed->closeButtonRect().center().toPoint());
    pass(NotificationOverlay::kExitMs + ClockAnimationDriver::kFrameMs);
    EXPECT_TRUE(closed.isNull());
}

TEST_F(Toasts, NoQueueTheLaterOneIsOnTop)
{
    NotificationOverlay* first = AppNotification::success(&window, QStringLiteral("one"));
    NotificationOverlay* second = AppNotification::error(&window, QStringLiteral("two"));
    EXPECT_EQ(first->pos(), second->pos());
    const QObjectList children = window.children();
    // Qt paints later siblings over earlier ones, so the higher index means on top.
    EXPECT_GT(children.indexOf(second), children.indexOf(first));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    // The first leaving does not touch the second.
    first->dismiss();
    EXPECT_FALSE(second->isDismissing());
}

TEST_F(Toasts, MovesToTheCentreWhenTheWindowNarrows)
{
    NotificationOverlay* toast = AppNotification::success(&window, QStringLiteral("Saved"));
    QRectF card = toast->cardRect().translated(toast->pos());
    EXPECT_DOUBLE_EQ(card.width(), 348);
    // With a width of 348 the card spans x 636 to 984, leaving 16 px to the window's right edge.
    EXPECT_DOUBLE_EQ(card.right(), 1000 - 16);
    EXPECT_DOUBLE_EQ(card.top(), 16);

    window.resize(600, 700);
    QApplication::processEvents();
    card = toast->cardRect().translated(toast->pos());
    // In the 600 px window the card is wider and centred: 408 px from x 96 to 504, with its middle
    // at 300.
    EXPECT_DOUBLE_EQ(card.width(), 408);
    EXPECT_DOUBLE_EQ(card.center().x(), 300);
}

// A toast told to keep a control clear sits below it, so the next click on the control lands.
TEST_F(Toasts, KeepsTheNamedControlsClear)
{
    auto* buttons = new QWidget(&window);
    buttons->setGeometry(700, 20, 260, 40);
    // A child added to a window that is already visible stays hidden until it is shown.
    buttons->show();
    auto* elsewhere = new QWidget(&window);
    elsewhere->setGeometry(20, 20, 100, 40);
    elsewhere->show();

    NotificationOverlay* plain = AppNotification::success(&window, QStringLiteral("Saved"));
    // The buttons cover x 700 to 960 and y 20 to 60, right under the usual place of the card. This
    // proves there is something to avoid.
    EXPECT_TRUE(plain->cardRect().translated(plain->pos()).intersects(buttons->geometry()));

    NotificationOverlay* clear = AppNotification::success(&window, QStringLiteral("Saved"),
        {.keepClear = {QPointer<QWidget>(buttons), QPointer<QWidget>(elsewhere)}});
    const QRectF card = clear->cardRect().translated(clear->pos());
    EXPECT_FALSE(card.intersects(buttons->geometry()));
    // The buttons end at y 20 + 40 = 60, and the card starts 8 px below that. The right edge stays
    // where it was, so the card has moved down only.
    EXPECT_DOUBLE_EQ(card.top(), 60 + 8);
    EXPECT_DOUBLE_EQ(card.right(), 1000 - 16);
}
