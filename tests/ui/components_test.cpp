/*
 * Shows UI kit widgets without a running application around them and checks their geometry, text,
 * colours and animation state. A test builds a widget from a parameter struct, resizes and shows
 * it, pumps the event loop so the layout settles, then reads the result back through accessors.
 * Theme and text scale are process-wide, so the tests that depend on exact values set them first.
 * Animations are moved by setting their current time and timers by a fake clock, so no test has to
 * wait for real time to pass.
 */
#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/elided_label.h"
#include "core/ui/panel_card.h"
#include "core/ui/sideways_wheel.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "core/ui/virtual_canvas.h"
#include "support/fake_clock_provider.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

using namespace AppColors;

TEST(PanelCard, FramelessWithoutSubheaderIsOnlyTheBody)
{
    useTheme(false);
    auto* body = new QLabel(QStringLiteral("body"));
    // A title is passed on purpose: a frameless card must ignore it rather than build a header for
    // it.
    PanelCard card({.title = QStringLiteral("Never shown"), .child = body, .frameless = true});
    card.resize(300, 200);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(card.headerBar(), nullptr);
    EXPECT_EQ(card.subheaderStrip(), nullptr);
    EXPECT_EQ(card.titleLabel(), nullptr);
    // geometry() is relative to the parent, so equality means the body starts at the origin and
    // fills the card, with no border or margin taken off.
    EXPECT_EQ(body->geometry(), card.rect());
}

TEST(PanelCard, CustomHeaderReplacesTitleBadgeAndTrailing)
{
    auto* badge = new QLabel(QStringLiteral("3"));
    auto* trailing = new QLabel(QStringLiteral("t"));
    auto* header = new QLabel(QStringLiteral("custom"));
    PanelCard card({.title = QStringLiteral("Title"),
        .badge = badge,
        .trailing = trailing,
        .header = header,
        .child = new QWidget,
        .headerHeight = 44});
    card.resize(300, 200);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(card.titleLabel(), nullptr);
    // The badge and trailing widgets are read after the card was built, so the card may leave them
    // unshown but must not delete them while it lives.
    EXPECT_FALSE(badge->isVisible());
    EXPECT_FALSE(trailing->isVisible());
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(card.headerBar()->height(), 44);
}

// A header control that drops its word for its icon when its row is short.
class ShrinkingControl : public QWidget {
public:
    // The gap between 140 and 60 is the 80 pixels a header layout can take from this control
    // before it has to cut the title.
    QSize sizeHint() const override { return {140, 30}; }
    QSize minimumSizeHint() const override { return {60, 30}; }
};

TEST(PanelCard, TheTitleStaysWholeWhileTheHeaderControlsCanGiveRoom)
{
    auto* control = new ShrinkingControl;
    PanelCard card({.title = QStringLiteral("Live Transcript"),
        .trailing = control,
        .child = new QWidget,
        .headerHeight = 44});
    ElidedLabel* title = card.titleLabel();
    ASSERT_NE(title, nullptr);
    // Measured rather than written down, so the widths below hold whatever the font's metrics are.
    const int titleWidth = title->sizeHint().width();
    const int padding = 2 * PanelCard::kHorizontalPadding;
    card.show();
    // One card goes through the rows in order, and the third row depends on that: it widens the
    // card after the second had squeezed the control to 100. In the last row 30 pixels remain
    // beside the whole title, but the control stops at 60, so the title loses the other 30.
    const struct {
        int width;
        int controlWidth;
        bool titleWhole;
    } cases[] = {
        {padding + titleWidth + 140 + 20, 140, true}, // room for both
        {padding + titleWidth + 100, 100, true}, // the control gives room
        {padding + titleWidth + 140, 140, true}, // just enough, after growing back
        {padding + titleWidth + 30, 60, false}, // the control at its least: the title is cut
    };
    for (const auto& c : cases) {
        card.resize(c.width, 200);
        QApplication::processEvents();
        // The second pass lets layout work queued during the first one run before the widths are
        // read.
        QApplication::processEvents();
        EXPECT_EQ(control->width(), c.controlWidth) << c.width;
        // The two texts are equal only when nothing was elided, so this tells a whole title from a
        // cut one.
        EXPECT_EQ(title->displayedText() == title->text(), c.titleWhole) << c.width;
    }
    // The card's least width does not grow with its title.
    EXPECT_LT(card.minimumSizeHint().width(), padding + titleWidth);
}

