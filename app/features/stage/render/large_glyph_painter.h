#pragma once

#include <QList>
#include <QPointF>
#include <QTextLayout>

class QPainter;

// Output text is large: a verse at 120 px, its reference at 100. Qt's raster engine keeps
// glyphs up to 64 px in its glyph cache and fills every larger glyph as a path on every paint,
// which made one 1920 × 1080 verse frame cost some 40 ms. This painter draws a laid-out text
// from glyph images of its own instead: each glyph is filled as a path once, at the device size
// and colour, kept in a cache bounded by size, and blitted at its rounded device position.
namespace LargeGlyphPainter {

// Glyphs at least this large on the device go through the cache.
inline constexpr double kMinDevicePixelSize = 64;
inline constexpr qsizetype kCacheLimitBytes = 48 * 1024 * 1024;

// Whether `draw` can paint this layout on this painter: a transform of translation and uniform
// scaling only, text large enough on the device, and no run with a background brush.
bool suitable(const QPainter& painter, const QTextLayout& layout, double fontPixelSize);

// Paints every laid-out line at `position` (as QTextLayout::draw does) in the formats' colours
// (`fallbackColor` where a format has none), with underlines.
void draw(
    QPainter& painter, const QTextLayout& layout, const QPointF& position, QRgb fallbackColor);

// For tests and diagnostics.
qsizetype cachedBytes();
void clearCache();

} // namespace LargeGlyphPainter
