#include "core/ui/app_theme_applier.h"

#include "core/style/app_fonts.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>

namespace AppThemeApplier {

namespace {

// Style sheets give every polished widget the application palette, so a subtree's palette
// cannot tell its brightness; the theme leaves a mark on the application and on subtree roots.
constexpr auto kDarkProperty = "orlindeThemeDark";

QFont defaultFont()
{
    return AppTypography::body({.fontSize = 14}).toFont();
}

} // namespace

void apply(QApplication& app, const AppThemeData& theme)
{
    AppFonts::ensureLoaded();
    // Fusion draws the same everywhere and honours palettes fully; the proxy adds our timings.
    // It is installed once: replacing a style unpolishes and repolishes every widget from a
    // list Qt takes first, so a widget that deletes others on that StyleChange leaves dangling
    // entries behind. Under a style sheet app.style() is the sheet's wrapper around ours, so
    // ours is remembered here rather than recognised there.
    static QPointer<AppStyle> installed;
    if (!installed) {
        installed = new AppStyle(theme.tooltip.waitMs);
        app.setStyle(installed);
    } else {
        installed->setTooltipWaitMs(theme.tooltip.waitMs);
    }
    app.setProperty(kDarkProperty, theme.isDark);
    app.setPalette(theme.palette());
    app.setFont(defaultFont());
    app.setStyleSheet(theme.styleSheet());
    emit AppThemeBroadcast::instance().applied();
}

void onThemeApplied(QObject* owner, std::function<void()> restyle)
{
    QObject::connect(&AppThemeBroadcast::instance(), &AppThemeBroadcast::applied, owner,
        [restyle = std::move(restyle)] { restyle(); });
}

void applyTo(QWidget* root, const AppThemeData& theme)
{
    if (!root)
        return;
    AppFonts::ensureLoaded();
    root->setProperty(kDarkProperty, theme.isDark);
    root->setPalette(theme.palette());
    root->setStyleSheet(theme.styleSheet());
}

bool isDark(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant mark = w->property(kDarkProperty);
        if (mark.isValid())
            return mark.toBool();
    }
    if (qApp) {
        const QVariant mark = qApp->property(kDarkProperty);
        if (mark.isValid())
            return mark.toBool();
    }
    return QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace AppThemeApplier

AppThemeBroadcast& AppThemeBroadcast::instance()
{
    static auto* broadcast = new AppThemeBroadcast; // lives as long as the process
    return *broadcast;
}

AppStyle::AppStyle(int tooltipWaitMs)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , m_tooltipWaitMs(tooltipWaitMs)
{ }

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
    QStyleHintReturn* returnData) const
{
    if (hint == SH_ToolTip_WakeUpDelay)
        return m_tooltipWaitMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->textFormat() == Qt::AutoText)
        label->setTextFormat(Qt::PlainText);
}
