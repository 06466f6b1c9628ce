#pragma once

#include "core/style/app_theme.h"

#include <QProxyStyle>
#include <functional>

class QApplication;
class QWidget;

// Realises a theme record for Qt Widgets: palette, style sheet, default font and the tooltip
// timing. The kit's own components read the brightness from their palette, so a subtree can
// carry the other theme (the gallery shows both side by side).
namespace AppThemeApplier {

// Applies the theme to the whole application (the root calls it on every theme-mode change).
void apply(QApplication& app, const AppThemeData& theme);
// Applies the theme to one subtree only.
void applyTo(QWidget* root, const AppThemeData& theme);

// True when the widget draws with the dark theme (its page colour is dark).
bool isDark(const QWidget* widget);

// Runs `restyle` each time apply() has put a theme in place, after Qt has restyled every widget
// (for as long as `owner` lives). Qt delivers a theme change by walking a list of every widget
// it takes first, and repolishes each one by one: colours a widget hands its children during
// that walk can be undone by the child's own repolish, and a widget deleted during it is still
// in the list. Widgets that colour their children by the theme, or make them anew, do it here.
void onThemeApplied(QObject* owner, std::function<void()> restyle);

} // namespace AppThemeApplier

// The signal behind AppThemeApplier::onThemeApplied.
class AppThemeBroadcast : public QObject {
    Q_OBJECT
public:
    static AppThemeBroadcast& instance();

signals:
    void applied();
};

// The application's style: the platform style with the theme's tooltip wait.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit AppStyle(int tooltipWaitMs = 400);
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returnData) const override;
    void setTooltipWaitMs(int ms) { m_tooltipWaitMs = ms; }
    // A label that did not choose its text format shows its text as plain text: so much of
    // what labels show came from outside (names of people, devices, songs, files) that a label
    // guessing "rich text" from a "<" would render markup someone else wrote. Rich labels say so.
    using QProxyStyle::polish;
    void polish(QWidget* widget) override;

private:
    int m_tooltipWaitMs;
};
