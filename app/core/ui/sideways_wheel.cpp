/*
 * Turns wheel movement over a scroll area's viewport into horizontal scrolling. A filter owned by
 * the area watches the viewport, moves the horizontal bar and consumes the events it used. Finding
 * that filter among the area's direct children is also how the area is later recognised as such a
 * strip.
 */
#include "core/ui/sideways_wheel.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QObject>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>

namespace {

class SidewaysWheelFilter : public QObject {
public:
    SidewaysWheelFilter(QAbstractScrollArea* area)
        : QObject(area)
        , m_area(area)
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = m_area->horizontalScrollBar();
        // With no range to scroll, the event goes on to the area's own handling.
        if (bar->maximum() <= bar->minimum())
            return false;
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // A trackpad's own sideways movement already reaches the bar; only turn the vertical
        // part, in pixels when the device gives them, otherwise a step per wheel notch.
        int delta = 0;
        if (!pixels.isNull())
            delta = std::abs(pixels.y()) > std::abs(pixels.x()) ? pixels.y() : pixels.x();
        else
            delta = (std::abs(angle.y()) > std::abs(angle.x()) ? angle.y() : angle.x())
                * bar->singleStep() * 3 / 120;
        if (delta == 0)
            return false;
        // One notch of 120 with a single step of 20 gives 20 * 3 = 60: wheel up lowers the bar's
        // value by 60, wheel down raises it.
        bar->setValue(bar->value() - delta);
        return true;
    }

private:
    QAbstractScrollArea* m_area;
};

} // namespace

void enableSidewaysWheel(QAbstractScrollArea* area)
{
    area->viewport()->installEventFilter(new SidewaysWheelFilter(area));
}

bool hasSidewaysWheel(const QAbstractScrollArea* area)
{
    return area->findChild<SidewaysWheelFilter*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}
