/*
 * Shows a square icon that runs a stored callback on a left click. Whether a callback is set
 * decides the cursor, the colour the icon is painted in and whether a release does anything.
 * Setters that alter the look ask for a repaint, while the size is fixed once, at construction.
 */
#include "icon_tap_button.h"

#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

IconTapButton::IconTapButton(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    AppTooltip::attach(this, m_params.tooltip);
    setCursor(isActionable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void IconTapButton::setAssetPath(const QString& assetPath)
{
    if (assetPath == m_params.assetPath)
        return;
    m_params.assetPath = assetPath;
    update();
}

void IconTapButton::setColor(QRgb color)
{
    if (color == m_params.color)
        return;
    m_params.color = color;
    update();
}

void IconTapButton::setTooltip(const QString& tooltip)
{
    m_params.tooltip = tooltip;
    if (AppTooltip* attached = AppTooltip::of(this))
        attached->setMessage(tooltip);
}

void IconTapButton::setOnTap(std::function<void()> onTap)
{
    m_params.onTap = std::move(onTap);
    // The cursor is stored state, unlike the colour, which is worked out at each paint, so it must
    // be set again whenever the action comes or goes.
    setCursor(isActionable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize IconTapButton::sizeHint() const
{
    // Rounding up lets a fractional icon fit whole: 18 with padding 3 gives 24, 18.5 gives 25.
    const int side = int(std::ceil(m_params.iconSize)) + 2 * m_params.padding;
    return {side, side};
}

void IconTapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF icon(m_params.padding, m_params.padding, m_params.iconSize, m_params.iconSize);
    AppIcon::paintIcon(painter, icon, m_params.assetPath, currentColor(), devicePixelRatioF());
}

void IconTapButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the button ends outside its rect and does not count as a click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos()) || !isActionable()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The action may replace this button's own action (or the button); keep it alive here.
    const std::function<void()> action = m_params.onTap;
    action();
}
