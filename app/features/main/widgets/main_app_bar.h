#pragma once

#include "platform/state/provider_container.h"

#include <QWidget>
#include <vector>

class AppIcon;
class QHBoxLayout;
class QLabel;
class ShellIconButton;
class UsageRingIndicator;

// The shell's app bar on a wide window: the drawer's menu button, the product mark (a click
// refreshes the account and the version lists), the current branch's name in the middle, and
// at the right the quota ring and the layout, text-size, settings and theme buttons.
class MainAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr auto kSunAsset = "assets/images/icons/mingcute--sun-fill.svg";
    static constexpr auto kMoonAsset = "assets/images/icons/mingcute--moon-fill.svg";

    MainAppBar(ProviderContainer& container, QWidget* parent = nullptr);

    void setTitle(const QString& title);

    ShellIconButton* menuButton() const { return m_menu; }
    QWidget* brand() const { return m_brand; }
    QLabel* titleLabel() const { return m_title; }
    UsageRingIndicator* usageRing() const { return m_usageRing; }
    ShellIconButton* resetButton() const { return m_reset; }
    ShellIconButton* smallerTextButton() const { return m_smaller; }
    ShellIconButton* largerTextButton() const { return m_larger; }
    ShellIconButton* settingsButton() const { return m_settings; }
    ShellIconButton* themeButton() const { return m_theme; }

signals:
    void menuClicked();
    void brandClicked();
    void resetClicked();
    void settingsClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    void refreshTheme();
    void placeTitle();

    ProviderContainer& m_container;
    std::vector<ProviderSubscription> m_subscriptions;
    ShellIconButton* m_menu;
    QWidget* m_brand;
    AppIcon* m_logo;
    QLabel* m_name;
    QLabel* m_title;
    QWidget* m_actions;
    UsageRingIndicator* m_usageRing;
    ShellIconButton* m_reset;
    ShellIconButton* m_smaller;
    ShellIconButton* m_larger;
    ShellIconButton* m_settings;
    ShellIconButton* m_theme;
};
