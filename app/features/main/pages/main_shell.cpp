/*
 * Frames the branch pages with an app bar, a drawer and application-wide keys, and follows the
 * router rather than holding a location of its own. A choice in the drawer goes through goToIndex
 * to the router; showLocation then puts the matching page on the stack and calls relayout. That
 * one method derives the bar, title, drawer entries and capture surface from the router, the
 * window width and the signed-in user, so it can be run again after a resize, a show or a change
 * of user. Once retire has run, showLocation and relayout do nothing.
 */
#include "main_shell.h"

#include "core/async/async.h"
#include "core/config/app_router.h"
#include "core/providers/font_scale.h"
#include "core/style/app_theme.h"
#include "core/style/breakpoints.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/page_registry.h"
#include "features/auth/providers/auth_providers.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/follow/providers/user_prefs_publisher.h"
#include "features/main/widgets/global_shortcuts.h"
#include "features/main/widgets/main_app_bar.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/settings/widgets/show_settings.h"
#include "features/stage/services/capture_surface.h"

#include <QApplication>
#include <QEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr auto kPresenterIcon = "assets/images/icons/mingcute--play-circle-fill.svg";
constexpr auto kStudioIcon = "assets/images/icons/mingcute--quill-pen-ai-fill.svg";
constexpr auto kFollowIcon = "assets/images/icons/mingcute--eye-fill.svg";

} // namespace

