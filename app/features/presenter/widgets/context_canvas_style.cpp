#include "features/presenter/widgets/context_canvas_style.h"

namespace context_tab {

CanvasTextStyle canvasStyle(const TextStyle& style, double scale, QRgb color)
{
    CanvasTextStyle out;
    out.family = style.family;
    out.fontSize = style.fontSize * scale;
    out.fontWeight = style.fontWeight;
    out.italic = style.italic;
    out.color = color;
    out.height = style.height;
    return out;
}

} // namespace context_tab
