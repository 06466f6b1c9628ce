// The casting menu: the button's look, the pop-up's rows against the controller's state, and
// that the pop-up opens without a loop of its own and stays open while rows are toggled.

#include "core/ui/app_notification.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "features/casting/widgets/casting_menu_button.h"
#include "features/follow/services/live_display_window.h"
#include "features/follow/widgets/pair_device_dialog.h"
#include "platform/channels/channel_messenger.h"
#include "platform/state/ref.h"
#include "presenter_test_fixture.h"
#include "support/browser_page_opened.h"
#include "support/task_runner.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTest>

namespace {

// Stands in for the platform side of casting and for the browser opener, and shows a real button
// in a small window. Tests alter the display list or the opener's answer, click, and let queued
// work run before checking.
class CastingMenuTest : public PresenterTest {
protected:
    CastingMenuTest()
    {
        host.setHandler(QStringLiteral("orlinde.casting"), ChannelSide::host,
            [this](MethodCall call) -> QCoro::Task<QVariant> {
                // The list is read on each call, so a test can add a display between two
                // refreshes. Other methods are simply answered with true.
                if (call.method == QLatin1String("getDisplays"))
                    co_return displays;
                co_return QVariant(true);
            });
        setCastingMessenger(&host);
        // Replaced before the button is built. The count goes up before the answer is given, so
        // failed attempts are counted too, and openerFailure is read when the opener is called.
        container.overrideWith(liveDisplayOpenerProvider, [this](Ref&) -> LiveDisplayOpener {
            return [this] {
                ++browserOpens;
                return browserPageOpened(openerFailure);
            };
        });
        frame = std::make_unique<QWidget>();
        frame->resize(400, 200);
        button = new CastingMenuButton(container, true, frame.get());
        button->move(20, 20);
        frame->show();
        QCoreApplication::processEvents();
    }
    ~CastingMenuTest() override
    {
        // The window goes first, taking the button with it, so no widget is left when the
        // providers are invalidated. Events then run while the host can still answer, and the
        // messenger is cleared last because it points at a member about to be destroyed.
        frame.reset();
        container.invalidate(castingProvider);
        container.invalidate(castWindowManagerProvider);
        container.invalidate(castingServiceProvider);
        QCoreApplication::processEvents();
        setCastingMessenger(nullptr);
    }

    // Builds the answer for one display as the channel delivers it. The size is fixed at 1920 by
    // 1080; only id, name and the primary flag vary.
    static QVariantMap display(const QString& id, const QString& name, bool primary = false)
    {
        return {{"id", id}, {"name", name}, {"widthPx", 1920}, {"heightPx", 1080}, {"x", 0.0},
            {"y", 0.0}, {"visibleWidth", 1920.0}, {"visibleHeight", 1080.0},
            {"isPrimary", primary}};
    }
    CastingNotifier& casting() { return container.read(castingProvider); }
    // Several passes, because handling one event can queue another, as when an answer from the
    // host leads to a redraw.
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    void open()
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    ChannelMessenger host;
    // Starts with the primary display alone, which the pop-up treats as having no display to cast
    // to.
    QVariantList displays {display("1", "Built-in", true)};
    int browserOpens = 0;
    QString openerFailure; // what the opener answers: empty when the page opened
    std::unique_ptr<QWidget> frame;
    // Owned by the frame, so it must not be used after the frame is reset.
    CastingMenuButton* button = nullptr;
};

TEST(CastingMenuLookTest, TooltipAndColourCountDisplaysAndTheBrowserButNotNdi)
{
    CastingState none;
    EXPECT_EQ(CastingMenuButton::tooltipText(none),
        QStringLiteral("Cast Go Live to extended display / NDI / browser tab"));
    // When nothing is active, the flag swaps white for black and the leading 0x73 stays the same.
    EXPECT_EQ(CastingMenuButton::iconColor(none, true), 0x73FFFFFFu);
    EXPECT_EQ(CastingMenuButton::iconColor(none, false), 0x73000000u);
    // Two display ids and the browser tab add up to the 3 in the tooltip.
    const CastingState three
        = none.copyWith({.activeDisplayIds = QStringList {"2", "3"}, .browserTabActive = true});
    EXPECT_EQ(CastingMenuButton::tooltipText(three), QStringLiteral("Casting · 3 active"));
    EXPECT_EQ(CastingMenuButton::iconColor(three, false), 0xFF10B981u);
}

TEST_F(CastingMenuTest, OpeningNeedsNoLoopOfItsOwnAndRefreshesWhileOpen)
{
    open();
    // The click returned with the pop-up open: no nested loop held the test.
    ASSERT_TRUE(button->menu());
    EXPECT_TRUE(button->menu()->isVisible());
    EXPECT_TRUE(casting().state().dropdownOpen);
    // Refreshing is tied to the pop-up: it runs while the pop-up is open and has stopped once it
    // is closed, as the end of this test checks.
    EXPECT_TRUE(casting().isRefreshing());
    CastingMenuContent* content = button->content();
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->showsNoDisplayMessage());
    EXPECT_FALSE(content->showsStopAll());

