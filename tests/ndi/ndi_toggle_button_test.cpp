#include "core/style/app_colors.h"
#include "core/ui/orlinde_tooltip.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/widgets/ndi_toggle_button.h"
#include "ndi_test_support.h"
#include "support/wait_until.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using ndi_test::NdiHarness;

NdiState stateOf(bool active, std::optional<QString> activeName, std::optional<QString> error)
{
    NdiState state;
    state.isActive = active;
    state.activeName = std::move(activeName);
    state.lastError = std::move(error);
    return state;
}

TEST(NdiToggleButton, TooltipsAndColoursFollowTheState)
{
    struct Case {
        const char* name;
        NdiState state;
        QString tooltip;
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {"off", stateOf(false, {}, {}), "Broadcast to NDI", 0x73000000, 0x73FFFFFF},
        {"failed", stateOf(false, {}, QString("Bad state: boom")),
            "NDI broadcast failed: Bad state: boom", 0x73000000, 0x73FFFFFF},
        {"on", stateOf(true, QString("Orlinde Live Verse"), {}), "Stop NDI broadcast",
            AppColors::green, AppColors::green},
        {"on under a fallback name", stateOf(true, QString("Orlinde Live Verse (#2)"), {}),
            "Stop NDI broadcast (using fallback name 'Orlinde Live Verse (#2)')", AppColors::green,
            AppColors::green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NdiToggleButton::tooltipText(c.state), c.tooltip);
        EXPECT_EQ(NdiToggleButton::iconColor(c.state, false), c.light);
        EXPECT_EQ(NdiToggleButton::iconColor(c.state, true), c.dark);
    }
}

// Clicks switch NDI on and off through the controller; a failed start shows in the tooltip
// and the next click tries again.
TEST(NdiToggleButton, ClicksStartAndStopAndAFailureShowsInTheTooltip)
{
    NdiHarness h;
    NdiToggleButton button(h.container, true);
    button.show();
    EXPECT_EQ(button.size(), QSize(32, 32));
    QSignalSpy finished(&button, &NdiToggleButton::toggleFinished);
    const auto click = [&] {
        const qsizetype before = finished.size();
        QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return finished.size() > before; }));
    };

    h.runtime.setInitializeResult(false);
    click();
    EXPECT_FALSE(h.notifier().state().isActive);
    EXPECT_EQ(AppTooltip::of(&button)->message(),
        "NDI broadcast failed: Bad state: NDIlib_initialize() returned false. This usually "
        "means the CPU does not support the NDI runtime.");

    h.runtime.setInitializeResult(true);
    click();
    EXPECT_TRUE(h.notifier().state().isActive);
    EXPECT_EQ(AppTooltip::of(&button)->message(), "Stop NDI broadcast");
    EXPECT_EQ(button.currentIconColor(), AppColors::green);

    click();
    EXPECT_FALSE(h.notifier().state().isActive);
    EXPECT_EQ(AppTooltip::of(&button)->message(), "Broadcast to NDI");
    EXPECT_EQ(h.runtime.calls().count("send_create"), 1);
    EXPECT_EQ(h.runtime.calls().count("send_destroy"), 1);
}

} // namespace