TEST(PanelCard, LongTitleIsCutWhileTheBadgeStaysWhole)
{
    auto* badge = new QLabel(QStringLiteral("NEW"));
    // A fixed width makes any squeezing or clipping by the header layout show up in the width
    // check below.
    badge->setFixedWidth(36);
    auto* trailing = new QLabel(QStringLiteral("x"));
    auto* subheader = new QLabel(QStringLiteral("filters"));
    PanelCard card(
        {.title = QStringLiteral("A very long panel title that cannot possibly fit in the header"),
            .badge = badge,
            .trailing = trailing,
            .subheader = subheader,
            .child = new QWidget,
            .headerHeight = 44});
    card.resize(240, 200);
    card.show();
    QApplication::processEvents();
    ElidedLabel* title = card.titleLabel();
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->displayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(badge->width(), 36);
    // Badge and trailing need not share a parent, so both are mapped to card coordinates before
    // they are compared. QRect::right() is the last pixel inside, so neighbours that touch still
    // pass.
    const QRect badgeInCard(badge->mapTo(&card, QPoint(0, 0)), badge->size());
    const QRect trailingInCard(trailing->mapTo(&card, QPoint(0, 0)), trailing->size());
    EXPECT_LE(badgeInCard.right(), trailingInCard.left());
    EXPECT_LE(trailingInCard.right(), card.width() - 12);
    EXPECT_EQ(card.subheaderStrip()->height(), 40);
    // The strip starts exactly at the header's height of 44, so nothing lies between the two.
    EXPECT_EQ(card.subheaderStrip()->y(), 44);
    // Title font: heading 16 in black on the light card.
    EXPECT_EQ(title->font().family(), QStringLiteral("Baloo 2"));
    EXPECT_EQ(title->font().pixelSize(), 16);
}

TEST(ScaledText, ReplacesTheWindowScaleInsteadOfMultiplying)
{
    TextScale::instance().setWindowScale(1.3);
    TextScale::instance().setUserScale(1.0);
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* outside = new QLabel(QStringLiteral("outside"));
    TextScale::applyStyle(outside, AppTypography::body());
    auto* inside = new QLabel(QStringLiteral("inside"));
    TextScale::applyStyle(inside, AppTypography::body());
    auto* scaled = new ScaledText(inside);
    column->addWidget(outside);
    column->addWidget(scaled);
    // Sizes round to the nearest whole pixel: 20.8 becomes 21 here, and further down 14.4 becomes
    // 14, 15.6 becomes 16 and 10.8 becomes 11.
    EXPECT_EQ(outside->font().pixelSize(), 21); // 16 × 1.3
    EXPECT_EQ(inside->font().pixelSize(), 16); // the user's 1.0, not 1.3

    // The label is not styled again: a change of the user scale has to reach text that already has
    // its style.
    TextScale::instance().setUserScale(0.9);
    EXPECT_EQ(inside->font().pixelSize(), 14); // 16 × 0.9
    EXPECT_LT(inside->font().pixelSize(), outside->font().pixelSize());

    // A widget styled elsewhere and moved under the ScaledText takes its scale.
    auto* moved = new QLabel(QStringLiteral("moved"));
    // Still without a parent, so the window scale applies; the reparenting alone must then bring
    // the size down.
    TextScale::applyStyle(moved, AppTypography::caption());
    EXPECT_EQ(moved->font().pixelSize(), 16); // 12 × 1.3
    moved->setParent(scaled);
    EXPECT_EQ(moved->font().pixelSize(), 11); // 12 × 0.9

    // Once a scale is set, the user scale no longer counts. Following the 1.1 set next would give
    // 17.6, rounded to 18, so 19 proves the pin.
    scaled->setScale(1.2);
    TextScale::instance().setUserScale(1.1);
    EXPECT_EQ(inside->font().pixelSize(), 19); // pinned at 1.2
    // The scale object is a singleton that outlives this test, so both factors go back to 1.0 for
    // the tests that run after it.
    TextScale::instance().setWindowScale(1.0);
    TextScale::instance().setUserScale(1.0);
}

