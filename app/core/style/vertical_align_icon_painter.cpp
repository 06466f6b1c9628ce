/*
 * Computes the icon's frame and lines as plain geometry, then strokes them with one pen. Keeping
 * the two apart lets the geometry be used without a painter.
 */
#include "core/style/vertical_align_icon_painter.h"

#include <QPainter>
#include <QPainterPath>

namespace VerticalAlignIconPainter {

Shape shape(VerticalAlignSlot slot, double w)
{
    Shape s;
    // The inset of 0.6 is half the stroke width, so the outer edge of the stroke just touches the
    // square.
    s.frame = QRectF(0.6, 0.6, w - 1.2, w - 1.2);
    const double full = w - 5.2;
    const double shortLen = 0.85 * full;
    // Centres a horizontal line of the given length; for w = 20 the full length is 14.8 and the
    // short one 12.58.
    auto line = [w](double y, double length) {
        return QLineF(w / 2 - length / 2, y, w / 2 + length / 2, y);
    };
    switch (slot) {
    case VerticalAlignSlot::top:
        s.lines = {line(3.6, shortLen), line(5.8, shortLen)};
        break;
    case VerticalAlignSlot::middle:
        s.lines = {line(w / 2 - 1.1, shortLen), line(w / 2 + 1.1, shortLen)};
        break;
    case VerticalAlignSlot::bottom:
        s.lines = {line(w - 5.8, shortLen), line(w - 3.6, shortLen)};
        break;
    case VerticalAlignSlot::fill:
        // Spreads the lines evenly from 3 to w - 3: for w = 21 they sit at 3, 8, 13 and 18.
        for (int k = 0; k < 4; ++k)
            s.lines << line(3 + k * (w - 6) / 3, full);
        break;
    }
    return s;
}

void paint(QPainter& painter, VerticalAlignSlot slot, double w, QRgb color)
{
    const Shape s = shape(slot, w);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(color), kStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(s.frame, kFrameRadius, kFrameRadius);
    painter.drawLines(s.lines);
    painter.restore();
}

} // namespace VerticalAlignIconPainter
