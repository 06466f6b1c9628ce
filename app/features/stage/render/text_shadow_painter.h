#pragma once

#include "features/stage/render/canvas_text_style.h"

#include <QByteArray>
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
//
// `content`, when not empty, names what `draw` inks: two paints with equal content draw the very
// same coverage. A shadow painted a second time onto a premultiplied ARGB32 image is then made
// once more, as a layer of the image's size, and laid over the picture from then on while the
// text, the painter's transform and the shadow stay the same: the pixels are those of blurring
// it again.
void paint(QPainter& painter, const QRectF& bounds, const QList<TextShadow>& shadows,
    const std::function<void(QPainter&)>& draw, const QList<QRectF>& inkRects = {},
    const QByteArray& content = {});

// The shadow layers kept for reuse: turned off, every shadow is blurred and drawn anew (the
// pictures are the same either way); cleared, the next paint of each text makes its layer again.
void setLayerCacheEnabled(bool enabled);
void clearLayerCache();
// Shadows laid over a picture from a kept layer so far (for checking that the cache works).
quint64 layerCacheHits();

// Gaussian sigma of a blur radius, in the same units.
double sigmaOf(double blurRadius);

// A backdrop known to be plain: while one is set for a painter's image, every pixel of `area`
// (device pixels) holds `pixel` (as the image stores it), except where text painted through
// `paint` since then reached (its bounds, and the shadows it drew). A shadow's check that it
// would change nothing then reads only the pixels that text reached, not the whole area under
// it, and comes to the same answer. Whoever sets one paints nothing else onto the image while
// it is set, or tells of it through `markInked`. One at a time per thread.
class PlainBackdrop {
public:
    PlainBackdrop(const QPainter& painter, const QRect& area, quint32 pixel);
    ~PlainBackdrop();
    PlainBackdrop(const PlainBackdrop&) = delete;
    PlainBackdrop& operator=(const PlainBackdrop&) = delete;

private:
    friend struct BackdropAccess;
    const void* m_device;
    QRect m_area;
    quint32 m_pixel;
    QList<QRect> m_reached;
    PlainBackdrop* m_outer;
};

// Whether a plain backdrop is set for this painter's device, and telling it of paint put on
// `bounds` (the painter's coordinates) other than through `paint`.
bool tracksInk(const QPainter& painter);
void markInked(const QPainter& painter, const QRectF& bounds);

// Turned off, plain backdrops are ignored and every check reads the whole area under a shadow
// (the pictures are the same either way). Pixels read by those checks so far.
void setPlainBackdropsEnabled(bool enabled);
quint64 backdropPixelsRead();

} // namespace TextShadowPainter
