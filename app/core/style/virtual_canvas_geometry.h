#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

// Output content is laid out once on a logical 1920×1080 canvas (inset 58 px left and right,
// 32 px top and bottom) and scaled uniformly to the largest size that fits a box, centred.
namespace VirtualCanvasGeometry {

inline constexpr double kCanvasWidth = 1920;
inline constexpr double kCanvasHeight = 1080;
inline constexpr double kInsetHorizontal = 58;
inline constexpr double kInsetVertical = 32;

inline QSizeF canvasSize()
{
    return {kCanvasWidth, kCanvasHeight};
}
inline QMarginsF canvasInsets()
{
    return {kInsetHorizontal, kInsetVertical, kInsetHorizontal, kInsetVertical};
}
// The content area in canvas coordinates: (58, 32) 1804×1016.
inline QRectF contentRect()
{
    return QRectF(QPointF(0, 0), canvasSize()) - canvasInsets();
}

struct Fit {
    double scale = 0; // canvas px → box px
    QRectF canvasRect; // where the whole canvas lands in the box
    QRectF contentRect; // where the inset content area lands in the box
};

// The fit of the canvas into a box of the given size; an empty or invalid box gives scale 0.
Fit fit(const QSizeF& box);

} // namespace VirtualCanvasGeometry
