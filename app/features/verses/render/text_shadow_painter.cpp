#include "features/verses/render/text_shadow_painter.h"

#include "features/media/render/box_blur.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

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
        // A black shadow (the usual one) is the mask itself: Qt draws an alpha-only image as
        // black, so no tinted copy is made.
        painter.setOpacity(painter.opacity() * qAlpha(shadow.color) / 255.0);
        painter.drawImage(target, mask);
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
