/*
 * Tests the text input with its ghost completion, and the tooltip wrapper. The input tests share a
 * page that joins a controller, the input and a second field, and records what the callbacks
 * report. Text set on the controller is checked in the line edit, and typed text is checked on its
 * way back to the controller and callbacks. The tooltip tests either show the card directly or
 * send hover events and move a fake clock past the delay.
 */
#include "core/style/app_colors.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_editing_controller.h"
#include "support/fake_clock_provider.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The page owns both fields as child widgets. The callbacks capture this, so the object must stay
// where it was built for as long as the input can call them.
struct InputPage {
    QWidget page;
    GhostTextEditingController controller;
    OrlindeInput* input = nullptr;
    QLineEdit* other = nullptr;
    QStringList changes;
    QStringList submitted;

    // Without a node the input makes its own.
    explicit InputPage(FocusNode* node = nullptr)
    {
        auto* column = new QVBoxLayout(&page);
        input = new OrlindeInput(
            {.hintText = QStringLiteral("Search"),
                .controller = &controller,
                .focusNode = node,
                .textInputAction = TextInputAction::search,
                .prefixIconAsset = QStringLiteral("assets/images/icons/mingcute--search-line.svg"),
                .onChanged = [this](const QString& t) { changes << t; },
                .onSubmitted = [this](const QString& t) { submitted << t; }},
            &page);
        other = new QLineEdit(&page);
        column->addWidget(input);
        column->addWidget(other);
        page.resize(320, 160);
        page.show();
        // Qt gives a widget keyboard focus only while its window is active, so the focus checks
        // depend on this and on the event pass after it.
        QApplication::setActiveWindow(&page);
        QApplication::processEvents();
    }
};

} // namespace

TEST(GhostTextEditingController, NotifiesOnlyOnRealChanges)
{
    GhostTextEditingController controller(QStringLiteral("Ge"));
    QSignalSpy spy(&controller, &TextEditingController::changed);
    controller.setGhostText(QStringLiteral("nesis"));
    EXPECT_EQ(spy.count(), 1);
    controller.setGhostText(QStringLiteral("nesis"));
    EXPECT_EQ(spy.count(), 1);
    // Setting the text it already holds is no change, so the count stays at 1.
    controller.setText(QStringLiteral("Ge"));
    EXPECT_EQ(spy.count(), 1);

    controller.clear();
    // Text and ghost are both emptied, yet only one signal goes out: the count moves from 1 to 2,
    // not 3.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(controller.text().isEmpty());
    EXPECT_TRUE(controller.ghostText().isEmpty());

    // With the text already empty, clearing a ghost still tells the field once.
    controller.setGhostText(QStringLiteral("x"));
    // Drops the signal sent for the new ghost, so that the next count covers clear() alone.
    spy.clear();
    controller.clear();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(GhostTextEditingController::ghostColor(AppColors::slate800),
        AppColors::withAlpha(AppColors::slate800, 0.35));
}

TEST(OrlindeInput, ShowsAndClearsTheGhostAfterTheWholeText)
{
    useTheme(false);
    InputPage p;
    GhostLineEdit* edit = p.input->lineEdit();
    p.controller.setText(QStringLiteral("Ge"));
    p.controller.setGhostText(QStringLiteral("nesis"));
    EXPECT_EQ(edit->text(), QStringLiteral("Ge"));
    EXPECT_EQ(edit->ghostText(), QStringLiteral("nesis"));
    const QRectF atEnd = edit->ghostRect();
    EXPECT_GT(atEnd.left(), 0);

    // The caret moves to the start; the ghost stays after the last typed letter.
    edit->setCursorPosition(0);
    // The caret move in the field has reached the controller too.
    EXPECT_EQ(p.controller.selectionStart(), 0);
    EXPECT_NEAR(edit->ghostRect().left(), atEnd.left(), 1.0);

    // The ghost is drawn: its colour shows right of the text, the text colour at 0.35.
    const QImage picture = edit->grab().toImage();
    // The rectangle is rounded outwards to whole pixels and clipped to the picture, because
    // reading a pixel outside it is invalid.
    const QRect ghostArea = atEnd.toAlignedRect().intersected(picture.rect());
    // Each pixel with a grey value under 235 adds one. The pale field background stays above that,
    // so the count stands for drawn letters.
    int ghostPixels = 0;
    for (int y = ghostArea.top(); y <= ghostArea.bottom(); ++y)
        for (int x = ghostArea.left(); x <= ghostArea.right(); ++x)
            ghostPixels += qGray(picture.pixel(x, y)) < 235;
    EXPECT_GT(ghostPixels, 10);

    p.controller.clear();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(edit->ghostText().isEmpty());
    EXPECT_TRUE(edit->ghostRect().isNull());
}

