/*
 * Drives the verse list with mouse, key and resize events and checks what follows in the verses
 * controller's preview, live and selected verse, and in the geometry of the rows. Each test starts
 * with John 3 loaded and the list focused. The helpers turn a verse number into a model row, send
 * the event, and let the event loop run before state is read. Verses are compared as first and
 * last pairs, so one check serves single verses and ranges alike.
 */
#include "context_tab_fixture.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/presenter/models/context_panel_widths.h"
#include "features/presenter/models/verse_list_model.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/context_reader_column.h"
#include "features/presenter/widgets/context_search_column.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <cmath>
#include <gtest/gtest.h>

class ContextReaderTest : public ContextTabTest {
protected:
    // The panel has to be open first, since list() reaches the view through it, and focus comes
    // last so that neither opening nor loading can take it away again.
    void SetUp() override
    {
        openPanel(1200, 500);
        load("John", 3);
        list().setFocus();
        settle();
    }
    // Gives a point 4 pixels inside the row's top left corner, in viewport coordinates. The
    // rectangle depends on the current scroll position, so callers scroll to the verse before
    // asking for it.
    QPoint rowPoint(int verse)
    {
        const QRect r
            = list().visualRect(list().verseModel()->index(list().verseModel()->rowOf(verse)));
        return QPoint(r.left() + 4, r.top() + 4);
    }
    void click(int verse, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        list().scrollTo(list().verseModel()->index(list().verseModel()->rowOf(verse)));
        // The event goes to the viewport and not to the list itself, because that is where a Qt
        // item view receives the mouse.
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, rowPoint(verse));
        settle();
    }
    void doubleClick(int verse)
    {
        list().scrollTo(list().verseModel()->index(list().verseModel()->rowOf(verse)));
        QTest::mouseDClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(verse));
        settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&list(), k, modifiers);
        settle();
    }
    // A single verse has no verseEnd and is given as its own end, so verse 5 alone reads (5, 5).
    // With nothing in preview the pair is (-1, -1), which no real verse can equal.
    std::pair<int, int> previewRange()
    {
        const auto& p = verses().previewVerse();
        return p ? std::pair {p->verse, p->verseEnd.value_or(p->verse)} : std::pair {-1, -1};
    }
    std::pair<int, int> liveRange()
    {
        const auto& l = verses().liveVerse();
        return l ? std::pair {l->verse, l->verseEnd.value_or(l->verse)} : std::pair {-1, -1};
    }
};

TEST_F(ContextReaderTest, TapsStageInPreviewAndDoubleTapsGoLive)
{
    EXPECT_EQ(panel->readerColumn()->title(), "John 3 (KJV)");
    // A plain tap stages the verse, moves the shift anchor to it and adds its number to the title.
    click(5);
    EXPECT_EQ(previewRange(), std::pair(5, 5));
    EXPECT_EQ(list().shiftAnchor(), 5);
    EXPECT_TRUE(list().hasFocus());
    EXPECT_EQ(panel->readerColumn()->title(), "John 3:5 (KJV)");

    // Shift+tap stages a range from the anchor, at most three verses, preview only.
    click(9, Qt::ShiftModifier);
    // From anchor 5 a tap on 9 would span five verses, so the end is cut to 7. The anchor stays on
    // 5, ready for another Shift+tap.
    EXPECT_EQ(previewRange(), std::pair(5, 7));
    EXPECT_EQ(liveRange(), std::pair(-1, -1));
    EXPECT_EQ(list().shiftAnchor(), 5);

    verses().sendRangeToPreview(3, 5);
    verses().sendRangeToLive(3, 5);
    settle();
    // Each verse of the live range is highlighted, but only its first row, verse 3, carries the
    // action buttons.
    for (int v : {3, 4, 5}) {
        const QModelIndex i = list().verseModel()->index(list().verseModel()->rowOf(v));
        EXPECT_TRUE(i.data(VerseListModel::highlightedRole).toBool()) << v;
        EXPECT_EQ(i.data(VerseListModel::actionsRole).toBool(), v == 3) << v;
    }
    ASSERT_NE(list().actionsWidget(), nullptr);
    EXPECT_TRUE(list().actionsWidget()->isVisible());

    // A double tap on the range's first row keeps 3 to 5 together, while one on verse 4 inside it
    // replaces the range with that verse alone, in preview as well as live.
    doubleClick(3);
    EXPECT_EQ(liveRange(), std::pair(3, 5));
    doubleClick(4);
    EXPECT_EQ(liveRange(), std::pair(4, 4));
    EXPECT_EQ(previewRange(), std::pair(4, 4));

    // A live verse in another chapter marks nothing here, and a double tap stages its row.
    load("Romans", 8);
    // The number is taken in the loaded chapter, so this puts Romans 8:2 live. John 3 has a verse
    // 2 as well, which must not be marked once that chapter is back.
    verses().sendToLive(2);
    load("John", 3);
    EXPECT_EQ(list().verseModel()->actionsRow(), -1);
    EXPECT_EQ(list().actionsWidget(), nullptr);
    doubleClick(3);
    EXPECT_EQ(liveRange(), std::pair(3, 3));
}

