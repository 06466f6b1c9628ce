/*
 * Supplies theme-dependent colours, a small icon button and a header strip with a line along its
 * bottom. The button paints from its hover and press flags, which the mouse handlers set before
 * asking for a repaint. A left press ends in at most one action: the long-press callback if the
 * timer fires first, or tap() on release.
 */
#include "core/ui/context_tab_parts.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"
#include "platform/time/clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

using namespace AppColors;

namespace context_tab {

QRgb textColor(bool isDark)
{
    return isDark ? slate200 : slate800;
}

QRgb mutedColor(bool isDark)
{
    return AppTheme::forBrightness(isDark).mutedText;
}

QRgb dividerColor(bool isDark)
{
    return isDark ? slate700 : slate200;
}

QRgb accentFill(bool isDark)
{
    return withAlpha(sky, isDark ? 0.18 : 0.10);
}

QRgb accentBorder(bool isDark)
{
    return withAlpha(sky, isDark ? 0.55 : 0.45);
}

} // namespace context_tab

ContextIconButton::ContextIconButton(const QString& asset, double iconSize, int boxSize, QRgb color,
    const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_asset(asset)
    , m_iconSize(iconSize)
    , m_box(boxSize)
    , m_color(color)
    , m_onTap(std::move(onTap))
{
    setFixedSize(boxSize, boxSize);
    // A click leaves the keyboard focus where it was, for instance in a text field being edited.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    AppTooltip::attach(this, tooltip);
}

void ContextIconButton::tap()
{
    if (m_onTap)
        m_onTap();
}

void ContextIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || m_pressed) {
        painter.setPen(Qt::NoPen);
        // Pressed is tested first because the pointer normally hovers too during a press; the
        // stronger tint then wins.
        painter.setBrush(qcolor(withAlpha(m_color, m_pressed ? 0.2 : 0.1)));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRectF icon(
        (width() - m_iconSize) / 2, (height() - m_iconSize) / 2, m_iconSize, m_iconSize);
    AppIcon::paintIcon(painter, icon, m_asset, m_color, devicePixelRatioF());
}

void ContextIconButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_longPressed = false;
    // The timer exists only when there is a long-press callback; without one, a press of any
    // length still counts as a tap on release.
    if (m_onLongPress) {
        m_pressTimer = appClock().createTimer(TimerMode::singleShot, [this] {
            // Both flags change before the callback runs, so the button already looks released and
            // the later mouse release finds no press left to turn into a tap.
            m_longPressed = true;
            m_pressed = false;
            update();
            m_onLongPress();
        });
        // The platform's own long-press time, as every long press of the program uses.
        m_pressTimer->start(
            std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
    }
    update();
}

void ContextIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Dropping the timer first keeps a short press from turning into a long one after the button
    // is up.
    m_pressTimer.reset();
    // Reads the flag and clears it in one step, so the press is over whichever way the test below
    // goes.
    const bool wasPressed = std::exchange(m_pressed, false);
    update();
    // Dragging off the button before letting go cancels the tap.
    if (wasPressed && !m_longPressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint()))
        tap();
}

void ContextIconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void ContextIconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

ContextHeaderStrip::ContextHeaderStrip(bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
{
    setFixedHeight(kHeight);
}

void ContextHeaderStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(subheaderBg(m_isDark)));
    painter.fillRect(
        QRect(0, height() - 1, width(), 1), qcolor(context_tab::dividerColor(m_isDark)));
}
