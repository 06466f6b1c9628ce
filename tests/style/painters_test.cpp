/*
 * Renders the checkerboard and the SVG icons into images and inspects the pixels. The checkerboard
 * is probed at single points on both sides of its edges, whereas icons are judged by how many
 * pixels they cover, which avoids storing reference pictures. The icon list is read from the
 * source tree, so each name in it must resolve to an asset and produce a plausible glyph. Bad
 * paths and sizes must yield a null image.
 */
#include "core/style/app_assets.h"
#include "core/style/app_colors.h"
#include "core/style/checkerboard_painter.h"
#include "core/style/icon_renderer.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

QStringList iconNames()
{
    // The macro has to expand to a string literal, since it is joined to the path at compile time.
    QFile file(QStringLiteral(ORLINDE_TEST_SOURCE_ROOT "/tools/icons/icons.txt"));
    // An unreadable list comes back empty and is caught by the size assertion in the icon test.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Trimming also removes the carriage return of Windows line endings, which would otherwise
        // become part of the asset path.
        const QString name = QString::fromUtf8(line.trimmed());
        if (!name.isEmpty() && !name.startsWith(u'#'))
            names << name;
    }
    return names;
}

} // namespace

TEST(CheckerboardPainter, WholeSquaresFromTheTopLeft)
{
    // Counts round up: 30 / 12 = 2.5 needs 3 squares, while 24 / 12 fits exactly 2.
    EXPECT_EQ(CheckerboardPainter::grid({30, 30}, 12).columns, 3);
    EXPECT_EQ(CheckerboardPainter::grid({30, 30}, 12).rows, 3);
    EXPECT_EQ(CheckerboardPainter::grid({24, 25}, 12).columns, 2);
    EXPECT_EQ(CheckerboardPainter::grid({24, 25}, 12).rows, 3);
    // A zero cell size must give an empty grid instead of a division by zero.
    EXPECT_EQ(CheckerboardPainter::grid({30, 30}, 0).columns, 0);
    EXPECT_EQ(CheckerboardPainter::grid({0, 30}, 4).rows, 0);

    // A 30×30 box with 12 px cells paints 3×3 squares; the last ones reach 6 px past the box.
    QImage image(40, 40, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this fill the probes outside the pattern
    // would read garbage.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        CheckerboardPainter::paint(painter, {30, 30}, 12);
    }
    using AppColors::checkerDark;
    using AppColors::checkerLight;
    // A square is light when column + row is even. Pixel (35, 13) lies in column 2, row 1, so it
    // is dark; 35 is the last painted pixel and 36 must still be transparent.
    const struct {
        int x, y;
        QRgb expected;
    } probes[] = {
        {0, 0, checkerLight},
        {12, 0, checkerDark},
        {0, 12, checkerDark},
        {12, 12, checkerLight},
        {24, 0, checkerLight},
        {35, 35, checkerLight},
        {35, 13, checkerDark},
        {36, 36, 0},
        {39, 0, 0},
    };
    for (const auto& p : probes)
        EXPECT_EQ(image.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST(Icons, EveryListedIconExistsAndRenders)
{
    const QStringList names = iconNames();
    // Update this count together with the list. Without the assertion, an empty list would skip
    // the loop and pass.
    ASSERT_EQ(names.size(), 68);
    for (const QString& name : names) {
        const QString asset = QStringLiteral("assets/images/icons/%1.svg").arg(name);
        ASSERT_FALSE(AppAssets::resolve(asset).isEmpty()) << name.toStdString();
        const QImage image = IconRenderer::render(asset, 24);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        // Every glyph covers a real part of its square, none fills it.
        EXPECT_GT(inked, 12) << name.toStdString();
        // The limit of 552 out of 576 pixels catches an icon that renders as a solid block.
        EXPECT_LT(inked, 24 * 24 - 24) << name.toStdString();
    }
}

TEST(Icons, TintTakesTheColourAndKeepsCoverage)
{
    const QString asset = QStringLiteral("assets/images/icons/mingcute--check-fill.svg");
    const QImage plain = IconRenderer::render(asset, 20).convertToFormat(QImage::Format_ARGB32);
    const QImage tinted
        = IconRenderer::render(asset, 20, AppColors::red).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(plain.size(), QSize(20, 20));
    int inked = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const QRgb p = plain.pixel(x, y);
            const QRgb t = tinted.pixel(x, y);
            EXPECT_EQ(qAlpha(p), qAlpha(t));
            // Partly covered pixels can lose colour precision through premultiplied alpha, so the
            // exact tint is required only where the pixel is opaque.
            if (qAlpha(t) == 255) {
                ++inked;
                EXPECT_EQ(t, AppColors::red);
            }
        }
    }
    // Makes sure the colour check above actually ran on a fair number of pixels.
    EXPECT_GT(inked, 20);

    // A translucent tint multiplies the coverage, as a disabled icon needs.
    const QImage faint = IconRenderer::render(asset, 20, AppColors::withAlpha(AppColors::red, 0.3))
                             .convertToFormat(QImage::Format_ARGB32);
    // The highest alpha belongs to a fully covered pixel, so it shows the tint's own alpha without
    // edge smoothing.
    int maxAlpha = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
    // 0.3 × 255 = 76.5, stored as 77; the tolerance allows for one more rounding step.
    EXPECT_NEAR(maxAlpha, 77, 1);
}

TEST(Icons, HighDensityAndBadPaths)
{
    const QImage sharp = IconRenderer::render(
        QStringLiteral("assets/images/icons/mingcute--sun-fill.svg"), 18, std::nullopt, 2.0);
    // The size is in logical pixels: 18 at a ratio of 2 gives 36 device pixels, and the image
    // carries the ratio so that it is still drawn at 18.
    EXPECT_EQ(sharp.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_TRUE(IconRenderer::render(QStringLiteral("assets/images/icons/nope.svg"), 18).isNull());
    // A path that does not name an SVG must also end in a null image.
    EXPECT_TRUE(IconRenderer::render(QStringLiteral("assets/fonts/OFL-Inter.txt"), 18).isNull());
    EXPECT_TRUE(
        IconRenderer::render(QStringLiteral("assets/images/icons/mingcute--sun-fill.svg"), 0)
            .isNull());
    EXPECT_FALSE(IconRenderer::isValid(QStringLiteral("assets/images/icons/nope.svg")));
}
