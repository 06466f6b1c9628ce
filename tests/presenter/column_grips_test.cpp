/*
 * Drags the grips of a real presenter page with simulated mouse events and compares the result
 * with the PresenterColumns arithmetic, the drawn geometry and the PUT requests sent. A test signs
 * in and opens a page of known width, since the expected pixels follow from that width. Drag steps
 * are relative moves, and a drag can be left open with the button held. Saves are debounced, so
 * pending ones are flushed before the request count is taken as a baseline.
 */
#include "core/ui/panel_card.h"
#include "core/ui/resize_grips.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/bottom_tabs_panel.h"
#include "features/presenter/widgets/preview_panel.h"
#include "features/presenter/widgets/resizable_column.h"
#include "presenter_test_fixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>

using PresenterColumns::Widths;

namespace {

QList<int> flexOf(const QJsonObject& panels)
{
    // A missing "colFlex" gives an empty list and a weight that is not a whole number gives 0, so
    // either shows up as a failed comparison.
    QList<int> flex;
    for (const QJsonValue& value : panels.value("colFlex").toArray())
        flex.append(value.toInt());
    return flex;
}

QList<int> expectedFlex(const Widths& widths)
{
    // The expected weights go through the same conversion from widths, so saved weights can be
    // compared exactly even though widths on screen need a tolerance.
    const auto flex = PresenterColumns::flexFromWidths(widths);
    return QList<int>(flex.begin(), flex.end());
}

} // namespace

