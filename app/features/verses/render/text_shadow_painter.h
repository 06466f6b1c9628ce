#pragma once

#include "features/verses/render/canvas_text_style.h"

#include <QList>
#include <QRectF>
#include <functional>

class QPainter;

// Text shadows: `draw` paints the content (in the painter's own coordinates); each shadow is
// that content's coverage, tinted with the shadow colour, blurred and painted at its offset
// before the content itself. `bounds` must hold everything `draw` paints. The mask is made at
// the painter's device scale (coarser for wide blurs, which hide the difference), so a monitor's
// small picture does not pay for full-size shadows.
namespace TextShadowPainter {

// `inkRects`, when given, hold every pixel `draw` inks (in the painter's coordinates); with
// them a shadow that could change no pixel (one of the very colour of the plain backdrop under
// it) is left out.
void paint(QPainter& painter, const QRectF& bounds, const QList<TextShadow>& shadows,
    const std::function<void(QPainter&)>& draw, const QList<QRectF>& inkRects = {});

// Gaussian sigma of a blur radius, in the same units.
double sigmaOf(double blurRadius);

} // namespace TextShadowPainter
