#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

// A background picture over a whole area: covering it (cropped, aspect kept), or fitted inside
// it (aspect kept) over a covering copy blurred with a Gaussian of sigma 32, which fills the
// bars around it. A null image (not loaded, or failed) draws nothing, so whatever lies beneath
// stays visible.
namespace BlurredFillImage {

inline constexpr double kBlurSigma = 32;

void paintCover(QPainter& painter, const QRectF& area, const QImage& image);
void paintFit(
    QPainter& painter, const QRectF& area, const QImage& image, double sigma = kBlurSigma);

// The part of the image that covers an area of the given size, centred.
QRectF coverSource(const QSizeF& imageSize, const QSizeF& area);
// Where the whole image lands when fitted into the area, centred.
QRectF fitTarget(const QSizeF& imageSize, const QRectF& area);

} // namespace BlurredFillImage
