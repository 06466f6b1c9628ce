#include "features/stage/render/large_glyph_painter.h"

#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <algorithm>
#include <cmath>
#include <vector>

namespace LargeGlyphPainter {

namespace {

struct GlyphKey {
    QString font;
    quint32 glyph;
    qint64 scaleMicro;
    QRgb color;

    bool operator==(const GlyphKey&) const = default;
};

size_t qHash(const GlyphKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.font, key.glyph, key.scaleMicro, key.color);
}

struct GlyphImage {
    QImage image; // null for glyphs without ink (blanks)
    QPoint offset; // of the image's top left from the pen position, in device pixels
    quint64 lastUse = 0;
};

struct Cache {
    QHash<GlyphKey, GlyphImage> glyphs;
    qsizetype bytes = 0;
    quint64 uses = 0;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

// Describes the font engine by what it draws, not by its address: engines come and go.
QString fontKey(const QRawFont& font)
{
    return font.familyName() + QLatin1Char('|') + font.styleName() + QLatin1Char('|')
        + QString::number(font.pixelSize(), 'g', 10) + QLatin1Char('|')
        + QString::number(font.weight()) + QLatin1Char('|') + QString::number(int(font.style()));
}

void evictOldest(Cache& c)
{
    // The older half goes; what the current picture uses was touched last.
    std::vector<quint64> uses;
    uses.reserve(c.glyphs.size());
    for (const GlyphImage& glyph : std::as_const(c.glyphs))
        uses.push_back(glyph.lastUse);
    std::nth_element(uses.begin(), uses.begin() + uses.size() / 2, uses.end());
    const quint64 median = uses[uses.size() / 2];
    for (auto it = c.glyphs.begin(); it != c.glyphs.end();) {
        if (it->lastUse <= median) {
            c.bytes -= it->image.sizeInBytes();
            it = c.glyphs.erase(it);
        } else {
            ++it;
        }
    }
}

const GlyphImage& glyphImage(
    const QRawFont& font, const QString& key, quint32 glyph, double scale, QRgb color)
{
    Cache& c = cache();
    const GlyphKey glyphKey {key, glyph, qint64(std::llround(scale * 1e6)), color};
    auto it = c.glyphs.find(glyphKey);
    if (it == c.glyphs.end()) {
        GlyphImage made;
        QPainterPath path = QTransform::fromScale(scale, scale).map(font.pathForGlyph(glyph));
        // Outlines may overlap themselves (bold and variable faces): fill by winding.
        path.setFillRule(Qt::WindingFill);
        const QRectF bounds = path.boundingRect();
        if (!path.isEmpty() && bounds.width() > 0 && bounds.height() > 0) {
            made.offset
                = QPoint(int(std::floor(bounds.left())) - 1, int(std::floor(bounds.top())) - 1);
            const QSize size(int(std::ceil(bounds.right())) - made.offset.x() + 1,
                int(std::ceil(bounds.bottom())) - made.offset.y() + 1);
            made.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            made.image.fill(Qt::transparent);
            QPainter p(&made.image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(-made.offset);
            p.fillPath(path, QColor::fromRgba(color));
        }
        c.bytes += made.image.sizeInBytes();
        if (c.bytes > kCacheLimitBytes && !c.glyphs.isEmpty())
            evictOldest(c);
        it = c.glyphs.insert(glyphKey, made);
    }
    it->lastUse = ++c.uses;
    return *it;
}

QRgb colorOf(const QTextCharFormat& format, QRgb fallback)
{
    const QBrush brush = format.foreground();
    return brush.style() == Qt::NoBrush ? fallback : brush.color().rgba();
}

} // namespace

bool suitable(const QPainter& painter, const QTextLayout& layout, double fontPixelSize)
{
    const QTransform t = painter.combinedTransform();
    if (t.type() > QTransform::TxScale || std::abs(t.m11() - t.m22()) > 1e-9 || t.m11() <= 0)
        return false;
    if (fontPixelSize * t.m11() < kMinDevicePixelSize)
        return false;
    for (const QTextLayout::FormatRange& range : layout.formats()) {
        if (range.format.background().style() != Qt::NoBrush)
            return false;
    }
    return true;
}

void draw(QPainter& painter, const QTextLayout& layout, const QPointF& position, QRgb fallbackColor)
{
    const QTransform t = painter.combinedTransform();
    const double scale = t.m11();
    QList<QTextLayout::FormatRange> ranges = layout.formats();
    if (ranges.isEmpty())
        ranges.append({0, int(layout.text().size()), QTextCharFormat()});

    painter.save();
    painter.resetTransform();
    // Glyphs land on whole pixels untransformed: smoothing would change no pixel, but it keeps
    // the raster engine off its fast blit and sends every glyph through span filling (at 4K
    // through worker threads too).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A clip path (the output picture's rounded frame) sends every blit down the raster
    // engine's span-by-span path, which is several times slower for a large glyph and at 4K
    // hands each glyph to worker threads. A glyph wholly inside the clip, a pixel of
    // antialiasing to spare, is drawn with the clip switched off: the very same pixels.
    const bool clipped = painter.hasClipping();
    const QPainterPath clip = clipped ? painter.clipPath() : QPainterPath();
    // Most glyphs lie well inside the clip: a rectangle found inside it once answers for them
    // without asking the path (a frame's rounded corners reach a few pixels in).
    QRectF inside;
    if (clipped) {
        const QRectF bounds = clip.boundingRect();
        const double inset = std::min(bounds.width(), bounds.height()) / 20;
        const QRectF candidate = bounds.adjusted(inset, inset, -inset, -inset);
        if (candidate.isValid() && clip.contains(candidate))
            inside = candidate;
    }
    bool clipOn = clipped;
    auto setClip = [&](const QRectF& deviceRect) {
        const QRectF reach = deviceRect.adjusted(-1, -1, 1, 1);
        const bool needed = clipped && !inside.contains(reach) && !clip.contains(reach);
        if (needed != clipOn) {
            painter.setClipping(needed);
            clipOn = needed;
        }
    };
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        for (const QTextLayout::FormatRange& range : std::as_const(ranges)) {
            const int from = std::max(range.start, lineStart);
            const int to = std::min(range.start + range.length, lineEnd);
            if (to <= from)
                continue;
            const QRgb color = colorOf(range.format, fallbackColor);
            for (const QGlyphRun& run : line.glyphRuns(from, to - from)) {
                const QRawFont font = run.rawFont();
                const QString key = fontKey(font);
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                for (qsizetype i = 0; i < glyphs.size(); ++i) {
                    const QPointF pen = t.map(position + positions[i]);
                    const GlyphImage& glyph = glyphImage(font, key, glyphs[i], scale, color);
                    if (!glyph.image.isNull()) {
                        const QPoint at(int(std::lround(pen.x())) + glyph.offset.x(),
                            int(std::lround(pen.y())) + glyph.offset.y());
                        setClip(QRectF(QRect(at, glyph.image.size())));
                        painter.drawImage(at, glyph.image);
                    }
                }
                if (run.underline() && !positions.isEmpty()) {
                    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
                    const double left = positions.first().x();
                    const double right = positions.last().x() + advances.last().x();
                    // Placed as Qt places its own underline: centred half a pixel below the
                    // rounded-up underline position.
                    const double thickness = std::max(1.0 / scale, font.lineThickness());
                    const double y = positions.first().y() + std::ceil(font.underlinePosition())
                        + 0.5 - thickness / 2;
                    const QRectF line = t.mapRect(
                        QRectF(position + QPointF(left, y), QSizeF(right - left, thickness)));
                    setClip(line);
                    painter.fillRect(line, QColor::fromRgba(color));
                }
            }
        }
    }
    painter.restore();
}

qsizetype cachedBytes()
{
    return cache().bytes;
}

void clearCache()
{
    cache().glyphs.clear();
    cache().bytes = 0;
}

} // namespace LargeGlyphPainter