TEST(VirtualCanvas, FitsTheOutputCanvasIntoAnyBox)
{
    struct Row {
        const char* name;
        QSize box;
        double scale;
        QPoint contentTopLeft;
    };
    // The scale is the smaller of width / 1920 and height / 1080, and the space left over is split
    // evenly. For 960 × 1080 that is min(0.5, 1) = 0.5: the canvas is drawn 540 high, 540 remain,
    // and 270 go above it. The content's scene offset of (58, 32) becomes (29, 16) at that scale.
    const Row rows[] = {
        {"half size", {960, 540}, 0.5, {29, 16}},
        {"tall box, centred vertically", {960, 1080}, 0.5, {29, 270 + 16}},
        {"wide box, centred horizontally", {1920, 540}, 0.5, {480 + 29, 16}},
    };
    for (const Row& row : rows) {
        auto* content = new QWidget;
        VirtualCanvas canvas(content);
        canvas.resize(row.box);
        canvas.show();
        QApplication::processEvents();
        EXPECT_DOUBLE_EQ(canvas.canvasScale(), row.scale) << row.name;
        // The content keeps its full size in every box, since only the view scales: 1920 − 2 × 58
        // = 1804 and 1080 − 2 × 32 = 1016.
        EXPECT_EQ(content->size(), QSize(1804, 1016)) << row.name;
        const QPoint topLeft = canvas.mapFromScene(QPointF(58, 32));
        // mapFromScene() returns whole pixels, so a rounding difference of one is allowed.
        EXPECT_NEAR(topLeft.x(), row.contentTopLeft.x(), 1) << row.name;
        EXPECT_NEAR(topLeft.y(), row.contentTopLeft.y(), 1) << row.name;
    }
}

TEST(FlashIconAction, FlashesGreenAndRestartsOnEveryClick)
{
    useTheme(false);
    int taps = 0;
    FlashIconAction action(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--copy-2-fill.svg"),
            .tooltip = QStringLiteral("Copy"),
            .onTap = [&] { ++taps; },
            .color = slate800});
    action.show();
    EXPECT_EQ(action.size(), QSize(30, 30));
    EXPECT_EQ(action.currentIconColor(), slate800);

    clickAt(&action);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(action.flashCount(), 1);
    EXPECT_EQ(action.currentIconColor(), green);
    // Jumps to the middle of the 700 ms fade, where the colour must have left green without having
    // reached the base colour.
    action.flashAnimation()->setCurrentTime(350);
    const QRgb halfway = action.currentIconColor();
    EXPECT_NE(halfway, green);
    EXPECT_NE(halfway, slate800);

    // A second click within 700 ms starts again from green.
    clickAt(&action);
    EXPECT_EQ(action.flashCount(), 2);
    EXPECT_EQ(action.currentIconColor(), green);
    action.flashAnimation()->setCurrentTime(700);
    EXPECT_EQ(action.currentIconColor(), slate800);

    // Without onTap the action counts as disabled: a click starts no flash, and the icon is drawn
    // at 0.3 of its opacity.
    FlashIconAction disabled(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--copy-2-fill.svg"),
            .tooltip = QStringLiteral("Copy"),
            .color = slate800});
    disabled.show();
    clickAt(&disabled);
    EXPECT_EQ(disabled.flashCount(), 0);
    EXPECT_EQ(disabled.currentIconColor(), withAlpha(slate800, 0.3));
}

TEST(FlashOnTapIcon, GlowsForItsDurationAndSurvivesRemoval)
{
    // The glow's end is timed by this clock, so it is set up before the icon exists and moved by
    // hand below.
    GlobalFakeClock time;
    int taps = 0;
    auto* icon = new FlashOnTapIcon(
        {.child = new AppIcon(QStringLiteral("assets/images/icons/mingcute--mic-fill.svg"), 18),
            .onTap = [&] { ++taps; },
            .flashDurationMs = 30,
            .borderRadius = 8});
    icon->show();
    EXPECT_EQ(icon->backgroundColor(), transparent);
    clickAt(icon);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(icon->isGlowing());
    // Moves only the colour animation. The glow flag depends on the clock instead, which is why it
    // still holds after 29 ms and drops at 30.
    icon->glowAnimation()->setCurrentTime(30);
    EXPECT_EQ(icon->backgroundColor(), withAlpha(green, 0.3));
    time.clock.advance(29);
    EXPECT_TRUE(icon->isGlowing());
    time.clock.advance(1);
    EXPECT_FALSE(icon->isGlowing());

    // Removed right after a click: the pending clear never reaches it.
    clickAt(icon);
    delete icon;
    // Goes well past the 30 ms of the pending clear; a callback that still used the deleted icon
    // would run here.
    time.clock.advance(60);

    FlashOnTapIcon disabled({.child = new QWidget});
    disabled.resize(20, 20);
    disabled.show();
    clickAt(&disabled);
    EXPECT_FALSE(disabled.isGlowing());
}

