#pragma once

#include <QEasingCurve>

// The animation curves the components name, as cubic Béziers from (0, 0) to (1, 1).
namespace Curves {

QEasingCurve cubic(double x1, double y1, double x2, double y2);

inline QEasingCurve easeOut()
{
    return cubic(0.0, 0.0, 0.58, 1.0);
}
inline QEasingCurve easeOutCubic()
{
    return cubic(0.215, 0.61, 0.355, 1.0);
}
inline QEasingCurve easeInCubic()
{
    return cubic(0.55, 0.055, 0.675, 0.19);
}

} // namespace Curves