    // A display plugged in shows up at the next refresh.
    displays.append(display("2", "Projector"));
    // Lets exactly one refresh interval pass; settling then gives the new list time to reach the
    // rows.
    advance(CastingNotifier::kRefreshIntervalMs);
    settle();
    // Asked for again after the refresh instead of relying on the pointer taken before it.
    content = button->content();
    // The new display adds a row ahead of the two others, so three in total with the Projector
    // first.
    ASSERT_EQ(content->rows().size(), 3);
    EXPECT_EQ(content->rows().first().title, QStringLiteral("Projector"));
    EXPECT_EQ(content->rows().first().subtitle, QStringLiteral("1920×1080"));

    // Toggling a row keeps the pop-up open and brings "Stop all".
    QWidget* row = content->rowWidget(QStringLiteral("Open in another browser window"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    settle();
    EXPECT_TRUE(button->menu() && button->menu()->isVisible());
    EXPECT_EQ(browserOpens, 1);
    EXPECT_TRUE(button->content()->showsStopAll());
    // The browser tab counts as one even with no display active.
    EXPECT_EQ(button->currentTooltip(), QStringLiteral("Casting · 1 active"));

    // Stopping everything from the notifier leaves the pop-up open, so its content can still be
    // checked for the missing "Stop all".
    runTask(casting().stopAll());
    settle();
    EXPECT_FALSE(button->content()->showsStopAll());

    button->menu()->close();
    settle();
    EXPECT_FALSE(casting().state().dropdownOpen);
    EXPECT_FALSE(casting().isRefreshing());
}

TEST_F(CastingMenuTest, ABrowserPageThatDidNotOpenIsNotTickedAndTheConsoleSaysWhy)
{
    // Set before the click because the opener answers with whatever is here when it is called.
    openerFailure = "The browser window could not be signed in: the service cannot be reached.";
    open();
    QWidget* row = button->content()->rowWidget(QStringLiteral("Open in another browser window"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    settle();
    EXPECT_EQ(browserOpens, 1);
    // The browser row is the last one; the opener was called, but a failed opening must leave it
    // unticked.
    EXPECT_FALSE(button->content()->rows().last().checked);
    EXPECT_FALSE(button->content()->showsStopAll());
    // Compared with an empty state's colour, so a failed opening has to look the same as casting
    // nothing.
    EXPECT_EQ(CastingMenuButton::iconColor(casting().state(), true),
        CastingMenuButton::iconColor(CastingState {}, true));
    // The message is searched for under the window's frame, and there must be exactly one.
    const QList<NotificationOverlay*> toasts = frame->findChildren<NotificationOverlay*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.first()->content().message, openerFailure);
    // The error is dropped from the state once shown, so a later state change does not show it
    // again.
    EXPECT_FALSE(casting().state().browserPageError) << "said once";
}

TEST_F(CastingMenuTest, AButtonNotLaidOutOpensNothingButReportsBothEnds)
{
    button->hide();
    QList<bool> seen;
    auto subscription = container.listen(
        castingProvider, nullptr, [&](const CastingState& previous, const CastingState& next) {
            // Other state changes also arrive here; only flips of dropdownOpen are recorded, in
            // order.
            if (previous.dropdownOpen != next.dropdownOpen)
                seen << next.dropdownOpen;
        });
    // The button lives in this thread, so the call runs at once. The release goes straight to the
    // hidden button, with no press before it.
    QMetaObject::invokeMethod(button, [this] {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &release);
    });
    settle();
    EXPECT_FALSE(button->menu());
    // Even with no menu created, the state must report open and then closed, so that it is not
    // left marked as open.
    EXPECT_EQ(seen, (QList<bool> {true, false}));
}

} // namespace

TEST_F(CastingMenuTest, PairADeviceClosesThePopUpAndOpensThePairingOverTheWindow)
{
    open();
    CastingMenuContent* content = button->content();
    ASSERT_TRUE(content);
    QWidget* row = content->actionWidget(QStringLiteral("Pair a device"));
    ASSERT_TRUE(row);
    PairDeviceDialog* opened = nullptr;
    // Connected before the click, since the signal comes during it and the content is gone once
    // the pop-up closes.
    QObject::connect(content, &CastingMenuContent::pairingOpened,
        [&](PairDeviceDialog* dialog) { opened = dialog; });
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    settle();
    ASSERT_TRUE(opened);
    // The dialog's parent is the window rather than the pop-up, so it outlives the pop-up and is
    // deleted with the frame.
    EXPECT_EQ(opened->parentWidget(), frame.get());
    EXPECT_FALSE(button->content()) << "the pop-up closed";
}
