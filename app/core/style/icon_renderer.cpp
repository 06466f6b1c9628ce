/*
 * Renders SVG assets into square images and keeps them in a cache shared by the whole process. A
 * request becomes a side in device pixels, is looked up by path, side and tint, and is drawn only
 * on a miss.
 */
#include "core/style/icon_renderer.h"

#include "core/style/app_assets.h"

#include <QCache>
#include <QDebug>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <cmath>

namespace IconRenderer {

namespace {

// Cost is counted in bytes, so the limit is 4 MiB of pixels, and the cache owns and deletes its
// images.
QCache<QString, QImage>& cache()
{
    // Around a few hundred small images: every icon in a handful of sizes and tints.
    static QCache<QString, QImage> images(4 * 1024 * 1024);
    return images;
}

// Failures are not cached, so a broken icon is tried again on each request; this set keeps the log
// to one line per path. Clearing the cache does not reset it.
void warnOnce(const QString& assetPath)
{
    static QSet<QString> warned;
    if (!warned.contains(assetPath)) {
        warned.insert(assetPath);
        qWarning().noquote() << "[icons] cannot draw" << assetPath;
    }
}

} // namespace

bool isValid(const QString& assetPath)
{
    const QString file = AppAssets::resolve(assetPath);
    if (file.isEmpty())
        return false;
    QSvgRenderer renderer(file);
    return renderer.isValid();
}

QImage render(
    const QString& assetPath, double size, std::optional<QRgb> color, double devicePixelRatio)
{
    if (!(size > 0) || !(devicePixelRatio > 0) || size * devicePixelRatio > 4096)
        return {};
    const int side = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    // The key holds device pixels, not the ratio: size 24 at ratio 2 and size 48 at ratio 1 share
    // one 48 px entry. That is why a hit sets the ratio on its own copy.
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(assetPath)
                            .arg(side)
                            .arg(color ? QString::number(*color, 16) : QStringLiteral("-"));
    if (const QImage* hit = cache().object(key)) {
        QImage copy = *hit;
        copy.setDevicePixelRatio(devicePixelRatio);
        return copy;
    }

    const QString file = AppAssets::resolve(assetPath);
    QSvgRenderer renderer(file);
    if (file.isEmpty() || !renderer.isValid()) {
        warnOnce(assetPath);
        return {};
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, side, side));
        if (color) {
            // Must follow the drawing: source-in keeps the alpha already in the image and replaces
            // its colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), QColor::fromRgba(*color));
        }
    }
    // QCache deletes an object at once if its cost exceeds the limit, as happens above 1024 px a
    // side, so the local image is returned, not the cached pointer.
    cache().insert(key, new QImage(image), static_cast<int>(image.sizeInBytes()));
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void clearCache()
{
    cache().clear();
}

} // namespace IconRenderer