TEST(BouncingDotsLoader, DotsRiseOneAfterAnother)
{
    struct Row {
        double v;
        int dot;
        double raise;
        double alpha;
    };
    // The rows fit a sine with phase v + 0.2 × dot: raise is 8 × sin(π × phase) and alpha is 0.5 +
    // 0.5 × sin(π × phase). Dot 1 at v = 0.3 has phase 0.5, the peak. As v grows, dot 2 peaks at
    // 0.1, dot 1 at 0.3 and dot 0 at 0.5.
    const Row rows[] = {
        {0.0, 0, 0.0, 0.5},
        {0.5, 0, 8.0, 1.0},
        {0.3, 1, 8.0, 1.0},
        {0.1, 2, 8.0, 1.0},
        {0.25, 0, 8 * std::sin(M_PI / 4), 0.5 + 0.5 * std::sin(M_PI / 4)},
    };
    for (const Row& row : rows) {
        const auto dot = BouncingDotsLoader::dotAt(row.v, row.dot);
        EXPECT_NEAR(dot.raise, row.raise, 1e-9) << row.v << " dot " << row.dot;
        EXPECT_NEAR(dot.alpha, row.alpha, 1e-9) << row.v << " dot " << row.dot;
    }
    BouncingDotsLoader loader;
    EXPECT_EQ(loader.controller()->duration(), 1200);
    // In Qt a loop count of -1 repeats until stopped, so hiding the loader has to stop it
    // explicitly.
    EXPECT_EQ(loader.controller()->loopCount(), -1);
    loader.show();
    EXPECT_EQ(loader.controller()->state(), QAbstractAnimation::Running);
    loader.hide();
    EXPECT_EQ(loader.controller()->state(), QAbstractAnimation::Stopped);
}

TEST(SidewaysWheel, TurnsTheWheelIntoSidewaysScrollOnlyWhenThereIsRoomToScroll)
{
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidgetResizable(true);
    auto* strip = new QWidget;
    // Wider than the 200 pixel area, so the resizable strip cannot shrink to fit and the bar gets
    // a range, even though its policy keeps it out of sight.
    strip->setMinimumWidth(600);
    area.setWidget(strip);
    area.resize(200, 40);
    enableSidewaysWheel(&area);
    area.show();
    QApplication::processEvents();

    // Sends the event straight to the viewport and returns the resulting scroll position. Qt
    // reports 120 angle units for one notch of a common wheel, and negative values mean towards
    // the user.
    const auto wheel = [&](QPoint pixels, QPoint angle) {
        QWheelEvent event(QPointF(10, 10), area.viewport()->mapToGlobal(QPointF(10, 10)), pixels,
            angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area.viewport(), &event);
        return area.horizontalScrollBar()->value();
    };
    QScrollBar* bar = area.horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_GT(wheel({}, {0, -120}), 0); // a notch down moves right
    const int afterNotch = bar->value();
    EXPECT_LT(wheel({}, {0, 60}), afterNotch); // half a notch up moves back
    // Starting from zero makes the next result the distance itself: 25 pixels, not whatever a full
    // notch would give.
    bar->setValue(0);
    EXPECT_EQ(wheel({0, -25}, {0, -120}), 25); // a trackpad's pixels win over the angle

    // Nothing to scroll: the wheel is left to the parents.
    strip->setMinimumWidth(0);
    area.resize(800, 40);
    // The scroll range is recomputed when the layout runs, so events must be handled before the
    // maximum is read.
    QApplication::processEvents();
    ASSERT_EQ(bar->maximum(), 0);
    EXPECT_EQ(wheel({}, {0, -120}), 0);
}
