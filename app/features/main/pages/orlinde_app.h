#pragma once

#include "core/config/routes.h"
#include "platform/state/provider_container.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <map>
#include <vector>

class AppRouter;
class MainShell;
class QStackedLayout;
class QVariantAnimation;
enum class ThemeMode;

// The old look of the window fading out over the re-themed one.
class ThemeFade : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 200;

    ThemeFade(const QPixmap& before, QWidget* parent);

    QVariantAnimation* animation() const { return m_animation; }
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_before;
    QVariantAnimation* m_animation;
    double m_opacity = 1;
};

// The root view: the page of the router's location under the theme of the theme-mode holder.
// Each top-level page is built on its first visit and kept; the signed-in pages live in one
// main shell, made when a signed-in user first reaches it and dropped when the router leaves
// it (a sign-out). A change of theme cross-fades the window to the new look.
class OrlindeApp : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kWindowTitle = "Orlinde";

    OrlindeApp(ProviderContainer& container, QWidget* parent = nullptr);
    ~OrlindeApp() override;

    // The widget shown now: a top-level page or the main shell.
    QWidget* currentView() const;
    MainShell* shell() const { return m_shell; }
    ThemeFade* themeFade() const { return m_fade; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* topLevelPage(AppPage page);
    void applyTheme(ThemeMode mode, bool animated);
    void announceUpdate(const QString& version);

    ProviderContainer& m_container;
    AppRouter& m_router;
    std::vector<ProviderSubscription> m_subscriptions;
    QStackedLayout* m_pages;
    std::map<AppPage, QWidget*> m_builtPages;
    MainShell* m_shell = nullptr;
    QPointer<ThemeFade> m_fade;
    bool m_themeApplied = false;
    bool m_updateAnnounced = false;
};
