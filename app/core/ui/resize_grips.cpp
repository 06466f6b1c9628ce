#include "core/ui/resize_grips.h"

#include "core/style/app_colors.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

using namespace AppColors;

ResizeGrip::ResizeGrip(Qt::Orientation axis, Params params, QWidget* parent)
    : QWidget(parent)
    , m_axis(axis)
    , m_params(std::move(params))
{
    setAttribute(Qt::WA_Hover);
    setCursor(axis == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    if (axis == Qt::Horizontal) {
        setFixedWidth(kThickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(kThickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void ResizeGrip::setDark(bool isDark)
{
    if (m_params.isDark == isDark)
        return;
    m_params.isDark = isDark;
    update();
}

double ResizeGrip::along(const QPointF& point) const
{
    return m_axis == Qt::Horizontal ? point.x() : point.y();
}

void ResizeGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_dragging) {
        event->accept();
        return;
    }
    m_dragging = true;
    m_lastPosition = along(event->globalPosition());
    // Focus taken from where it was while the pointer is down cancels the drag (a dialog took
    // over). Focus arriving where there was none is the window settling on the press, and focus
    // dropped to nothing is a focused widget going (a pane rebuilt as the drag narrows it).
    m_focusWatch
        = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
              if (old && now)
                  endDrag();
          });
    update();
    event->accept();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_dragging)
        return;
    // Global positions: the grip itself moves with the columns it resizes.
    const double position = along(event->globalPosition());
    const double step = position - m_lastPosition;
    m_lastPosition = position;
    if (step != 0 && m_params.onDrag)
        m_params.onDrag(step);
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        endDrag();
}

bool ResizeGrip::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        endDrag();
        break;
    case QEvent::ActivationChange:
        if (!isActiveWindow())
            endDrag();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ResizeGrip::endDrag()
{
    if (!m_dragging)
        return;
    disconnect(m_focusWatch);
    // Cleared before the report, so a report that rebuilds or hides the grip meets no drag.
    m_dragging = false;
    if (m_params.onEnd)
        m_params.onEnd();
    update();
}

void ResizeGrip::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void ResizeGrip::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void ResizeGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRgb line = m_params.isDark ? kLineDark : kLineLight;
    const QRectF area = QRectF(rect());
    const bool vertical = m_axis == Qt::Horizontal;
    if (m_params.showLine) {
        const QRectF stroke = vertical ? QRectF(area.center().x() - 0.5, 0, 1, area.height())
                                       : QRectF(0, area.center().y() - 0.5, area.width(), 1);
        painter.fillRect(stroke, qcolor(line));
        if (!isActive())
            return;
    }
    const QSizeF pill
        = vertical ? QSizeF(kPillThickness, kPillLength) : QSizeF(kPillLength, kPillThickness);
    const QRectF pillRect(area.center() - QPointF(pill.width() / 2, pill.height() / 2), pill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(isActive() ? sky : line));
    painter.drawRoundedRect(pillRect, kPillRadius, kPillRadius);
}