TEST(OrlindeInput, TypingReportsThroughControllerAndCallbacks)
{
    useTheme(false);
    InputPage p;
    p.input->lineEdit()->setFocus();
    QTest::keyClicks(p.input->lineEdit(), QStringLiteral("Joh"));
    EXPECT_EQ(p.controller.text(), QStringLiteral("Joh"));
    // Keys are sent one at a time, and each reports the whole text so far, not just the new
    // letter.
    EXPECT_EQ(p.changes,
        (QStringList {QStringLiteral("J"), QStringLiteral("Jo"), QStringLiteral("Joh")}));
    // The ghost is set before Return, so if it leaked into the report the result would be "John".
    p.controller.setGhostText(QStringLiteral("n"));
    QTest::keyClick(p.input->lineEdit(), Qt::Key_Return);
    // The ghost is never part of what is reported.
    EXPECT_EQ(p.submitted, QStringList {QStringLiteral("Joh")});
}

TEST(OrlindeInput, FocusChangesNeitherOutlineColourNorWidth)
{
    for (bool dark : {false, true}) {
        useTheme(dark);
        InputPage p;
        // Starts with the focus in the other field, so that the first picture surely shows the
        // input unfocused.
        p.other->setFocus();
        QApplication::processEvents();
        const QRgb colorBefore = p.input->outlineColor();
        const QImage before = p.input->grab().toImage();
        p.input->focusNode()->requestFocus();
        QApplication::processEvents();
        // Without this stop, a failed focus change would compare two unfocused pictures and pass.
        ASSERT_TRUE(p.input->lineEdit()->hasFocus());
        EXPECT_TRUE(p.input->focusNode()->hasFocus());
        EXPECT_EQ(p.input->outlineColor(), colorBefore);
        EXPECT_EQ(colorBefore, dark ? AppColors::slate600 : AppColors::slate300);
        // Only the outermost pixel row and column are sampled, away from the corners. The caret
        // inside the field therefore can't upset the comparison.
        const QImage after = p.input->grab().toImage();
        // The frame row by row along the top and left edges is unchanged.
        for (int x = 20; x < before.width() - 20; x += 7)
            EXPECT_EQ(before.pixel(x, 0), after.pixel(x, 0)) << x;
        for (int y = 14; y < before.height() - 14; y += 3)
            EXPECT_EQ(before.pixel(0, y), after.pixel(0, y)) << y;
    }
    // Puts the light theme back for the tests that follow.
    useTheme(false);
}

TEST(OrlindeInput, OwnFocusNodeLivesUntilTheCallerGivesOne)
{
    useTheme(false);
    InputPage p;
    // The guarded pointer turns null when the node is deleted, which is how the test sees the
    // input drop its own node.
    QPointer<FocusNode> own = p.input->focusNode();
    ASSERT_TRUE(own);
    EXPECT_EQ(p.input->focusNode(), own.data());
    p.controller.setText(QStringLiteral("Ps"));
    EXPECT_EQ(p.input->focusNode(), own.data());

    // Declared after the page, this node is destroyed before it. The input is detached from it at
    // the end, so it isn't left holding a dead node.
    FocusNode callers;
    p.input->setFocusNode(&callers);
    EXPECT_TRUE(own.isNull());
    EXPECT_EQ(p.input->focusNode(), &callers);
    callers.requestFocus();
    QApplication::processEvents();
    EXPECT_TRUE(p.input->lineEdit()->hasFocus());
    EXPECT_TRUE(callers.hasFocus());

    // Taking the caller's node away again makes a fresh own node; the caller's survives.
    p.input->setFocusNode(nullptr);
    EXPECT_NE(p.input->focusNode(), &callers);
    EXPECT_NE(p.input->focusNode(), nullptr);
}

