/*
 * Draws a horizontal slider and turns mouse positions into values from 0 to m_maximum. A left
 * press starts a drag and moves the thumb there at once, moves report through onDragged, and the
 * release reports through onReleased. Painting and valueAt() share the same track geometry, so the
 * thumb stays under the pointer.
 */
#include "seek_slider.h"

#include "core/style/app_colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace AppColors;

SeekSlider::SeekSlider(QRgb accent, QRgb inactive, QWidget* parent)
    : QWidget(parent)
    , m_accent(accent)
    , m_inactive(inactive)
{
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SeekSlider::setRange(qint64 maximum)
{
    // At least 1, so the division in paintEvent() has no zero divisor.
    maximum = std::max<qint64>(1, maximum);
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    update();
}

// Applies during a drag too, so a caller that wants to leave the thumb alone checks isDragging()
// first. Neither callback is called.
void SeekSlider::setValue(qint64 value)
{
    value = std::clamp<qint64>(value, 0, m_maximum);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void SeekSlider::setDraggable(bool draggable)
{
    m_draggable = draggable;
    setCursor(draggable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Ends a running drag; the mouse release that follows is then ignored and not reported.
    if (!draggable)
        m_dragging = false;
    update();
}

double SeekSlider::trackWidth() const
{
    // Leaves room for the halo at both ends: a width of 120 gives a track of 100, starting at 10.
    return std::max(0.0, width() - 2 * kHaloRadius);
}

qint64 SeekSlider::valueAt(double x) const
{
    const double w = trackWidth();
    if (w <= 0)
        return 0;
    // With a width of 120 and a maximum of 60000, x = 35 gives (35 - 10) / 100 = 0.25, so 15000.
    // Positions beyond the track clamp to its ends.
    const double t = std::clamp((x - trackLeft()) / w, 0.0, 1.0);
    return qint64(std::llround(t * double(m_maximum)));
}

void SeekSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    const double w = trackWidth();
    const double t = m_maximum > 0 ? double(m_value) / double(m_maximum) : 0;
    const double thumbX = trackLeft() + w * t;
    const QRgb accent = m_draggable ? m_accent : withAlpha(m_accent, 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(withAlpha(m_inactive, 0.3)));
    painter.drawRoundedRect(QRectF(trackLeft(), cy - kTrackHeight / 2, w, kTrackHeight), 1.5, 1.5);
    painter.setBrush(qcolor(accent));
    painter.drawRoundedRect(
        QRectF(trackLeft(), cy - kTrackHeight / 2, thumbX - trackLeft(), kTrackHeight), 1.5, 1.5);
    // Drawn before the thumb, so the thumb lies on top of the halo.
    if (m_dragging) {
        painter.setBrush(qcolor(withAlpha(m_accent, 0.2)));
        painter.drawEllipse(QPointF(thumbX, cy), kHaloRadius, kHaloRadius);
    }
    painter.setBrush(qcolor(accent));
    painter.drawEllipse(QPointF(thumbX, cy), kThumbRadius, kThumbRadius);
}

void SeekSlider::mousePressEvent(QMouseEvent* event)
{
    if (!m_draggable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_value = valueAt(event->position().x());
    if (onDragged)
        onDragged(m_value);
    update();
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_value = valueAt(event->position().x());
    if (onDragged)
        onDragged(m_value);
    update();
}

void SeekSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_value = valueAt(event->position().x());
    // Cleared before onReleased, so a handler that tests isDragging() may set the value again.
    m_dragging = false;
    update();
    if (onReleased)
        onReleased(m_value);
}
