#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/ui/app_notification.h"
#include "core/ui/elided_label.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/main/pages/main_shell.h"
#include "features/main/widgets/main_app_bar.h"
#include "features/main/widgets/nav_drawer.h"
#include "features/main/widgets/shell_icon_button.h"
#include "features/stage/services/capture_surface.h"
#include "features/studio/pages/studio_page.h"
#include "features/studio/widgets/generation_pane.h"
#include "platform/state/ref.h"
#include "shell_test_fixture.h"
#include "ui/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace {

QStringList labelsOf(const NavDrawer& drawer)
{
    QStringList labels;
    for (const DrawerItem* item : drawer.items())
        labels.append(item->label());
    return labels;
}

} // namespace

TEST_F(ShellTest, BarAndDrawerFromSixHundredPixelsAndNoneBelow)
{
    MainShell& shell = startSignedIn(600);
    EXPECT_TRUE(shell.appBar()->isVisible());
    EXPECT_EQ(shell.appBar()->titleLabel()->text(), QStringLiteral("Presenter"));
    QTest::mouseClick(shell.appBar()->menuButton(), Qt::LeftButton);
    EXPECT_TRUE(shell.drawerOverlay()->isOpen());
    advance(300);
    EXPECT_DOUBLE_EQ(shell.drawerOverlay()->position(), 1.0);
    EXPECT_EQ(shell.drawer()->geometry().left(), 0);

    app->resize(599, 1000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.isNarrow());
    EXPECT_FALSE(shell.appBar()->isVisible());
    EXPECT_FALSE(shell.drawerOverlay()->isOpen());
    shell.openDrawer();
    EXPECT_FALSE(shell.drawerOverlay()->isOpen());
    EXPECT_NE(shell.captureSurface(), nullptr) << "the surface stays at every width";

    app->resize(600, 1000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.appBar()->isVisible());
}

TEST_F(ShellTest, TheFollowDisplayHasNoBarDrawerOrSurfaceAtAnyWidth)
{
    MainShell& shell = startSignedIn();
    ASSERT_NE(shell.captureSurface(), nullptr);
    for (int width : {1600, 599}) {
        SCOPED_TRACE(width);
        app->resize(width, 1000);
        router().go(QStringLiteral("/follow/display"));
        EXPECT_FALSE(shell.appBar()->isVisible());
        EXPECT_EQ(shell.captureSurface(), nullptr);
        router().go(QStringLiteral("/studio"));
        EXPECT_NE(shell.captureSurface(), nullptr);
        EXPECT_EQ(shell.appBar()->isVisible(), width >= 600);
    }
}

TEST_F(ShellTest, FourDrawerEntriesOrFiveForAnAdministrator)
{
    MainShell& shell = startSignedIn();
    EXPECT_EQ(labelsOf(*shell.drawer()),
        QStringList({"Presenter", "Studio", "Follow Live Display", "Profile"}));
    EXPECT_TRUE(shell.drawer()->items()[0]->isSelected());

    User admin = *state().user;
    admin.isAdmin = true;
    auth().replaceUser(admin);
    EXPECT_EQ(labelsOf(*shell.drawer()),
        QStringList({"Presenter", "Studio", "Follow Live Display", "Profile", "Admin"}));

    // Choosing a branch closes the drawer and shows it; the current one goes back to its start.
    shell.openDrawer();
    QTest::mouseClick(shell.drawer()->items()[4], Qt::LeftButton);
    EXPECT_FALSE(shell.drawerOverlay()->isOpen());
    EXPECT_EQ(location(), QStringLiteral("/admin/people"));
    EXPECT_EQ(shell.appBar()->titleLabel()->text(), QStringLiteral("Admin"));
    router().go(QStringLiteral("/admin/events"));
    shell.openDrawer();
    QTest::mouseClick(shell.drawer()->items()[4], Qt::LeftButton);
    EXPECT_EQ(location(), QStringLiteral("/admin/people"));
    shell.openDrawer();
    QTest::mouseClick(shell.drawer()->items()[1], Qt::LeftButton);
    EXPECT_EQ(location(), QStringLiteral("/studio"));
    EXPECT_TRUE(shell.drawer()->items()[1]->isSelected());
}

