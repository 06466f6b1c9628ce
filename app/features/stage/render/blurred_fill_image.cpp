/*
 * Paints a picture into an area, either cropped to cover it or shown whole over a blurred,
 * covering copy of itself. paintFit works out a reduced size and sigma from the painter's scale,
 * gets the blur from a small cache shared by all callers, stretches it over the area and draws the
 * sharp picture on top. The cache has no lock, so painting has to stay on one thread.
 */
#include "features/stage/render/blurred_fill_image.h"

#include "features/stage/render/box_blur.h"

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <list>

namespace BlurredFillImage {

namespace {

// The blur is made at a resolution where sigma is a few pixels and drawn scaled up: a wide blur
// has no detail that the full resolution would keep.
constexpr double kSmallSigma = 4;

// The first three members are the key: the blurred pixels depend on nothing else. Another device
// scale usually gives another size, hence its own entry.
struct CachedBlur {
    qint64 imageKey;
    QSize size;
    double sigma;
    QImage blurred;
};

// Output pictures change background rarely but are painted often; a handful of entries covers
// the capture surface and the monitors.
std::list<CachedBlur>& blurCache()
{
    static std::list<CachedBlur> cache;
    return cache;
}

QImage blurredCover(const QImage& image, const QSize& size, double sigma)
{
    auto& cache = blurCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->imageKey == image.cacheKey() && it->size == size && it->sigma == sigma) {
            // Moves the hit to the front without copying it, which keeps the list in order of last
            // use.
            cache.splice(cache.begin(), cache, it);
            return cache.front().blurred;
        }
    }
    QImage small(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show through wherever the picture is
    // transparent.
    small.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur works on the pixels.
        QPainter p(&small);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image,
            coverSource(QSizeF(image.size()), QSizeF(size)));
    }
    BoxBlur::blurPixels(small, sigma);
    cache.push_front({image.cacheKey(), size, sigma, small});
    // Drops the entries used longest ago, leaving at most six.
    while (cache.size() > 6)
        cache.pop_back();
    return small;
}

double deviceScale(const QPainter& painter)
{
    const QTransform t = painter.combinedTransform();
    // The length of the transformed horizontal unit, so rotation does not alter it. It stands for
    // both axes, which presumes uniform scaling.
    const double scale = std::hypot(t.m11(), t.m12());
    return scale > 0 ? scale : 1.0;
}

} // namespace

QRectF coverSource(const QSizeF& imageSize, const QSizeF& area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return {};
    // The larger ratio leaves no gap, and the overflow is cut equally from both sides. A 1000 ×
    // 1000 image in a 1600 × 900 area gives 1.6, so the source is 1000 × 562.5 starting at (0,
    // 218.75).
    const double scale
        = std::max(area.width() / imageSize.width(), area.height() / imageSize.height());
    const QSizeF source(area.width() / scale, area.height() / scale);
    return {QPointF((imageSize.width() - source.width()) / 2,
                (imageSize.height() - source.height()) / 2),
        source};
}

QRectF fitTarget(const QSizeF& imageSize, const QRectF& area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return {};
    // The smaller ratio keeps the whole image inside: 1000 × 1000 in 1600 × 900 gives 0.9, a 900 ×
    // 900 target starting 350 from the left.
    const double scale
        = std::min(area.width() / imageSize.width(), area.height() / imageSize.height());
    const QSizeF target(imageSize.width() * scale, imageSize.height() * scale);
    return {area.center() - QPointF(target.width() / 2, target.height() / 2), target};
}

void paintCover(QPainter& painter, const QRectF& area, const QImage& image)
{
    if (image.isNull() || area.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, image, coverSource(QSizeF(image.size()), area.size()));
    painter.restore();
}

void paintFit(QPainter& painter, const QRectF& area, const QImage& image, double sigma)
{
    if (image.isNull() || area.isEmpty())
        return;
    const double deviceSigma = sigma * deviceScale(painter);
    // With sigma 32 at device scale 0.5, deviceSigma is 16, shrink 4 and scale 0.125, so a 1920 ×
    // 1080 area is blurred at 240 × 135 with sigma 4. At a deviceSigma of 4 or less shrink stays 1
    // and nothing is reduced.
    const double shrink = std::max(1.0, deviceSigma / kSmallSigma);
    const double scale = deviceScale(painter) / shrink;
    // Rounded up and held to at least one pixel, so a tiny area still gives a valid image.
    const QSize smallSize(std::max(1, int(std::ceil(area.width() * scale))),
        std::max(1, int(std::ceil(area.height() * scale))));
    const QImage blurred = blurredCover(image, smallSize, deviceSigma / shrink);

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, blurred);
    painter.drawImage(fitTarget(QSizeF(image.size()), area), image);
    painter.restore();
}

} // namespace BlurredFillImage