// A 1640 px window: 1600 px shared among the columns, equal weights give 356.67 px to each of
// the first three and the go-live column its 530 px minimum.
TEST_F(PresenterTest, EachColumnGripFollowsThePointerAndSavesOnceAtTheEnd)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage(1640);
    ASSERT_DOUBLE_EQ(canvas().innerWidth(), 1600);
    const Widths model = PresenterColumns::widthsFromFlex({25, 25, 25, 25}, 1600);

    struct Case {
        const char* name;
        // The grip is looked up when its case runs, not when the table is built.
        std::function<ResizeGrip*()> grip;
        QList<int> steps;
        Widths expected;
    };
    // The steps of a case add up to the move given to the model, such as 10 + 20 + 10 = 40. The
    // results are dereferenced here, so a case must be a move that the model accepts: the outer
    // grip's -15 takes the first column from 356.67 to 341.67 px, still above its 340 px minimum.
    const Case cases[] = {
        {"outer grip", [this] { return canvas().outerGrip(); }, {-5, -5, -5},
            *PresenterColumns::resizeOuterGrip(model, -15)},
        {"deck | preview", [this] { return canvas().rightGroup()->deckPreviewGrip(); },
            {10, 20, 10}, *PresenterColumns::resizeColumn(model, 1, 40)},
        {"preview | go-live", [this] { return canvas().rightGroup()->previewLiveGrip(); },
            {-15, -15}, *PresenterColumns::resizeColumn(model, 2, -30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from equal weights, as the model does. Waiting out the debounce keeps
        // a save caused by the reset out of the count below.
        container.read(presenterLayoutProvider).resetToDefaults();
        passDebounce();
        const qsizetype before = puts().size();

        ResizeGrip* grip = c.grip();
        const QRect previewBefore = canvas().rightGroup()->preview()->geometry();
        // The button stays down, so the pending widths can be examined before the release further
        // below.
        drag(grip, c.steps, false);
        ASSERT_TRUE(canvas().dragWidths());
        const Widths shown = canvas().columnWidths();
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(shown[i], c.expected[i], 0.1) << "column " << i << " while dragging";
        EXPECT_NE(canvas().rightGroup()->preview()->geometry(), previewBefore)
            << "the row follows the pointer";
        advance(600);
        EXPECT_EQ(puts().size(), before) << "nothing is saved during the drag";

        QTest::mouseRelease(grip, Qt::LeftButton);
        // The pending widths go at the release itself, before the debounced save is sent.
        EXPECT_FALSE(canvas().dragWidths());
        passDebounce();
        // The extra time would let a second save arrive and break the count of one.
        advance(600);
        ASSERT_EQ(puts().size(), before + 1);
        EXPECT_EQ(flexOf(savedPanels(before)), expectedFlex(c.expected));
    }
}

TEST_F(PresenterTest, ADragCancelledBySomethingElseSavesWhatItReached)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    // 1560 px shared with equal weights gives 343.33 px to each of the first three columns and 530
    // to go-live.
    const Widths model = PresenterColumns::widthsFromFlex({25, 25, 25, 25}, 1560);
    const Widths reached = *PresenterColumns::resizeColumn(model, 1, 25);

    struct Case {
        const char* name;
        std::function<void(ResizeGrip*)> cancel;
    };
    // Both fields are children of the window but live on the stack. They are destroyed at the end
    // of the test body, which takes them off the window before it could delete them.
    QLineEdit field(window.get());
    field.setGeometry(0, 0, 10, 10);
    field.show();
    QLineEdit other(window.get());
    other.setGeometry(0, 20, 10, 10);
    other.show();
    const Case cases[] = {
        {"the window stops being active",
            [](ResizeGrip* grip) {
                // sendEvent delivers synchronously and takes no ownership, so an event on the
                // stack is enough.
                QEvent deactivate(QEvent::WindowDeactivate);
                QApplication::sendEvent(grip, &deactivate);
            }},
        {"the mouse grab is lost",
            [](ResizeGrip* grip) {
                QEvent ungrab(QEvent::UngrabMouse);
                QApplication::sendEvent(grip, &ungrab);
            }},
        {"the focus moves", [&other](ResizeGrip*) { other.setFocus(Qt::OtherFocusReason); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container.read(presenterLayoutProvider).resetToDefaults();
        passDebounce();
        // Focus has to start on another widget, because setFocus on a widget that already has it
        // changes nothing and would cancel no drag.
        field.setFocus(Qt::OtherFocusReason);
        const qsizetype before = puts().size();
        ResizeGrip* grip = canvas().rightGroup()->deckPreviewGrip();
        drag(grip, {25}, false);
        c.cancel(grip);
        EXPECT_FALSE(grip->isDragging());
        EXPECT_FALSE(canvas().dragWidths());
        // A release that comes after the cancel ends nothing more.
        QTest::mouseRelease(grip, Qt::LeftButton);
        passDebounce();
        advance(600);
        // One save in total: the cancel commits the 25 px reached, and the late release adds no
        // request. The assertion also guards the read of that request on the next line.
        ASSERT_EQ(puts().size(), before + 1);
        EXPECT_EQ(flexOf(savedPanels(before)), expectedFlex(reached));
    }
}

TEST_F(PresenterTest, ADragWhoseEveryStepWasRefusedSavesNothing)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    passDebounce();
    const qsizetype before = puts().size();
    // Equal weights leave the go-live column at its minimum: it cannot give anything.
    drag(canvas().outerGrip(), {20, 30});
    drag(canvas().rightGroup()->previewLiveGrip(), {5});
    // This step would cut the deck from 343.33 to 143.33 px. It is refused whole rather than
    // shortened to the nearest width allowed, which is why the layout state below still equals the
    // defaults.
    drag(canvas().rightGroup()->deckPreviewGrip(), {-200});
    EXPECT_FALSE(canvas().dragWidths());
    advance(1000);
    EXPECT_EQ(puts().size(), before);
    EXPECT_EQ(canvas().layoutState(), PresenterLayoutState {});
}

TEST_F(PresenterTest, HorizontalGripsDragWithinTheirRangeAndSaveTheirRatioOnce)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    struct Case {
        const char* name;
        std::function<ResizeGrip*()> grip;
        // Position in the saved "colSplit" array: 0 for the transcript column, 1 for the right
        // group.
        int index;
        int step;
        double expected;
    };
    // There is no reset between cases, so their order matters. The two cases of a grip end at
    // opposite limits, so the second has a change to save, and the last one leaves the right group
    // at 0.2 for the height check after the loop.
    const Case cases[] = {
        {"transcript over detections, far up",
            [this] { return canvas().transcriptColumn()->grip(); }, 0, -2000, 0.2},
        {"transcript over detections, far down",
            [this] { return canvas().transcriptColumn()->grip(); }, 0, 2000, 0.8},
        {"the row over the bottom tabs, far down",
            [this] { return canvas().rightGroup()->splitGrip(); }, 1, 2000, 0.8},
        {"the row over the bottom tabs, far up",
            [this] { return canvas().rightGroup()->splitGrip(); }, 1, -2000, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        passDebounce();
        const qsizetype before = puts().size();
        // Two steps of 1000 px go far past the window, so the ratio has to stop at 0.2 or 0.8.
        drag(c.grip(), {c.step / 2, c.step / 2}, false);
        advance(600);
        EXPECT_EQ(puts().size(), before);
        QTest::mouseRelease(c.grip(), Qt::LeftButton);
        passDebounce();
        advance(600);
        ASSERT_EQ(puts().size(), before + 1);
        EXPECT_DOUBLE_EQ(
            savedPanels(before).value("colSplit").toArray().at(c.index).toDouble(), c.expected);
    }
    // The console's 720 px minimum canvas: 1000 - 16 of padding leaves 984; 0.8 of 976.
    EXPECT_NEAR(canvas().rightGroup()->topHeight(), 0.2 * 976, 0.01);
}

TEST_F(PresenterTest, AStoredRatioBelowTheDragRangeStillDrawsBothParts100PixelsHigh)
{
    // Of the 696 px, 0.05 would give the transcript 34.8 px, and 0.95 would leave the same 34.8 px
    // to the bottom tabs. Both are raised to 100 px when drawn.
    ASSERT_TRUE(signIn(parseObject(
        R"({"panels": {"colFlex": [25, 25, 25, 25], "colSplit": [0.05, 0.95, 0.25, 0.25]}})")));
    openPage(1600, 720); // the least canvas: columns 704 px high, 696 px to share
    ASSERT_EQ(canvas().transcriptColumn()->height(), 704);
    EXPECT_EQ(canvas().transcriptColumn()->top()->height(), 100);
    EXPECT_EQ(canvas().rightGroup()->bottomTabs()->parentWidget()->height(), 100);
}

// Each grip's divider moves by the way the pointer went, or not at all where a column would
// fall below its minimum; an inner grip moves no other divider, the outer one moves the inner
// two with the right group's proportions.
TEST_F(PresenterTest, EachColumnGripMovesItsOwnDividerByTheWayDragged)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage(1640);
    const auto grips = [this] {
        return QList<ResizeGrip*> {canvas().outerGrip(), canvas().rightGroup()->deckPreviewGrip(),
            canvas().rightGroup()->previewLiveGrip()};
    };
    // The inner grips belong to the right group and the outer one to the canvas, so positions are
    // mapped to the canvas to be comparable.
    const auto dividers = [&] {
        QList<double> x;
        for (ResizeGrip* grip : grips())
            x.append(grip->mapTo(&canvas(), QPoint(0, 0)).x());
        return x;
    };
    struct Case {
        int grip;
        int step;
        int moved;
    };
    // 1600 px inside: 356.67 px for each of the first three columns, 530 for go-live.
    // The first column has 16.67 px above its 340 px minimum.
    const Case cases[]
        = {{0, -12, -12}, {0, +30, 0}, {1, +30, +30}, {1, -30, -30}, {2, -30, -30}, {2, +30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.grip) + " by " + std::to_string(c.step));
        container.read(presenterLayoutProvider).resetToDefaults();
        QApplication::processEvents();
        const QList<double> before = dividers();
        // The second step is the remainder, so both add up to the full move even for an odd
        // number.
        drag(grips()[c.grip], {c.step / 2, c.step - c.step / 2});
        QApplication::processEvents();
        const QList<double> after = dividers();
        // One pixel of tolerance, since widget positions are whole pixels and column widths are
        // not.
        EXPECT_NEAR(after[c.grip] - before[c.grip], c.moved, 1);
        for (int i = 0; i < 3; ++i) {
            if (i == c.grip)
                continue;
            // The inner dividers share the change of the right group's width, so they move at most
            // as far as the outer one, and stay put when its drag is refused.
            if (c.grip == 0)
                EXPECT_LE(std::abs(after[i] - before[i]), std::abs(c.moved) + 1) << i;
            else
                EXPECT_NEAR(after[i], before[i], 1) << i;
        }
    }
}
