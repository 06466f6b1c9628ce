/*
 * Scales the fixed canvas by the tighter side of a box and centres it there.
 */
#include "core/style/virtual_canvas_geometry.h"

#include <algorithm>

namespace VirtualCanvasGeometry {

Fit fit(const QSizeF& box)
{
    Fit result;
    if (!(box.width() > 0) || !(box.height() > 0))
        return result;
    // A 960×1080 box gives min(0.5, 1) = 0.5: the canvas becomes 960×540 at (0, 270) and its
    // content starts at (29, 286).
    result.scale = std::min(box.width() / kCanvasWidth, box.height() / kCanvasHeight);
    const QSizeF scaled = canvasSize() * result.scale;
    const QPointF origin((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2);
    result.canvasRect = QRectF(origin, scaled);
    const QRectF content = VirtualCanvasGeometry::contentRect();
    result.contentRect
        = QRectF(origin + content.topLeft() * result.scale, content.size() * result.scale);
    return result;
}

} // namespace VirtualCanvasGeometry
