/*
 * Checks the pure layout arithmetic behind several widgets: the mobile breakpoint, fitting the
 * virtual canvas into a box, the lines of the alignment icons, dropdown height and scroll offset,
 * and toast placement. No widget is created; sizes go in and numbers or rectangles come out. The
 * tables concentrate on the edges of each rule, such as a size exactly on a threshold, an empty
 * box or a selection at the end of a list.
 */
#include "core/style/breakpoints.h"
#include "core/style/dropdown_metrics.h"
#include "core/style/toast_layout.h"
#include "core/style/vertical_align_icon_painter.h"
#include "core/style/virtual_canvas_geometry.h"

#include <gtest/gtest.h>

TEST(Breakpoints, MobileBelowSixHundred)
{
    EXPECT_TRUE(Breakpoints::isMobile(599));
    // Widths may be fractional. Rounding to a whole number first would turn 599.5 into 600 and
    // lose the mobile layout.
    EXPECT_TRUE(Breakpoints::isMobile(599.5));
    EXPECT_FALSE(Breakpoints::isMobile(600));
    EXPECT_FALSE(Breakpoints::isMobile(1920));
}

TEST(VirtualCanvasGeometry, FitsUniformlyAndCentres)
{
    struct Row {
        const char* name;
        QSizeF box;
        double scale;
        QRectF canvas;
    };
    // The scale is the smaller of width / 1920 and height / 1080, and the leftover space is split
    // evenly. For 960×1080 that is min(0.5, 1) = 0.5, giving a 960×540 canvas with (1080 − 540) /
    // 2 = 270 above it. The scale may exceed 1, but a box without a positive area gives 0 and an
    // empty rectangle.
    const Row rows[] = {
        {"output size", {1920, 1080}, 1.0, {0, 0, 1920, 1080}},
        {"half size", {960, 540}, 0.5, {0, 0, 960, 540}},
        {"tall box centres vertically", {960, 1080}, 0.5, {0, 270, 960, 540}},
        {"wide box centres horizontally", {1920, 540}, 0.5, {480, 0, 960, 540}},
        {"larger than the canvas", {3840, 2160}, 2.0, {0, 0, 3840, 2160}},
        {"empty box", {0, 0}, 0.0, {}},
        {"negative box", {-10, 200}, 0.0, {}},
    };
    for (const Row& row : rows) {
        const auto fit = VirtualCanvasGeometry::fit(row.box);
        EXPECT_DOUBLE_EQ(fit.scale, row.scale) << row.name;
        EXPECT_EQ(fit.canvasRect, row.canvas) << row.name;
    }
}

TEST(VirtualCanvasGeometry, ContentAreaIsInsetAndScaled)
{
    // The insets are 58 at each side and 32 at top and bottom: 1920 − 116 = 1804 and 1080 − 64 =
    // 1016.
    EXPECT_EQ(VirtualCanvasGeometry::contentRect(), QRectF(58, 32, 1804, 1016));
    const auto fit = VirtualCanvasGeometry::fit({960, 1080});
    // The insets shrink with the canvas: 58 × 0.5 = 29 and 32 × 0.5 = 16. The 270 is the centring
    // offset, which is not scaled.
    EXPECT_EQ(fit.contentRect, QRectF(29, 270 + 16, 902, 508));
}

