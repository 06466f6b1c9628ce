#include "monitor_stack.h"

#include "core/style/checkerboard_painter.h"
#include "features/stage/render/display_screen.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

MonitorStack::MonitorStack(QWidget* parent)
    : QWidget(parent)
{ }

void MonitorStack::setChild(QWidget* child)
{
    if (child == m_child)
        return;
    if (m_child) {
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = child;
    if (m_child) {
        m_child->setParent(this);
        m_child->setGeometry(rect());
        m_child->show();
    }
}

void MonitorStack::setCheckerboard(bool shown)
{
    if (shown == m_checkerboard)
        return;
    m_checkerboard = shown;
    update();
}

QRectF MonitorStack::frameIn(const QRectF& box)
{
    return DisplayScreen::frameRect(box, true);
}

void MonitorStack::placeInFrame(QWidget* picture, const QRect& frame)
{
    picture->setGeometry(frame);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(frame.size())),
        DisplayScreen::kCornerRadius, DisplayScreen::kCornerRadius);
    picture->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

QRect MonitorStack::frame() const
{
    return frameIn(QRectF(rect())).toAlignedRect();
}

void MonitorStack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(rect());
}

void MonitorStack::paintEvent(QPaintEvent*)
{
    if (!m_checkerboard)
        return;
    const QRectF frame = frameIn(QRectF(rect()));
    if (frame.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(frame, DisplayScreen::kCornerRadius, DisplayScreen::kCornerRadius);
    painter.setClipPath(clip);
    painter.translate(frame.topLeft());
    CheckerboardPainter::paint(painter, frame.size(), 12);
}
