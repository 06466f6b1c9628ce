#include "platform/pixels/double_size.h"
#include "platform/pixels/two_thirds_size.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int alpha = random.bounded(256);
            row[x] = qRgba(random.bounded(alpha + 1), random.bounded(alpha + 1),
                random.bounded(alpha + 1), alpha);
        }
    }
    return image;
}

// What the output window drew before: the frame scaled smoothly over black by Qt's painter.
QImage smoothlyByQt(const QImage& frame, QSize size)
{
    QImage target(size, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(target.size())), frame);
    return target;
}

int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// Widths around the two pixels the vector loop takes at once, so its tail and both clamped
// edges are covered; bands written separately must join into the one picture.
TEST(DoubleSize, GivesTheSmoothScalesPixelsInBandsAndAtEveryWidth)
{
    for (const QSize size : {QSize(1, 1), QSize(2, 3), QSize(3, 2), QSize(17, 9), QSize(64, 36)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage frame = noise(size.width(), size.height());
        QImage doubled(size * 2, QImage::Format_RGB32);
        doubled.fill(Qt::white);
        const int split = size.height(); // an odd row for odd heights
        Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
            frame.height(), doubled.bits(), doubled.bytesPerLine(), 0, split);
        Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
            frame.height(), doubled.bits(), doubled.bytesPerLine(), split, size.height() * 2);
        // Qt's painter truncates its weights' products in two steps where this rounds once:
        // the two differ by a few levels at most, never by a shift of the picture.
        EXPECT_LE(largestDifference(doubled, smoothlyByQt(frame, doubled.size())), 3);
        for (int y = 0; y < doubled.height(); ++y)
            for (int x = 0; x < doubled.width(); ++x)
                ASSERT_EQ(qAlpha(doubled.pixel(x, y)), 255);
    }
}

// Every output pixel is exactly 9:3:3:1 of its nearest source pixels, rounded once (edges
// clamped), whatever vector width the processor lends the kernel: at widths around each vector
// step and the line a 4K window is made of, with and without the red/blue swap, and written in
// bands that meet at an odd row.
TEST(DoubleSize, EveryVectorWidthGivesTheExactWeights)
{
    std::vector<int> widths;
    for (int width = 1; width <= 40; ++width)
        widths.push_back(width);
    for (const int width : {63, 64, 65, 127, 200, 1920})
        widths.push_back(width);
    for (const int width : widths) {
        SCOPED_TRACE(width);
        const QImage frame = noise(width, 3);
        for (const bool swap : {false, true}) {
            QImage doubled(width * 2, 6, QImage::Format_RGB32);
            Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), width, 3,
                doubled.bits(), doubled.bytesPerLine(), 0, 3, swap);
            Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), width, 3,
                doubled.bits(), doubled.bytesPerLine(), 3, 6, swap);
            for (int row = 0; row < 6; ++row) {
                const int y = row / 2;
                const int other = row % 2 == 0 ? std::max(y - 1, 0) : std::min(y + 1, 2);
                const auto* near = frame.constScanLine(y);
                const auto* far = frame.constScanLine(other);
                const auto vertical = [&](int x, int c) {
                    x = std::clamp(x, 0, width - 1);
                    return 3 * near[x * 4 + c] + far[x * 4 + c];
                };
                const auto* out = doubled.constScanLine(row);
                for (int x = 0; x < width * 2; ++x) {
                    const int s = x / 2;
                    for (int c = 0; c < 3; ++c) {
                        const int here = 3 * vertical(s, c);
                        const int side = x % 2 == 0 ? vertical(s - 1, c) : vertical(s + 1, c);
                        const int to = swap ? 2 - c : c;
                        ASSERT_EQ(out[x * 4 + to], (here + side + 8) >> 4)
                            << "row " << row << " x " << x << " channel " << c;
                    }
                    ASSERT_EQ(out[x * 4 + 3], 255);
                }
            }
        }
    }
}

TEST(DoubleSize, WeighsTheNearestPixelsNineThreeThreeOne)
{
    // A 2 × 2 checker of 0 and 160: inside, every output pixel is 9:3:3:1 of the four.
    QImage frame(2, 2, QImage::Format_RGB32);
    frame.setPixel(0, 0, qRgb(160, 160, 160));
    frame.setPixel(1, 0, qRgb(0, 0, 0));
    frame.setPixel(0, 1, qRgb(0, 0, 0));
    frame.setPixel(1, 1, qRgb(160, 160, 160));
    QImage doubled(4, 4, QImage::Format_RGB32);
    Pixels::doubleSizeRows(frame.constBits(), frame.bytesPerLine(), 2, 2, doubled.bits(),
        doubled.bytesPerLine(), 0, 4);
    EXPECT_EQ(qRed(doubled.pixel(1, 1)), (9 * 160 + 160 + 8) / 16); // near the top-left 160
    EXPECT_EQ(qRed(doubled.pixel(2, 1)), (3 * 160 + 3 * 160 + 8) / 16);
    EXPECT_EQ(qRed(doubled.pixel(0, 0)), 160); // the corner clamps to its own pixel
}

