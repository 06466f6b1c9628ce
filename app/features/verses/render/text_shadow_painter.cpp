#include "features/verses/render/text_shadow_painter.h"

#include "features/media/render/box_blur.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace TextShadowPainter {

double sigmaOf(double blurRadius)
{
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

namespace {

// Device pixels per logical unit along x (the painters here only scale and translate).
double deviceScale(const QPainter& painter)
{
    const QTransform t = painter.combinedTransform();
    const double scale = std::hypot(t.m11(), t.m12());
    return scale > 0 ? scale : 1.0;
}

// A blur wider than a pixel loses nothing when it is made at a lower resolution and drawn
// scaled up; at full resolution the shadow of a verse frame cost several milliseconds more.
constexpr double kMaxDeviceSigma = 0.8;

// Whether a row of a mask holds any ink; eight bytes at a time through the blank stretches,
// which are most of a mask.
bool hasInk(const uchar* row, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        quint64 word;
        std::memcpy(&word, row + x, 8);
        if (word != 0)
            return true;
    }
    for (; x < width; ++x) {
        if (row[x] != 0)
            return true;
    }
    return false;
}

// The bands of rows of an alpha mask that hold ink, grown by `margin` rows above and below.
// They are as wide as the mask: the raster engine steps its sampling position along each span
// from where the span starts, so a span cut short on the left would sample a hair elsewhere.
std::vector<QRect> inkStrips(const QImage& mask, int margin)
{
    std::vector<QRect> strips;
    QRect current;
    int blankRows = 0;
    const int width = mask.width();
    for (int y = 0; y < mask.height(); ++y) {
        if (!hasInk(mask.constScanLine(y), width)) {
            ++blankRows;
            continue;
        }
        const QRect ink(0, y, width, 1);
        // Strips closer than two margins would overlap: one strip then.
        if (!current.isNull() && blankRows <= 2 * margin) {
            current |= ink;
        } else {
            if (!current.isNull())
                strips.push_back(current.adjusted(-margin, -margin, margin, margin));
            current = ink;
        }
        blankRows = 0;
    }
    if (!current.isNull())
        strips.push_back(current.adjusted(-margin, -margin, margin, margin));
    return strips;
}

void paintShadow(QPainter& painter, const QRectF& bounds, const TextShadow& shadow,
    const std::function<void(QPainter&)>& draw)
{
    const double sigma = sigmaOf(shadow.blurRadius);
    const double scale = deviceScale(painter);
    const double downscale = std::max(1.0, sigma * scale / kMaxDeviceSigma);
    const double maskScale = scale / downscale;
    const double margin = std::ceil(3 * sigma) + 1;
    const QRectF region = bounds.adjusted(-margin, -margin, margin, margin);
    const QSize maskSize(
        int(std::ceil(region.width() * maskScale)), int(std::ceil(region.height() * maskScale)));
    if (maskSize.isEmpty()
        || qsizetype(maskSize.width()) * maskSize.height() > (qsizetype(1) << 26))
        return;

    QImage mask(maskSize, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.setRenderHint(QPainter::TextAntialiasing);
        m.scale(maskScale, maskScale);
        m.translate(-region.topLeft());
        draw(m);
    }
    BoxBlur::blurAlpha8(mask, sigma * maskScale);

    const QRectF target(region.topLeft() + shadow.offset, region.size());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if ((shadow.color & 0x00FFFFFF) == 0) {
        // A black shadow (the usual one) is the mask as black premultiplied pixels, the very
        // pixels Qt would make of an alpha-only image; handed over in this format, the scaled
        // draw takes the raster engine's fast path instead of converting the mask first.
        QImage black(maskSize, QImage::Format_ARGB32_Premultiplied);
        const int width = maskSize.width();
        for (int y = 0; y < maskSize.height(); ++y) {
            const uchar* in = mask.constScanLine(y);
            auto* out = reinterpret_cast<quint32*>(black.scanLine(y));
            for (int x = 0; x < width; ++x)
                out[x] = quint32(in[x]) << 24;
        }
        painter.setOpacity(painter.opacity() * qAlpha(shadow.color) / 255.0);
        // Only the bands of rows with ink are drawn: the rows between lines would only blend
        // nothing over the picture. Each band reaches a few mask rows beyond its ink, past the
        // reach of the smoothing, so the rows it leaves out are ones the whole draw would have
        // left as they were.
        const double toLogical = 1.0 / maskScale;
        for (const QRect& strip : inkStrips(mask, 3)) {
            painter.save();
            painter.setClipRect(QRectF(target.topLeft() + QPointF(strip.topLeft()) * toLogical,
                                    QSizeF(strip.size()) * toLogical),
                Qt::IntersectClip);
            painter.drawImage(target, black);
            painter.restore();
        }
    } else {
        QImage tinted(maskSize, QImage::Format_ARGB32_Premultiplied);
        const uint alpha = qAlpha(shadow.color);
        const uint red = qRed(shadow.color);
        const uint green = qGreen(shadow.color);
        const uint blue = qBlue(shadow.color);
        for (int y = 0; y < maskSize.height(); ++y) {
            const uchar* in = mask.constScanLine(y);
            auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
            for (int x = 0; x < maskSize.width(); ++x) {
                const uint a = (in[x] * alpha + 127) / 255;
                out[x] = qRgba(
                    (red * a + 127) / 255, (green * a + 127) / 255, (blue * a + 127) / 255, a);
            }
        }
        painter.drawImage(target, tinted);
    }
    painter.restore();
}

} // namespace

void paint(QPainter& painter, const QRectF& bounds, const QList<TextShadow>& shadows,
    const std::function<void(QPainter&)>& draw)
{
    for (const TextShadow& shadow : shadows) {
        if (qAlpha(shadow.color) == 0)
            continue;
        paintShadow(painter, bounds, shadow, draw);
    }
    draw(painter);
}

} // namespace TextShadowPainter