TEST_F(ShellTest, TheDrawerShowsTheAccountAndTheRelease)
{
    MainShell& shell = startSignedIn();
    NavDrawer& drawer = *shell.drawer();
    EXPECT_EQ(drawer.emailLabel()->text(), state().user->email);
    EXPECT_EQ(drawer.avatar()->letter(), state().user->firstName.left(1).toUpper());

    struct Case {
        const char* firstName;
        const char* avatar;
        const char* letter;
        bool loadsImage;
    };
    const Case cases[] = {
        {"", "", "?", false},
        {"ada", "", "A", false},
        {"Ada", "https://example.org/a.png", "A", true},
        {"Ada", "file:///etc/passwd", "A", false},
        {"Ada", "/home/ada/me.png", "A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.avatar);
        User user = *state().user;
        user.firstName = QLatin1String(c.firstName);
        user.avatar = *c.avatar ? std::optional<QString>(QLatin1String(c.avatar)) : std::nullopt;
        auth().replaceUser(user);
        EXPECT_EQ(drawer.avatar()->letter(), QLatin1String(c.letter));
        EXPECT_EQ(!drawer.avatar()->imageAddress().isEmpty(), c.loadsImage);
    }

    EXPECT_EQ(
        NavDrawer::versionLine(QStringLiteral("2.3.1+57")), QStringLiteral("Orlinde · 2.3.1"));
    EXPECT_EQ(NavDrawer::versionLine(QStringLiteral("2.3.1")), QStringLiteral("Orlinde · 2.3.1"));
    EXPECT_EQ(NavDrawer::versionLine(QString()), QStringLiteral("Orlinde"));
}

TEST_F(ShellTest, ResetSetsTheTextScaleBackAndSaysRefreshedWithTheServiceStopped)
{
    MainShell& shell = startSignedIn();
    FontScale& scale = container.read(fontScaleProvider);
    shell.appBar()->largerTextButton()->clicked();
    shell.appBar()->largerTextButton()->clicked();
    EXPECT_NEAR(scale.state(), 1.2, 1e-9);
    shell.appBar()->smallerTextButton()->clicked();
    EXPECT_NEAR(scale.state(), 1.1, 1e-9);

    stopService();
    QTest::mouseClick(shell.appBar()->resetButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(scale.state(), 1.0);
    const auto shownToasts = toasts(app.get());
    ASSERT_EQ(shownToasts.size(), 1);
    EXPECT_EQ(shownToasts[0]->content().title, QStringLiteral("Refreshed"));
    EXPECT_EQ(shownToasts[0]->durationMs(), 1500);
    // The refresh fails against the stopped service; the user stays signed in.
    ASSERT_TRUE(waitFor([this] { return reportCodes.contains(QStringLiteral("auth-009")); }));
    EXPECT_EQ(state().status, AuthStatus::authenticated);
}

TEST_F(ShellTest, TheThemeButtonFlipsItsIconAndTooltipAndTheWindowCrossFades)
{
    MainShell& shell = startSignedIn();
    ShellIconButton* theme = shell.appBar()->themeButton();
    ASSERT_EQ(container.read(themeModeNotifierProvider).state(), ThemeMode::dark);
    EXPECT_EQ(theme->assetPath(), QLatin1String(MainAppBar::kSunAsset));
    EXPECT_EQ(theme->tooltip(), QStringLiteral("Light mode"));

    QTest::mouseClick(theme, Qt::LeftButton);
    EXPECT_EQ(container.read(themeModeNotifierProvider).state(), ThemeMode::light);
    EXPECT_EQ(theme->assetPath(), QLatin1String(MainAppBar::kMoonAsset));
    EXPECT_EQ(theme->tooltip(), QStringLiteral("Dark mode"));
    QPointer<ThemeFade> fade = app->themeFade();
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
    advance(100);
    ASSERT_TRUE(fade);
    EXPECT_GT(fade->opacity(), 0.0);
    EXPECT_LT(fade->opacity(), 1.0);
    // 200 ms, and the frames in which the animation driver starts and stops.
    advance(140);
    ASSERT_TRUE(!fade || fade->opacity() == 0.0) << fade->opacity();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(fade) << "the old look is gone after 200 ms";
}

// The theme button on the Studio page, clicked where an operator clicked it in a 1920 × 1080
// window: the page makes its panes anew in the new colours once Qt has restyled every widget,
// never while Qt is still going through a list that holds the old ones.
TEST_F(ShellTest, TheThemeButtonOnTheStudioPageRebuildsItsPanesAfterTheRestyle)
{
    MainShell& shell = startSignedIn(1920);
    app->resize(1920, 1080);
    router().go(QStringLiteral("/studio"));
    QApplication::processEvents();
    auto* studio = app->findChild<StudioPage*>();
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(studio->isVisible());
    const QPoint where(1877, 43);
    QWidget* target = app->childAt(where);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target, shell.appBar()->themeButton());
    for (int click = 0; click < 4; ++click) {
        SCOPED_TRACE(click);
        const bool wasDark = studio->isDark();
        const QPointer<GenerationPane> before = studio->generationPane();
        QTest::mouseClick(
            target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(app.get(), where));
        EXPECT_TRUE(before) << "the panes outlive the restyle";
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_NE(studio->isDark(), wasDark);
        EXPECT_FALSE(before) << "and are made anew after it";
        EXPECT_TRUE(studio->generationPane()->isVisible());
        advance(300);
    }
}

namespace {
QStringList& invalidated()
{
    static QStringList names;
    return names;
}
ValueProvider<int>::Recipe recordingInvalidation(const char* name)
{
    return [name](Ref& ref) {
        ref.onDispose([name] { invalidated().append(QLatin1String(name)); });
        return 1;
    };
}
const ValueProvider<int> firstHolder {"firstHolder", recordingInvalidation("first")};
const ValueProvider<int> secondHolder {"secondHolder", recordingInvalidation("second")};
} // namespace

TEST_F(ShellTest, SignOutReachesTheLoginPageAfterTheUserBoundHoldersInOrder)
{
    invalidated().clear();
    container.overrideWith(userBoundHoldersProvider, [](Ref&) {
        return std::vector<UserBoundHolder> {userBound(secondHolder), userBound(firstHolder)};
    });
    MainShell& shell = startSignedIn();
    container.read(firstHolder);
    container.read(secondHolder);
    QStringList locationsSeen;
    QObject::connect(&router(), &AppRouter::locationChanged,
        [&] { locationsSeen.append(location() + QLatin1Char(':') + invalidated().join(',')); });

    shell.openDrawer();
    QTest::mouseClick(shell.drawer()->signOutItem(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return location() == QLatin1String("/login"); }));
    EXPECT_EQ(invalidated(), QStringList({"second", "first"}));
    EXPECT_EQ(locationsSeen, QStringList {"/login:second,first"});
    EXPECT_EQ(app->shell(), nullptr);
    EXPECT_EQ(state().status, AuthStatus::unauthenticated);
}
