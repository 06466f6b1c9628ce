/*
 * Builds a one-segment Bézier easing curve; it ends at (1, 1), where Qt expects easing to finish.
 */
#include "core/style/curves.h"

#include <QPointF>

namespace Curves {

QEasingCurve cubic(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace Curves
