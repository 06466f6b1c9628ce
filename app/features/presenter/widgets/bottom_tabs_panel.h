#pragma once

#include "core/providers/bottom_tabs_provider.h"
#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>
#include <array>

class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

// One title of the tab strip: a pill filled with the accent colour while its tab is open.
class TabPill : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kAccent = 0xFF0EA5E9;
    static constexpr double kFontSize = 13.5;
    static constexpr int kHeight = 30;
    static constexpr int kHorizontalPadding = 14;
    static constexpr int kFillMs = 200;

    TabPill(const QString& title, bool isDark, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // 0 (transparent) to 1 (filled), animated.
    double fill() const { return m_fill; }

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont pillFont() const;

    QString m_title;
    bool m_isDark;
    bool m_selected = false;
    double m_fill = 0;
    QVariantAnimation* m_animation;
};

// The console's lower panel: a strip of five pills over the page of the open tab. Pages change
// only through the strip or the open-tab holder (no swiping); a click on a pill first takes
// the keyboard focus away from whatever holds it, so no field of another tab keeps typing.
class BottomTabsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStripPadding = 8;
    static constexpr int kPillGap = 4;

    BottomTabsPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    static QString titleOf(BottomTab tab);

    QStackedWidget* pages() const { return m_pages; }
    TabPill* pill(BottomTab tab) const { return m_pills[int(tab)]; }
    QWidget* strip() const { return m_strip; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTab(BottomTab tab);
    QWidget* buildPage(BottomTab tab);

    ProviderContainer& m_container;
    bool m_isDark;
    QScrollArea* m_stripScroll;
    QWidget* m_strip;
    std::array<TabPill*, kBottomTabCount> m_pills {};
    QStackedWidget* m_pages;
    ProviderSubscription m_subscription;
};
