#pragma once

#include "core/style/app_typography.h"
#include "features/stage/render/canvas_text_style.h"

#include <QRgb>

namespace context_tab {

// A widget text style as the verse painters take it, at a text scale.
CanvasTextStyle canvasStyle(const TextStyle& style, double scale, QRgb color);

} // namespace context_tab
