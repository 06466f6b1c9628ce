#include "core/style/app_colors.h"
#include "features/presenter/widgets/idle_warning_dialog.h"
#include "support/fake_clock.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class IdleDialogTest : public ::testing::Test {
protected:
    IdleDialogTest()
    {
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        dialog = IdleWarningDialog::open(
            &window, clock, {.onContinue = [this] { ++continues; }, .onStop = [this] { ++stops; }});
    }

    FakeClock clock;
    QWidget window;
    QPointer<IdleWarningDialog> dialog;
    int continues = 0;
    int stops = 0;
};

} // namespace

TEST(IdleDialogFormat, MinutesAndSecondsInTwoDigitsEach)
{
    EXPECT_EQ(IdleWarningDialog::formatTime(120), "02:00");
    EXPECT_EQ(IdleWarningDialog::formatTime(75), "01:15");
    EXPECT_EQ(IdleWarningDialog::formatTime(5), "00:05");
    EXPECT_EQ(IdleWarningDialog::formatTime(0), "00:00");
}

TEST_F(IdleDialogTest, CountsDownTurningRedAtThirtyAndStopsOnceAtTheEnd)
{
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->countdownLabel()->text(), "02:00");
    EXPECT_EQ(dialog->countdownColor(), AppColors::sky);
    clock.advance(89'000);
    EXPECT_EQ(dialog->countdownLabel()->text(), "00:31");
    EXPECT_EQ(dialog->countdownColor(), AppColors::sky);
    clock.advance(1'000);
    EXPECT_EQ(dialog->countdownLabel()->text(), "00:30");
    EXPECT_EQ(dialog->countdownColor(), AppColors::red);
    clock.advance(29'000);
    EXPECT_EQ(dialog->countdownLabel()->text(), "00:01");
    EXPECT_EQ(stops, 0);
    clock.advance(1'000);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(dialog->isClosed());
    clock.advance(10'000);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(continues, 0);
}

TEST_F(IdleDialogTest, EscapeAndClicksOutsideLeaveItOpen)
{
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isClosed());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(IdleDialogTest, ContinueOrStopEndsTheCountdownWithOneCall)
{
    clock.advance(119'000);
    QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
    EXPECT_EQ(continues, 1);
    clock.advance(5'000);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(IdleDialogTest, StopAtOneMinuteStopsOnceAndNothingFollows)
{
    clock.advance(60'000);
    QTest::mouseClick(dialog->stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    clock.advance(120'000);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(continues, 0);
}
