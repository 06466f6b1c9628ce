#include "features/stage/render/blurred_fill_image.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A portrait picture: top half red, bottom half blue, with a white stripe down the middle.
QImage portrait()
{
    QImage image(90, 160, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, 90, 80, Qt::red);
    p.fillRect(0, 80, 90, 80, Qt::blue);
    p.fillRect(40, 0, 10, 160, Qt::white);
    return image;
}

QImage paintArea(const std::function<void(QPainter&, const QRectF&)>& paint)
{
    QImage out(320, 180, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paint(p, QRectF(0, 0, 320, 180));
    return out;
}

TEST(BlurredFillImage, GeometryOfCoverAndFit)
{
    EXPECT_EQ(BlurredFillImage::coverSource({90, 160}, {320, 180}), QRectF(0, 54.6875, 90, 50.625));
    EXPECT_EQ(BlurredFillImage::fitTarget({90, 160}, QRectF(0, 0, 320, 180)),
        QRectF(109.375, 0, 101.25, 180));
}

TEST(BlurredFillImage, FillCoversTheAreaWithTheCroppedPicture)
{
    const QImage out = paintArea(
        [](QPainter& p, const QRectF& area) { BlurredFillImage::paintCover(p, area, portrait()); });
    // The middle band of the picture: red above blue, the stripe in the middle, nothing
    // transparent.
    EXPECT_EQ(out.pixel(10, 5), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(10, 175), qRgb(0, 0, 255));
    EXPECT_EQ(out.pixel(160, 90), qRgb(255, 255, 255));
}

TEST(BlurredFillImage, FitShowsTheSharpPictureOverItsBlurredCopy)
{
    const QImage out = paintArea([](QPainter& p, const QRectF& area) {
        BlurredFillImage::paintFit(p, area, portrait(), 8);
    });
    // Sharp in the middle column.
    EXPECT_EQ(out.pixel(120, 2), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(120, 177), qRgb(0, 0, 255));
    // The bars are filled by the blurred cover: opaque, a mix rather than a pure colour where red
    // meets blue.
    const QRgb bar = out.pixel(20, 90);
    EXPECT_EQ(qAlpha(bar), 255);
    EXPECT_GT(qRed(bar), 40);
    EXPECT_GT(qBlue(bar), 40);
}

TEST(BlurredFillImage, NullImageDrawsNothing)
{
    const QImage out = paintArea([](QPainter& p, const QRectF& area) {
        BlurredFillImage::paintFit(p, area, QImage());
        BlurredFillImage::paintCover(p, area, QImage());
    });
    EXPECT_EQ(out.pixel(160, 90), 0u);
}

} // namespace