// RGBA bytes doubled with the swap on the way give the pixels of swapping them first and doubling.
TEST(DoubleSize, SwapsRedAndBlueOnTheWayAsSwappingFirstWould)
{
    const QImage argb = noise(17, 9);
    const QImage rgba = argb.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage fromArgb(argb.size() * 2, QImage::Format_RGB32);
    QImage fromRgba(argb.size() * 2, QImage::Format_RGB32);
    Pixels::doubleSizeRows(argb.constBits(), argb.bytesPerLine(), argb.width(), argb.height(),
        fromArgb.bits(), fromArgb.bytesPerLine(), 0, fromArgb.height());
    Pixels::doubleSizeRows(rgba.constBits(), rgba.bytesPerLine(), rgba.width(), rgba.height(),
        fromRgba.bits(), fromRgba.bytesPerLine(), 0, fromRgba.height(), true);
    EXPECT_TRUE(fromRgba == fromArgb);
}

// Every output pixel of a two-thirds shrink worked out one at a time: 9:3:3:1 of its four nearest
// source pixels, rounded once.
QImage twoThirdsOneByOne(const QImage& frame)
{
    QImage shrunk(frame.size() * 2 / 3, QImage::Format_RGB32);
    for (int y = 0; y < shrunk.height(); ++y)
        for (int x = 0; x < shrunk.width(); ++x) {
            const int nearY = y / 2 * 3 + (y % 2 == 0 ? 0 : 2);
            const int nearX = x / 2 * 3 + (x % 2 == 0 ? 0 : 2);
            const QRgb p = frame.pixel(nearX, nearY);
            const QRgb across = frame.pixel(x / 2 * 3 + 1, nearY);
            const QRgb down = frame.pixel(nearX, y / 2 * 3 + 1);
            const QRgb diagonal = frame.pixel(x / 2 * 3 + 1, y / 2 * 3 + 1);
            const auto weigh = [&](int (*channel)(QRgb)) {
                return (9 * channel(p) + 3 * channel(across) + 3 * channel(down) + channel(diagonal)
                           + 8)
                    >> 4;
            };
            shrunk.setPixel(x, y, qRgb(weigh(qRed), weigh(qGreen), weigh(qBlue)));
        }
    return shrunk;
}

// 1080p frames on 720p screens. Odd and even widths around the eight output pixels the vector
// loop writes at once (with and without a tail after it), written in two bands that split a
// pair of output rows (an odd split row: 3, 5, 11, 19) or not.
TEST(TwoThirdsSize, GivesTheSmoothScalesPixelsInBandsAndAtEveryWidth)
{
    for (const QSize size : {QSize(3, 3), QSize(9, 6), QSize(15, 9), QSize(45, 12), QSize(51, 27),
             QSize(57, 30), QSize(96, 54)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage frame = noise(size.width(), size.height());
        QImage shrunk(size * 2 / 3, QImage::Format_RGB32);
        shrunk.fill(Qt::white);
        const int split = shrunk.height() / 2 + 1;
        Pixels::twoThirdsSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
            frame.height(), shrunk.bits(), shrunk.bytesPerLine(), 0, split);
        Pixels::twoThirdsSizeRows(frame.constBits(), frame.bytesPerLine(), frame.width(),
            frame.height(), shrunk.bits(), shrunk.bytesPerLine(), split, shrunk.height());
        EXPECT_TRUE(shrunk == twoThirdsOneByOne(frame));
        EXPECT_LE(largestDifference(shrunk, smoothlyByQt(frame, shrunk.size())), 3);
        for (int y = 0; y < shrunk.height(); ++y)
            for (int x = 0; x < shrunk.width(); ++x)
                ASSERT_EQ(qAlpha(shrunk.pixel(x, y)), 255);

        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        QImage swapped(shrunk.size(), QImage::Format_RGB32);
        Pixels::twoThirdsSizeRows(rgba.constBits(), rgba.bytesPerLine(), rgba.width(),
            rgba.height(), swapped.bits(), swapped.bytesPerLine(), 0, swapped.height(), true);
        EXPECT_TRUE(swapped == shrunk);
    }
}

} // namespace