TEST_F(ContextReaderTest, ArrowsStepTheLiveVerseAndShiftArrowsGrowARangeToThree)
{
    // Preview, live and selection all start on verse 5, so the arrows have one clear starting
    // point.
    verses().sendToPreview(5);
    verses().sendToLive(5);
    verses().scrollToVerse(5);
    settle();
    // A plain arrow puts the neighbouring verse live at once, not just in preview, and takes the
    // anchor along.
    key(Qt::Key_Down);
    EXPECT_EQ(liveRange(), std::pair(6, 6));
    EXPECT_EQ(list().shiftAnchor(), 6);
    key(Qt::Key_Up);
    EXPECT_EQ(liveRange(), std::pair(5, 5));

    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(liveRange(), std::pair(5, 6));
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(liveRange(), std::pair(5, 7));
    EXPECT_EQ(previewRange(), std::pair(5, 7));
    // The range is already at its three verses, so a further press sends nothing new. The
    // selection still moves on to 8, which lets it run ahead of the range that is live.
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(liveRange(), std::pair(5, 7));
    EXPECT_EQ(versesState().selectedVerse, 8);

    // At the chapter's first verse Shift+Up sends nothing.
    verses().sendToPreview(1);
    verses().sendToLive(1);
    verses().scrollToVerse(1);
    // The tap puts the anchor on verse 1, in place of the one the presses above left behind.
    click(1);
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(liveRange(), std::pair(1, 1));
    EXPECT_EQ(versesState().selectedVerse, 1);

    // Enter promotes the preview; the keys never reach anyone else.
    click(10);
    // The tap on 10 only staged it; Return is what sends it live, and the result is polled for
    // since it may need more turns of the loop.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return liveRange() == std::pair(10, 10); }));

    // The events are built by hand because keyClick does not hand back the accepted flag. Qt
    // offers an ignored key press to the parents in turn, so a flag that is still false means that
    // no widget up to the window took the letter.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&list(), &letter);
    EXPECT_FALSE(letter.isAccepted());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&list(), &down);
    EXPECT_TRUE(down.isAccepted());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&list(), &release);
    EXPECT_FALSE(release.isAccepted());
}

TEST_F(ContextReaderTest, TabGoesToTheSearchFieldAndThePillKeepsTheListFocus)
{
    key(Qt::Key_Tab);
    EXPECT_TRUE(field().hasFocus());
    list().setFocus();
    settle();
    QWidget* lower = panel->readerColumn()->alignPill()->segments().at(2);
    // A click on the pill must change the alignment without taking focus from the list, or the
    // arrow keys would stop stepping verses.
    QTest::mouseClick(lower, Qt::LeftButton);
    settle();
    EXPECT_EQ(container.read(displaySettingsNotifierProvider).state().verse.verticalAlign,
        VerseVerticalAlign::bottom);
    EXPECT_TRUE(list().hasFocus());
    verses().sendToLive(2);
    key(Qt::Key_Down);
    EXPECT_EQ(liveRange(), std::pair(3, 3));
}

