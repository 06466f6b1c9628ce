/*
 * Opens a dialog from a child widget of a shown window and follows it until it is deleted: where
 * it lies, what it says, what dismisses it and how often it reports that. The fixture holds the
 * window, the count of closed signals and the helpers; dialogs are held by QPointer, which turns
 * null when they are destroyed.
 */
#include "core/ui/dismissible_dialog.h"
#include "ui_test_support.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

class DismissibleDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useTheme(false);
        window.resize(900, 600);
        window.show();
        QApplication::processEvents();
    }

    // Opens a dialog and counts how often it says it closed.
    QPointer<DismissibleDialog> openDialog()
    {
        // The child is passed rather than the window, so the test can tell that the dialog
        // attaches itself to the top-level window.
        QPointer<DismissibleDialog> dialog = DismissibleDialog::open(&child,
            {.title = QStringLiteral("Backup"),
                .message = QStringLiteral("Backups are not available in this version yet.")});
        QObject::connect(dialog, &DismissibleDialog::closed, [this] { ++closedCount; });
        QApplication::processEvents();
        return dialog;
    }
    static bool gone(const QPointer<DismissibleDialog>& dialog)
    {
        // Deletion may come later than the dismissal, so this runs the event loop for up to a
        // second until the pointer clears.
        return QTest::qWaitFor([&] { return dialog.isNull(); }, 1000);
    }

    QWidget window;
    // Declared after the window, so it is destroyed first and removes itself from its parent; the
    // other way round the window would try to delete a member.
    QWidget child {&window};
    int closedCount = 0;
};

} // namespace

TEST_F(DismissibleDialogTest, ADialogCoversTheWindowWithACentredCardThatSaysWhatThereIs)
{
    QPointer<DismissibleDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->geometry(), window.rect());
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Backup"));
    EXPECT_EQ(dialog->messageLabel()->text(),
        QStringLiteral("Backups are not available in this version yet."));
    const QRect card = dialog->card()->geometry();
    EXPECT_EQ(card.width(), 480);
    EXPECT_NEAR(card.center().x(), window.width() / 2, 1);
    EXPECT_NEAR(card.center().y(), window.height() / 2, 1);

    // A narrow window keeps its margins; a resized window keeps the dialog over all of it.
    window.resize(400, 700);
    QApplication::processEvents();
    EXPECT_EQ(dialog->geometry(), window.rect());
    // At 900 pixels the card had its full 480; 400 cannot hold that, so the width becomes the
    // window's less one margin per side.
    EXPECT_EQ(dialog->card()->width(), 400 - 2 * DismissibleDialog::kWindowMargin);
}

TEST_F(DismissibleDialogTest, AClickOutsideEscapeOrCloseDismissOnceAndAClickInsideDoesNot)
{
    const struct {
        const char* name;
        std::function<void(DismissibleDialog*)> act;
    } cases[] = {
        {"click outside", [](DismissibleDialog* d) { clickAt(d, QPoint(5, 5)); }},
        {"escape", [](DismissibleDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close button", [](DismissibleDialog* d) { clickAt(d->closeButton()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closedCount = 0;
        QPointer<DismissibleDialog> dialog = openDialog();
        clickAt(dialog, dialog->card()->geometry().center());
        EXPECT_EQ(closedCount, 0);
        EXPECT_TRUE(dialog->isVisible());

        c.act(dialog);
        EXPECT_EQ(closedCount, 1);
        // The dialog must still exist here, though already dismissed: a second dismissal has to be
        // ignored, not reported again.
        dialog->dismiss();
        EXPECT_EQ(closedCount, 1);
        EXPECT_TRUE(gone(dialog));
    }
    // With no widget to find a window from, the result is null instead of a dialog.
    EXPECT_EQ(DismissibleDialog::open(nullptr, {}), nullptr);
}
