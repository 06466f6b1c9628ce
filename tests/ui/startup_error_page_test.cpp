/*
 * Checks that showStartupError clears a content area which already has a layout and a child, and
 * puts a single error page there. No events are processed between the call and the checks, so the
 * old widgets must be gone by the time it returns.
 */
#include "core/ui/startup_error_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

TEST(StartupErrorPage, ReplacesWhatAFailedStartLeftWithTheMessage)
{
    QWidget contentArea;
    // What a start-up that failed half-way leaves behind.
    auto* layout = new QVBoxLayout(&contentArea);
    layout->addWidget(new QLabel("half-built page", &contentArea));

    // The tag and the %1 would be lost or changed if the message were shown as rich text or used
    // as a format string.
    const QString message = "no such table: settings <b>%1</b>";
    showStartupError(&contentArea, message);

    const QList<QWidget*> children = contentArea.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0]->objectName(), "startupErrorPage");
    // The search is recursive, so a surviving "half-built page" label would make the count three.
    EXPECT_EQ(contentArea.findChildren<QLabel*>().size(), 2);
    auto* shown = contentArea.findChild<QLabel*>("startupErrorMessage");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), message);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    ASSERT_NE(contentArea.layout(), nullptr);
    // indexOf gives -1 for a widget the layout does not manage, so this proves that the page is
    // laid out and not merely a child.
    EXPECT_EQ(contentArea.layout()->indexOf(children[0]), 0);
}