TEST_F(ContextReaderTest, TheSelectedVerseScrollsToNearTheTopAndStaysInViewOnResize)
{
    QScrollBar* bar = list().verticalScrollBar();
    // The rest of the test means nothing unless the chapter is taller than the viewport.
    ASSERT_GT(bar->maximum(), 0);
    verses().scrollToVerse(30);
    settle();
    // The scroll is animated, so time has to pass before the row's position is read.
    advance(300);
    settle();
    // The row's top edge in viewport coordinates: 0 is the upper edge, and a negative value lies
    // above it.
    const auto top = [&](int verse) {
        return list()
            .visualRect(list().verseModel()->index(list().verseModel()->rowOf(verse)))
            .top();
    };
    const int viewport = list().viewport()->height();
    // The verse should rest 6% below the top, so 24 pixels down in a viewport of 400. Near the
    // chapter's end the bar may reach its maximum first; the row cannot rise that far then and
    // need only begin above the lower edge.
    if (bar->value() < bar->maximum())
        EXPECT_NEAR(top(30), 0.06 * viewport, 2);
    else
        EXPECT_LT(top(30), viewport);

    // A verse fully in view causes no scroll.
    const int before = bar->value();
    // The verse under the middle of the viewport serves as the one already in view.
    const int visible
        = list().verseModel()->verses().at(list().indexAt(QPoint(5, viewport / 2)).row()).verse;
    verses().scrollToVerse(visible);
    settle();
    advance(300);
    EXPECT_EQ(bar->value(), before);

    // Back to the top, then a resize jumps (no animation) to keep the selection in view.
    verses().scrollToVerse(1);
    settle();
    advance(300);
    // Moving the bar by hand leaves the selection on verse 1, now out of sight, so the resize has
    // something to bring back.
    bar->setValue(bar->maximum());
    settle();
    window->resize(1200, 420);
    settle();
    EXPECT_EQ(bar->value(), 0);
    // Nothing lies above verse 1, so it sits at the very top instead of 6% down.
    EXPECT_EQ(top(1), 0);
    EXPECT_FALSE(list().scrollAnimation()->state() == QAbstractAnimation::Running);
}

// Narrowing the window re-wraps every verse: each row is measured again at the new width at
// once, so no verse runs into the next one, and the reader keeps a readable width while the
// empty detections and search columns give way.
TEST_F(ContextReaderTest, RowsAreMeasuredAgainOnEveryWidthAndTheReaderKeepsAReadableShare)
{
    container.read(highConfWidthProvider).set(250);
    container.read(contextSearchWidthProvider).set(250);
    settle();
    // The widths shrink and grow in turn, so a row height kept from an earlier width would show up
    // in either direction.
    for (const int width : {1200, 760, 1500, 640}) {
        SCOPED_TRACE(width);
        window->resize(width, 500);
        settle();
        const ContextPanelWidths& w = panel->widths();
        // A readable width, or all the room the empty columns could give.
        EXPECT_TRUE(w.reader >= ContextPanelWidths::kReadableReader
            || (w.highConf <= ContextPanelWidths::kYieldTo + 1e-9
                && w.search <= ContextPanelWidths::kYieldTo + 1e-9))
            << w.reader << " beside " << w.highConf << " and " << w.search;
        EXPECT_GE(w.reader, std::max(w.highConf, w.search));
        // Widths are shared out as fractions while a widget takes whole pixels, so 412.5 becomes
        // 413.
        EXPECT_EQ(panel->readerColumn()->width(), int(std::round(w.reader)));
        const double scale = TextScale::scaleFor(&list());
        VerseListModel* model = list().verseModel();
        QRect previous;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            const QRect rect = list().visualRect(index);
            QPointF topLeft;
            // The delegate lays the verse out for this row's rectangle and reports through topLeft
            // where the text begins, which gives the text's lower edge in the same coordinates as
            // the row.
            const TappableVerseText text
                = list().verseDelegate()->layoutText(index, rect, scale, &topLeft);
            // QRect::bottom() is one less than top plus height: a row at 0 with height 40 reports
            // 39. Adding 1.0 gives the true lower edge.
            EXPECT_LE(topLeft.y() + text.height(), rect.bottom() + 1.0) << "verse " << row + 1;
            if (row > 0) {
                EXPECT_LE(previous.bottom(), rect.top()) << "verse " << row + 1;
            }
            previous = rect;
        }
    }
}
