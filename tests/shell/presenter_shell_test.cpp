#include "features/main/pages/main_shell.h"
#include "features/main/widgets/main_app_bar.h"
#include "features/main/widgets/shell_icon_button.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/pages/presenter_page.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/narrow_fallback.h"
#include "shell_test_fixture.h"

#include <QPushButton>

TEST_F(ShellTest, ThePresenterShowsTheFallbackBelow600PixelsAndTheConsoleFrom600)
{
    MainShell& shell = startSignedIn(599);
    auto* page = qobject_cast<PresenterPage*>(shell.currentPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->fallback());
    EXPECT_FALSE(page->console());

    app->resize(600, 1000);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->console());
    EXPECT_FALSE(page->fallback());
    // The canvas keeps its least size and the page scrolls instead.
    EXPECT_GE(page->console()->canvas()->width(), 1280);

    app->resize(599, 1000);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->fallback());
    QTest::mouseClick(page->fallback()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return location() == QStringLiteral("/login"); }));
    EXPECT_FALSE(state().isAuthenticated());
}

TEST_F(ShellTest, TheResetButtonPutsTheColumnsBackAndSavesThem)
{
    MainShell& shell = startSignedIn();
    PresenterLayout& layout = container.read(presenterLayoutProvider);
    layout.setColFlex({3, 2, 2, 5});
    ASSERT_EQ(layout.state().colFlex, (std::array<int, 4> {3, 2, 2, 5}));
    QTest::mouseClick(shell.appBar()->resetButton(), Qt::LeftButton);
    EXPECT_EQ(container.read(presenterLayoutProvider).state(), PresenterLayoutState {});
}
