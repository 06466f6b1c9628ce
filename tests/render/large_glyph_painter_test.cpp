/*
 * Compares text painted through CanvasTextBlock with Qt's own drawing of the same layout, and
 * checks when the large glyph painter applies, how big its cache grows and whether it respects a
 * clip. Pictures are compared by their ink, meaning summed alpha and bounding box, because pen
 * positions may round differently and exact pixels need not match. The images start transparent
 * where ink is measured, so the background adds nothing.
 */
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/large_glyph_painter.h"
#include "render_test_support.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

// The ink of a picture: the sum of its alpha values, 0 to 255 per pixel, and the smallest
// rectangle around the pixels that have some.
struct Ink {
    double total = 0;
    QRect bounds;
};

Ink inkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha > 0) {
                ink.total += alpha;
                // The bounds start as a null rectangle, and uniting with a null rectangle gives
                // the other one, so the first inked pixel needs no special case.
                ink.bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The cached glyph images draw what Qt's own path filling draws: the same ink in the same place
// (up to rounding of pen positions to whole pixels).
TEST(LargeGlyphPainter, DrawsWhatQtDraws)
{
    render_test::ensureFonts();
    CanvasTextStyle style;
    style.fontSize = 120;
    style.fontWeight = 700;
    style.underline = true;
    QTextCharFormat italic;
    italic.setFontItalic(true);
    // The italic range starts at 4 and is 5 characters long, covering "[the]" with its brackets;
    // the reference layout below must use the same split.
    CanvasTextBlock block("And [the] LORD, aeg", style, Qt::AlignLeft, {{4, 5, italic}});
    block.layout(1800);

    QImage cached(1800, 200, QImage::Format_ARGB32_Premultiplied);
    cached.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are counted.
        QPainter p(&cached);
        // Makes sure this size and transform qualify for the large glyph painter; otherwise the
        // comparison could end up setting Qt's drawing against itself.
        ASSERT_TRUE(LargeGlyphPainter::suitable(p, QTextLayout(""), style.fontSize));
        block.paint(p, QPointF(10, 10));
    }
    QImage reference(cached.size(), QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        // Qt's own drawing of the same layout (its glyphs filled as paths).
        QPainter p(&reference);
        QTextLayout layout("And [the] LORD, aeg", style.font());
        QTextCharFormat base;
        base.setFont(style.font());
        base.setFontUnderline(true);
        base.setForeground(Qt::white);
        QTextCharFormat slanted = base;
        slanted.setFontItalic(true);
        // The three ranges cover all 19 characters (4 + 5 + 10) without a gap, so the underline
        // and the white colour reach the slanted part too.
        layout.setFormats({{0, 4, base}, {4, 5, slanted}, {9, 10, base}});
        layout.beginLayout();
        // Only one line is created, so the text has to fit into 1800 pixels; whatever wrapped
        // would be missing from the reference.
        layout.createLine().setLineWidth(1800);
        layout.endLayout();
        layout.draw(&p, QPointF(10, 10));
    }
    const Ink ours = inkOf(cached);
    const Ink qts = inkOf(reference);
    // Guards the division below and stops two empty pictures from passing as equal.
    ASSERT_GT(qts.total, 0);
    EXPECT_NEAR(ours.total / qts.total, 1.0, 0.03);
    EXPECT_LE(std::abs(ours.bounds.left() - qts.bounds.left()), 2);
    EXPECT_LE(std::abs(ours.bounds.right() - qts.bounds.right()), 2);
    EXPECT_LE(std::abs(ours.bounds.bottom() - qts.bounds.bottom()), 2);
}

TEST(LargeGlyphPainter, OnlyLargeTextOnPlainTransformsAndTheCacheStaysBounded)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const QTextLayout layout("x");
    EXPECT_FALSE(LargeGlyphPainter::suitable(p, layout, 44));
    EXPECT_TRUE(LargeGlyphPainter::suitable(p, layout, 100));
    // Size 100 at a quarter scale reaches the device at 25, below the 44 already refused above.
    p.scale(0.25, 0.25); // a small monitor: Qt's own glyph cache serves it
    EXPECT_FALSE(LargeGlyphPainter::suitable(p, layout, 100));
    // The scale is undone first so that the rotation alone causes the next refusal.
    p.resetTransform();
    p.rotate(5);
    EXPECT_FALSE(LargeGlyphPainter::suitable(p, layout, 100));
    p.end();

    // Starts from an empty cache so that the bytes counted at the end come from the loop below.
    LargeGlyphPainter::clearCache();
    CanvasTextStyle style;
    // Runs through 110 sizes, 70 to 397, to put pressure on the cache limit.
    for (int size = 70; size < 400; size += 3) {
        CanvasTextBlock block("The quick brown fox jumps over the lazy dog", style.withSize(size));
        block.layout(1e6);
        // The target's pixels are not read, so it can be tiny and left unfilled.
        QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        block.paintPlain(painter, QPointF(0, 0));
    }
    // Without this check an unused cache would satisfy the upper limit as well.
    EXPECT_GT(LargeGlyphPainter::cachedBytes(), 0);
    EXPECT_LE(LargeGlyphPainter::cachedBytes(), LargeGlyphPainter::kCacheLimitBytes);
}

// Glyphs wholly inside a clip path are blitted with the clip switched off; those it cuts through
// stay clipped, the underline too, and the painter keeps its clip afterwards.
TEST(LargeGlyphPainter, KeepsToAClipPath)
{
    render_test::ensureFonts();
    CanvasTextStyle style;
    style.fontSize = 120;
    style.underline = true;
    CanvasTextBlock block("Amen Amen", style);
    block.layout(1e6);
    QImage image(700, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterPath clip;
    // Rounded corners make the clip a real path and not a plain rectangle. It ends at x = 300, so
    // the columns from 300 on must stay empty.
    clip.addRoundedRect(QRectF(0, 0, 300, 200), 8, 8);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clip);
    block.paintPlain(p, QPointF(10, 10));
    EXPECT_TRUE(p.hasClipping());
    p.end();
    Ink inside;
    Ink outside;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                (x < 300 ? inside : outside).bounds |= QRect(x, y, 1, 1);
        }
    }
    // Shows that text was painted at all, since a blank image would pass the outside check too.
    EXPECT_FALSE(inside.bounds.isEmpty());
    EXPECT_TRUE(outside.bounds.isEmpty()) << outside.bounds.left();
}

} // namespace