TEST(OrlindeTooltip, WrapsLongMessagesAtTheMaximumWidth)
{
    useTheme(false);
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* shortTip
        = new OrlindeTooltip(QStringLiteral("Copy"), new QLabel(QStringLiteral("a")), 320, &page);
    const QString longMessage = QStringLiteral(
        "Detected verses are staged in the preview; press Enter to show the staged verse on every "
        "output screen at once.");
    auto* longTip = new OrlindeTooltip(longMessage, new QLabel(QStringLiteral("b")), 320, &page);
    column->addWidget(shortTip);
    column->addWidget(longTip);
    page.resize(400, 200);
    page.show();
    QApplication::processEvents();

    EXPECT_EQ(longTip->tooltip()->waitMs(), 400);
    // Skips the 400 ms wait, so no clock is needed here.
    longTip->tooltip()->showNow();
    ASSERT_NE(longTip->tooltip()->popup(), nullptr);
    QLabel* longLabel = longTip->tooltip()->popup()->label();
    EXPECT_EQ(longLabel->width(), 320);
    // More than two line heights means the message really wrapped, rather than being cut off at
    // 320.
    EXPECT_GT(longLabel->height(), 2 * QFontMetrics(longLabel->font()).height());
    EXPECT_EQ(longLabel->font().family(), QStringLiteral("Inter"));

    shortTip->tooltip()->showNow();
    QLabel* shortLabel = shortTip->tooltip()->popup()->label();
    // The 320 is a limit and not a fixed width: a short message gets a narrow card.
    EXPECT_LT(shortLabel->width(), 100);

    // Below the target while there is room.
    const QRect card
        = longTip->tooltip()->popup()->cardRect().translated(longTip->tooltip()->popup()->pos());
    // Both sides are in screen coordinates. The 1 px allowance lets the card touch the target:
    // with the target's lower edge at 100, a card top of 100 passes and 99 fails.
    EXPECT_GT(card.top(), longTip->mapToGlobal(QPoint(0, longTip->height())).y() - 1);

    // A press hides it.
    QTest::mousePress(longTip, Qt::LeftButton);
    EXPECT_EQ(longTip->tooltip()->popup(), nullptr);
}

// A long rule takes a while to read: the card stays for as long as the pointer rests on its
// widget and goes the moment it leaves.
TEST(OrlindeTooltip, StaysWhileThePointerRestsOnItsWidget)
{
    useTheme(false);
    // Declared before the page, so the clock outlives the tooltip that runs on it.
    GlobalFakeClock time;
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    const QString rule = QStringList(60, QStringLiteral("word")).join(QLatin1Char(' '));
    auto* tip = new OrlindeTooltip(rule, new QLabel(QStringLiteral("Auto")), 320, &page);
    column->addWidget(tip);
    page.resize(400, 200);
    page.show();
    QApplication::processEvents();

    // The events are sent straight to the wrapper, so the result doesn't depend on where the real
    // pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tip, &enter);
    time.clock.advance(400);
    ASSERT_NE(tip->tooltip()->popup(), nullptr);
    // Ten minutes pass, far longer than any reading time for the 60 words.
    time.clock.advance(10 * 60 * 1000);
    EXPECT_NE(tip->tooltip()->popup(), nullptr) << "still there while the pointer rests";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tip, &leave);
    EXPECT_EQ(tip->tooltip()->popup(), nullptr);
}