TEST(VerticalAlignIconPainter, LinePositions)
{
    struct Row {
        const char* name;
        VerticalAlignSlot slot;
        double size;
        std::vector<double> heights;
        double lineLength;
    };
    // 5.2 is the 2.6 margin on both sides. The short lines take 85% of the rest, about 9.18 at
    // size 16.
    const double shortAt16 = 0.85 * (16 - 5.2);
    const Row rows[] = {
        {"fill at 16", VerticalAlignSlot::fill, 16, {3, 19.0 / 3, 29.0 / 3, 13}, 16 - 5.2},
        {"fill at 13", VerticalAlignSlot::fill, 13, {3, 16.0 / 3, 23.0 / 3, 10}, 13 - 5.2},
        {"top", VerticalAlignSlot::top, 16, {3.6, 5.8}, shortAt16},
        {"middle", VerticalAlignSlot::middle, 16, {6.9, 9.1}, shortAt16},
        {"bottom", VerticalAlignSlot::bottom, 16, {10.2, 12.4}, shortAt16},
        {"bottom at 14", VerticalAlignSlot::bottom, 14, {8.2, 10.4}, 0.85 * (14 - 5.2)},
    };
    for (const Row& row : rows) {
        const auto shape = VerticalAlignIconPainter::shape(row.slot, row.size);
        // Must be an ASSERT, because the loop below indexes row.heights by the number of lines in
        // the shape.
        ASSERT_EQ(shape.lines.size(), qsizetype(row.heights.size())) << row.name;
        for (qsizetype i = 0; i < shape.lines.size(); ++i) {
            const QLineF& line = shape.lines[i];
            EXPECT_NEAR(line.y1(), row.heights[i], 1e-9) << row.name << " line " << i;
            EXPECT_DOUBLE_EQ(line.y1(), line.y2()) << row.name;
            EXPECT_NEAR(line.length(), row.lineLength, 1e-9) << row.name;
            EXPECT_NEAR((line.x1() + line.x2()) / 2, row.size / 2, 1e-9) << row.name;
        }
        EXPECT_EQ(shape.frame, QRectF(0.6, 0.6, row.size - 1.2, row.size - 1.2)) << row.name;
    }
    // A full line spans from 2.6 to w − 2.6.
    const auto fill = VerticalAlignIconPainter::shape(VerticalAlignSlot::fill, 16);
    EXPECT_NEAR(fill.lines[0].x1(), 2.6, 1e-9);
    EXPECT_NEAR(fill.lines[0].x2(), 13.4, 1e-9);
}

TEST(DropdownMetrics, PanelHeightsAndInitialOffsets)
{
    struct Row {
        const char* name;
        int items;
        int selected;
        int height;
        double offset;
    };
    // Rows are 40 high and the panel stops at 320, which is eight rows. The offset centres the
    // selected row and is then clamped to the scroll range: index 9 gives 360 + 20 − 160 = 220,
    // index 1 would give −100 and becomes 0, and index 19 would give 620 but stops at 800 − 320 =
    // 480. An index of −1 means no selection and starts at the top.
    const Row rows[] = {
        {"one item", 1, 0, 40, 0},
        {"three items", 3, 2, 120, 0},
        {"eight items fit", 8, 7, 320, 0},
        {"twenty items, tenth selected", 20, 9, 320, 220},
        {"twenty items, none selected", 20, -1, 320, 0},
        {"twenty items, first selected", 20, 0, 320, 0},
        {"twenty items, second selected", 20, 1, 320, 0},
        {"twenty items, sixth selected", 20, 5, 320, 60},
        {"twenty items, last selected", 20, 19, 320, 480},
        {"ten items, sixth selected", 10, 5, 320, 60},
        {"ten items, last selected", 10, 9, 320, 80},
        {"no items", 0, -1, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DropdownMetrics::panelHeight(row.items), row.height) << row.name;
        EXPECT_DOUBLE_EQ(DropdownMetrics::initialScrollOffset(row.items, row.selected), row.offset)
            << row.name;
    }
}

TEST(ToastLayout, CornerOnWideWindowsCentredOnNarrowOnes)
{
    struct Row {
        const char* name;
        QSizeF window;
        QMarginsF insets;
        ToastLayout::Placement expected;
    };
    // From 720 up, the toast sits in a 380-wide strip at the right, and 16 on each side leaves
    // 348. Below that, the strip is at most 440 wide and centred, so 719 gives x = 139.5 + 16 =
    // 155.5. QMarginsF lists left, top, right, bottom: the right inset of 10 cuts the width to 338
    // and leaves x alone. At width 20 the margins exceed the window, and the width stops at 0
    // instead of going negative.
    const Row rows[] = {
        {"wide", {1280, 800}, {}, {1280 - 380 + 16, 16, 348, true}},
        {"exactly 720", {720, 800}, {}, {720 - 380 + 16, 16, 348, true}},
        {"just below 720", {719, 800}, {}, {(719 - 440) / 2.0 + 16, 16, 408, false}},
        {"narrower than the widest toast", {400, 800}, {}, {16, 16, 368, false}},
        {"safe-area insets", {1280, 800}, {0, 24, 10, 0}, {1280 - 380 + 16, 64, 338, true}},
        {"too narrow for margins", {20, 100}, {}, {16, 16, 0, false}},
    };
    for (const Row& row : rows) {
        const auto p = ToastLayout::place(row.window, row.insets);
        EXPECT_DOUBLE_EQ(p.x, row.expected.x) << row.name;
        EXPECT_DOUBLE_EQ(p.y, row.expected.y) << row.name;
        EXPECT_DOUBLE_EQ(p.width, row.expected.width) << row.name;
        EXPECT_EQ(p.corner, row.expected.corner) << row.name;
    }
}
