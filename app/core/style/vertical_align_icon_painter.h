#pragma once

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QRgb>

class QPainter;

// The four vertical placements of output text, in this order.
enum class VerticalAlignSlot { top, middle, bottom, fill };

// The painted alignment icon: a rounded frame with two short lines at the top, middle or
// bottom, or four full lines spread over the height, stroked 1.2 px with round caps.
namespace VerticalAlignIconPainter {

inline constexpr double kStrokeWidth = 1.2;
inline constexpr double kFrameRadius = 2;

struct Shape {
    QRectF frame;
    QList<QLineF> lines;
};

// The frame and lines in a square of side w.
Shape shape(VerticalAlignSlot slot, double w);

// Paints the icon into the square (0, 0, w, w) of the painter's coordinates.
void paint(QPainter& painter, VerticalAlignSlot slot, double w, QRgb color);

} // namespace VerticalAlignIconPainter