MainShell::MainShell(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_router(container.read(routerProvider))
{
    setObjectName(QStringLiteral("mainShell"));

    // Made without a parent because GlobalShortcuts takes it into its own layout below. The
    // nesting is shell, shortcuts, frame, then the bar above the body that holds the page stack.
    m_frame = new QWidget();
    m_frame->setAutoFillBackground(true);
    auto* frame = new QVBoxLayout(m_frame);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_appBar = new MainAppBar(container, m_frame);
    frame->addWidget(m_appBar);
    m_body = new QWidget(m_frame);
    m_pages = new QStackedLayout(m_body);
    frame->addWidget(m_body, 1);

    // Besides wrapping the frame, this installs an event filter on the whole application, which is
    // why retire has to uninstall it.
    m_shortcuts = new GlobalShortcuts(container, m_frame, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shortcuts);

    m_drawer = new NavDrawer(container);
    m_drawerOverlay = new DrawerOverlay(m_drawer, this);

    connect(m_appBar, &MainAppBar::menuClicked, this, &MainShell::openDrawer);
    connect(
        m_appBar, &MainAppBar::brandClicked, this, [this] { refreshAppInfo(m_container, this); });
    // Resetting puts the presenter layout and the font scale back to their defaults before the
    // same refresh that a click on the brand starts.
    connect(m_appBar, &MainAppBar::resetClicked, this, [this] {
        m_container.read(presenterLayoutProvider).resetToDefaults();
        m_container.read(fontScaleProvider).reset();
        refreshAppInfo(m_container, this);
    });
    connect(m_appBar, &MainAppBar::settingsClicked, this,
        [this] { launch(showSettings(this), QStringLiteral("settings")); });
    connect(m_drawer, &NavDrawer::branchChosen, this, [this](int branch) {
        m_drawerOverlay->close();
        goToIndex(branch);
    });
    connect(m_drawer, &NavDrawer::signOutChosen, this, [this] {
        m_drawerOverlay->close();
        launch(m_container.read(authNotifierProvider).signOut(), QStringLiteral("sign-out"));
    });

    // Watching the publisher keeps it (and what it brings up) alive while a signed-in page
    // shows.
    m_subscriptions.push_back(container.listen(userPrefsPublisherProvider, this, [] {}));
    // A change of user can add or remove the Admin entry, which relayout works out afresh.
    m_subscriptions.push_back(container.listen(authNotifierProvider, this, [this] { relayout(); }));
    restyle();
    // Has to come after the bar, the drawer and its overlay are made, since relayout uses all
    // three without checking them.
    showLocation();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

MainShell::~MainShell()
{
    retire();
}

// Can be called more than once: the root calls it when it drops the shell, and the destructor
// calls it again. The flag is set first so that a resize or show arriving before the deferred
// deletion cannot make a new capture surface.
void MainShell::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    m_subscriptions.clear();
    m_capture.reset();
    m_shortcuts->uninstall();
}

QString MainShell::labelForBranch(int branch)
{
    switch (branch) {
    case 0:
        return QStringLiteral("Profile");
    case 1:
        return QStringLiteral("Presenter");
    case 2:
        return QStringLiteral("Follow Live Display");
    case 3:
        return QStringLiteral("Admin");
    case 4:
        return QStringLiteral("Studio");
    default:
        return QString();
    }
}

std::vector<NavDrawer::Entry> MainShell::drawerEntries(bool isAdmin)
{
    // The number is the branch index that labelForBranch takes, not the position in the list: the
    // order is 1, 4, 2, 0 and, for administrators, 3.
    std::vector<NavDrawer::Entry> entries {
        {1, labelForBranch(1), QString::fromLatin1(kPresenterIcon)},
        {4, labelForBranch(4), QString::fromLatin1(kStudioIcon)},
        {2, labelForBranch(2), QString::fromLatin1(kFollowIcon)},
        {0, labelForBranch(0), QString::fromLatin1(IconAssets::kPerson)},
    };
    if (isAdmin)
        entries.push_back({3, labelForBranch(3), QString::fromLatin1(IconAssets::kPerson)});
    return entries;
}

// Measures the top-level window, not the shell, whose own width may not be laid out yet.
bool MainShell::isNarrow() const
{
    const QWidget* top = window();
    return Breakpoints::isMobile(top ? top->width() : width());
}

QWidget* MainShell::currentPage() const
{
    return m_pages->currentWidget();
}

void MainShell::goToIndex(int branch)
{
    // Checked before the cast, so that a number outside the branches never becomes a ShellBranch;
    // such a call changes nothing.
    if (branch < 0 || branch >= kShellBranchCount)
        return;
    const auto target = ShellBranch(branch);
    if (m_router.branch() == target)
        m_router.go(branchInitialLocation(target));
    else
        m_router.goBranch(target);
}

void MainShell::openDrawer()
{
    // The drawer belongs to the layout with the bar. While the bar is hidden, on a narrow window
    // or the follow display, the call does nothing.
    if (m_appBar->isVisible())
        m_drawerOverlay->open();
}

void MainShell::showLocation()
{
    if (m_retired)
        return;
    // A location outside the branches builds no page here; the stack keeps the one it had.
    if (m_router.branch())
        m_pages->setCurrentWidget(pageWidget(m_router.page()));
    relayout();
}

// Pages are kept by AppPage, not by branch, so two pages of one branch are two widgets. The map
// holds plain pointers; the widgets belong to the body and go with it.
QWidget* MainShell::pageWidget(AppPage page)
{
    if (const auto built = m_builtPages.find(page); built != m_builtPages.end())
        return built->second;
    QWidget* widget = createRegisteredPage(page, m_container, m_body);
    m_pages->addWidget(widget);
    m_builtPages.emplace(page, widget);
    return widget;
}

void MainShell::relayout()
{
    if (m_retired)
        return;
    const std::optional<ShellBranch> branch = m_router.branch();
    // With no branch the optional is empty and compares unequal, so the layout is that of an
    // ordinary branch.
    const bool follow = branch == ShellBranch::followDisplay;
    const bool withBar = !follow && !isNarrow();
    m_appBar->setVisible(withBar);
    // An open drawer would otherwise stay over a layout that has no bar to open it from.
    if (!withBar)
        m_drawerOverlay->close();
    // Branch 4, for example, gives the title "Studio"; without a branch the title is empty and the
    // drawer below gets -1 as its current entry.
    m_appBar->setTitle(branch ? labelForBranch(int(*branch)) : QString());

    const AuthState& auth = m_container.read(authNotifierProvider).state();
    m_drawer->setEntries(
        drawerEntries(auth.user && auth.user->isAdmin), branch ? int(*branch) : -1);

    // The follow display draws what another device sends; this machine's outputs get no frames
    // from here meanwhile, and get them again with the next branch.
    if (follow)
        m_capture.reset();
    else if (!m_capture)
        m_capture = std::make_unique<CaptureSurface>(m_container);
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay lies outside the layout, so it has to be sized by hand. The relayout after it is
    // needed because the new width may have crossed the mobile breakpoint.
    m_drawerOverlay->setGeometry(rect());
    relayout();
}

void MainShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relayout();
    // Keys typed while nothing has focus are the operator's shortcuts.
    if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget()))
        m_shortcuts->setFocus(Qt::OtherFocusReason);
}

void MainShell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void MainShell::restyle()
{
    const AppThemeData theme = AppTheme::forBrightness(AppThemeApplier::isDark(this));
    // Starts from the frame's present palette so that only the Window colour changes. It is set on
    // the frame, not the shell, so it does not send the shell another PaletteChange and loop back
    // here.
    QPalette palette = m_frame->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme.scaffoldBackground));
    m_frame->setPalette(palette);
}

// The context only places the toast; the reloading goes through the container alone.
void refreshAppInfo(ProviderContainer& container, QWidget* context)
{
    launch(container.read(authNotifierProvider).refreshUser(), QStringLiteral("refresh-user"));
    container.invalidate(localBibleVersionsProvider);
    container.invalidate(cloudBibleVersionsProvider);
    container.invalidate(mergedBibleVersionsProvider);
    AppNotification::success(context,
        QStringLiteral("Your account and the Bible versions were fetched afresh."),
        {.title = QStringLiteral("Refreshed"), .durationMs = 1500});
}
