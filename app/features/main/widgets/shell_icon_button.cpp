/*
 * Draws a round icon button and turns a full left click on it into clicked(). The pointer and
 * mouse handlers only set m_hovered and m_pressed and ask for a repaint; paintEvent() reads both,
 * with the colour and the asset path, to draw the result. The tooltip text is not kept here but in
 * the tip that the constructor attaches.
 */
#include "shell_icon_button.h"

#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"

#include <QMouseEvent>
#include <QPainter>

ShellIconButton::ShellIconButton(
    const QString& assetPath, double iconSize, const QString& tooltip, QWidget* parent)
    : QWidget(parent)
    , m_assetPath(assetPath)
    , m_iconSize(iconSize)
{
    setFixedSize(kBoxSize, kBoxSize);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    AppTooltip::attach(this, tooltip);
}

void ShellIconButton::setAssetPath(const QString& assetPath)
{
    if (m_assetPath == assetPath)
        return;
    m_assetPath = assetPath;
    update();
}

QString ShellIconButton::tooltip() const
{
    const AppTooltip* tip = AppTooltip::of(this);
    return tip ? tip->message() : QString();
}

void ShellIconButton::setTooltip(const QString& tooltip)
{
    // Without an attached tip the text is dropped, not kept for later.
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(tooltip);
}

void ShellIconButton::setColor(QRgb color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void ShellIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || m_pressed) {
        painter.setPen(Qt::NoPen);
        // Pressed wins over hovered: 0.16 of the icon's own colour against 0.08. The circle is
        // drawn first so that the icon lies on top of it.
        painter.setBrush(QColor::fromRgba(AppColors::withAlpha(m_color, m_pressed ? 0.16 : 0.08)));
        painter.drawEllipse(rect());
    }
    // An icon of size 24 in the box of 40 starts at (40 - 24) / 2 = 8.
    const QRectF icon(
        (width() - m_iconSize) / 2, (height() - m_iconSize) / 2, m_iconSize, m_iconSize);
    AppIcon::paintIcon(painter, icon, m_assetPath, m_color, devicePixelRatioF());
}

void ShellIconButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
}

void ShellIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // The flag is cleared before clicked() goes out, so slots find the button released. A press
    // that ends at x = 40 gives no click, since the box covers 0 to 39.
    const bool wasPressed = std::exchange(m_pressed, false);
    update();
    if (wasPressed && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ShellIconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void ShellIconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}
