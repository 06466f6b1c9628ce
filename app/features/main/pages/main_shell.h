#pragma once

#include "core/config/routes.h"
#include "features/main/widgets/nav_drawer.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class AppRouter;
class CaptureSurface;
class DrawerOverlay;
class GlobalShortcuts;
class MainAppBar;
class QStackedLayout;

// The frame of every signed-in page. On a wide window it has the app bar and the navigation
// drawer; the follow display shows alone. Under every other branch it keeps the one capture
// surface that draws the live output for the output windows and NDI. The global keys are
// caught around all of it. Each branch's page is built on its first visit and kept.
class MainShell : public QWidget {
    Q_OBJECT
public:
    explicit MainShell(ProviderContainer& container, QWidget* parent = nullptr);
    ~MainShell() override;

    // Shows the page of the router's location (the root calls it after every navigation).
    void showLocation();
    // Lets go of what the shell keeps running (the preferences publisher, the capture surface,
    // the global keys) before the root drops it after a sign-out.
    void retire();

    // Switches to a branch; the current branch goes back to its first page.
    void goToIndex(int branch);
    void openDrawer();

    static QString labelForBranch(int branch);
    // The drawer's entries in their order: Presenter, Studio, Follow Live Display, Profile, and
    // Admin for administrators.
    static std::vector<NavDrawer::Entry> drawerEntries(bool isAdmin);

    bool isNarrow() const;
    MainAppBar* appBar() const { return m_appBar; }
    DrawerOverlay* drawerOverlay() const { return m_drawerOverlay; }
    NavDrawer* drawer() const { return m_drawer; }
    CaptureSurface* captureSurface() const { return m_capture.get(); }
    GlobalShortcuts* shortcuts() const { return m_shortcuts; }
    QWidget* currentPage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    QWidget* pageWidget(AppPage page);
    void restyle();

    ProviderContainer& m_container;
    AppRouter& m_router;
    std::vector<ProviderSubscription> m_subscriptions;
    GlobalShortcuts* m_shortcuts;
    QWidget* m_frame;
    MainAppBar* m_appBar;
    QWidget* m_body;
    QStackedLayout* m_pages;
    std::map<AppPage, QWidget*> m_builtPages;
    NavDrawer* m_drawer;
    DrawerOverlay* m_drawerOverlay;
    std::unique_ptr<CaptureSurface> m_capture;
    bool m_retired = false;
};

// The account and version refresh of the product mark and the reset button: reloads the user,
// drops the three Bible version lists so they load again, and says so at once with a toast
// (also when the refresh later fails; that is reported by the sign-in holder).
void refreshAppInfo(ProviderContainer& container, QWidget* context);
