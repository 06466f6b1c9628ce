/*
 * Lays a paragraph out with QTextLayout and paints it with or without shadows. layout and
 * layoutElided each build a fresh layout through buildLayout and place its lines with placeLines,
 * which also records the width and height. Until one of them has run, the public measuring and
 * painting methods report nothing and draw nothing. paint picks between a plain draw, a draw that
 * also notes the covered area, and a shadowed draw through TextShadowPainter, which gets
 * paintPlain as a callback along with ink rectangles and a key.
 */
#include "features/stage/render/canvas_text_block.h"

#include "features/stage/render/large_glyph_painter.h"
#include "features/stage/render/text_shadow_painter.h"

#include <QDataStream>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace {

QTextCharFormat baseFormat(const CanvasTextStyle& style)
{
    QTextCharFormat format;
    format.setFont(style.font(), QTextCharFormat::FontPropertiesAll);
    format.setForeground(QColor::fromRgba(style.color));
    if (style.underline) {
        format.setFontUnderline(true);
        // The underline colour is set apart from the foreground, so a range that only changes the
        // foreground keeps the base colour under its text.
        format.setUnderlineColor(QColor::fromRgba(style.color));
    }
    return format;
}

// The base format everywhere, each given range merged over it. Ranges are expected not to
// overlap; a later one wins where they do.
QList<QTextLayout::FormatRange> completeFormats(
    int length, const QTextCharFormat& base, const QList<QTextLayout::FormatRange>& ranges)
{
    QList<QTextLayout::FormatRange> out;
    QList<QTextLayout::FormatRange> sorted = ranges;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const auto& a, const auto& b) { return a.start < b.start; });
    int pos = 0;
    for (const auto& range : sorted) {
        // For a length of 10 and a range of 4 from 3 the result is 0 to 2 base, 3 to 6 merged, 7
        // to 9 base. Clamping keeps a range that sticks out of the text from producing an invalid
        // one.
        const int start = std::clamp(range.start, pos, length);
        const int end = std::clamp(range.start + range.length, start, length);
        if (start > pos)
            out.append({pos, start - pos, base});
        if (end > start) {
            QTextCharFormat merged = base;
            // Merging keeps the base properties that the range does not set.
            merged.merge(range.format);
            out.append({start, end - start, merged});
        }
        pos = std::max(pos, end);
    }
    if (pos < length)
        out.append({pos, length - pos, base});
    return out;
}

// Drops ranges starting at or after n and shortens those running past it, as elided text can be
// shorter than the text the ranges were made for.
QList<QTextLayout::FormatRange> clipFormats(const QList<QTextLayout::FormatRange>& formats, int n)
{
    QList<QTextLayout::FormatRange> out;
    for (const auto& range : formats) {
        if (range.start >= n)
            continue;
        QTextLayout::FormatRange clipped = range;
        clipped.length = std::min(range.length, n - range.start);
        out.append(clipped);
    }
    return out;
}

} // namespace

CanvasTextBlock::CanvasTextBlock(const QString& text, const CanvasTextStyle& style,
    Qt::Alignment alignment, QList<QTextLayout::FormatRange> formats)
    : m_text(text)
    , m_style(style)
    , m_alignment(alignment)
    , m_formats(std::move(formats))
{
    // QTextLayout breaks lines at the separator character. One character replaces one, so the
    // positions in m_formats stay valid.
    m_text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

CanvasTextBlock::~CanvasTextBlock() = default;
CanvasTextBlock::CanvasTextBlock(CanvasTextBlock&&) noexcept = default;
CanvasTextBlock& CanvasTextBlock::operator=(CanvasTextBlock&&) noexcept = default;

void CanvasTextBlock::buildLayout(const QString& text)
{
    m_layout = std::make_unique<QTextLayout>(text, m_style.font());
    QTextOption option(m_alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    const QTextCharFormat base = baseFormat(m_style);
    m_layout->setFormats(
        completeFormats(int(text.size()), base, clipFormats(m_formats, int(text.size()))));
}

void CanvasTextBlock::placeLines(double width, int maxLines)
{
    m_layout->beginLayout();
    double y = 0;
    int count = 0;
    const std::optional<double> lineBox
        = m_style.height ? std::optional<double>(*m_style.height * m_style.fontSize) : std::nullopt;
    while (maxLines <= 0 || count < maxLines) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        // Ascent and descent are known only once the width has filled the line with text.
        line.setLineWidth(width);
        if (lineBox) {
            const double ascent = line.ascent();
            const double glyphs = ascent + line.descent();
            // Size 40 and height 1.25 give a box of 50. With ascent 36 and descent 9 the baseline
            // lies at 36 × 50 / 45 = 40, so the line moves down by 4 and 1 of the 5 extra units
            // falls below.
            const double baseline = glyphs > 0 ? ascent * *lineBox / glyphs : ascent;
            line.setPosition(QPointF(0, y + baseline - ascent));
            y += *lineBox;
        } else {
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        ++count;
    }
    m_layout->endLayout();
    m_width = width;
    m_height = y;
}

void CanvasTextBlock::layout(double width, int maxLines)
{
    buildLayout(m_text);
    placeLines(std::max(width, 0.0), maxLines);
}

void CanvasTextBlock::layoutElided(double width)
{
    width = std::max(width, 0.0);
    // Measures a candidate on one practically unbounded line with the same formats as the final
    // layout; the 0.01 absorbs rounding.
    auto fits = [&](const QString& candidate) {
        QTextLayout probe(candidate, m_style.font());
        QTextOption option(m_alignment);
        option.setWrapMode(QTextOption::NoWrap);
        probe.setTextOption(option);
        probe.setFormats(completeFormats(int(candidate.size()), baseFormat(m_style),
            clipFormats(m_formats, int(candidate.size()))));
        probe.beginLayout();
        QTextLine line = probe.createLine();
        line.setLineWidth(1e9);
        probe.endLayout();
        return line.naturalTextWidth() <= width + 0.01;
    };
    QString text = m_text;
    // Forced breaks become spaces, since a separator would end the single line early.
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    if (!fits(text)) {
        const QString ellipsis = QStringLiteral("\u2026");
        int lo = 0;
        // Binary search for the longest prefix that fits with the ellipsis; the full length is
        // already ruled out. With 10 characters of which 4 fit, mid goes 4, 7, 5 and best stays 4.
        // If no prefix fits, the ellipsis stands alone.
        int hi = int(text.size()) - 1;
        int best = 0;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            if (fits(text.left(mid) + ellipsis)) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        text = text.left(best) + ellipsis;
    }
    buildLayout(text);
    // No wrapping: one line even when the ellipsis alone is wider than the box.
    QTextOption option = m_layout->textOption();
    option.setWrapMode(QTextOption::NoWrap);
    m_layout->setTextOption(option);
    placeLines(width, 1);
}

double CanvasTextBlock::naturalWidth() const
{
    if (!m_layout)
        return 0;
    double widest = 0;
    for (int i = 0; i < m_layout->lineCount(); ++i)
        widest = std::max(widest, m_layout->lineAt(i).naturalTextWidth());
    return widest;
}

QList<CanvasTextBlock::Piece> CanvasTextBlock::pieces() const
{
    QList<Piece> out;
    if (!m_layout)
        return out;
    const QString& text = m_layout->text();
    for (int l = 0; l < m_layout->lineCount(); ++l) {
        const QTextLine line = m_layout->lineAt(l);
        const int end = line.textStart() + line.textLength();
        int i = line.textStart();
        while (i < end) {
            // Each round takes at least one character, so the loop ends. A line starting with
            // spaces yields a piece of width 0 that holds them.
            const int wordStart = i;
            while (i < end && !text.at(i).isSpace())
                ++i;
            const int wordEnd = i;
            bool lineBreak = false;
            while (i < end && text.at(i).isSpace()) {
                // QChar counts the line separator as a space, so a forced break is found among the
                // spaces after a word.
                lineBreak = lineBreak || text.at(i) == QChar::LineSeparator;
                ++i;
            }
            const double wordX = line.cursorToX(wordStart);
            const double spaceX = line.cursorToX(wordEnd);
            out.append({spaceX - wordX, line.cursorToX(i) - spaceX, lineBreak});
        }
    }
    return out;
}

int CanvasTextBlock::lineCount() const
{
    return m_layout ? m_layout->lineCount() : 0;
}

void CanvasTextBlock::paintPlain(QPainter& painter, const QPointF& topLeft) const
{
    if (!m_layout)
        return;
    if (LargeGlyphPainter::suitable(painter, *m_layout, m_style.fontSize)) {
        LargeGlyphPainter::draw(painter, *m_layout, topLeft, m_style.color);
        return;
    }
    painter.save();
    painter.setPen(QColor::fromRgba(m_style.color));
    m_layout->draw(&painter, topLeft);
    painter.restore();
}

QList<QRectF> CanvasTextBlock::inkRects(const QPointF& topLeft) const
{
    // Each line's box (underlines stay inside it) and the outlines' bounds of its glyphs, which
    // reach past the box with overhangs and accents.
    QList<QRectF> rects;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        QRectF ink = line.naturalTextRect();
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRawFont font = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
                // Glyph bounds are relative to the glyph's origin on the baseline, hence the shift
                // by its position; glyphs without an outline, such as spaces, add nothing.
                const QRectF glyph = font.boundingRect(glyphs[g]);
                if (!glyph.isEmpty())
                    ink |= glyph.translated(positions[g]);
            }
        }
        rects.append(ink.translated(topLeft));
    }
    return rects;
}

QByteArray CanvasTextBlock::inkKey(const QPointF& topLeft) const
{
    // The text comes from the layout, not from m_text, so elided and full layouts differ. Shadows
    // are left out because they do not change the plain ink; line positions are written out
    // because the line height moves them.
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << m_layout->text() << m_style.family << m_style.fontSize << m_style.fontWeight
        << m_style.italic << m_style.underline << m_style.color << m_style.height.value_or(-1.0)
        << m_style.letterSpacing << int(m_layout->textOption().alignment())
        << int(m_layout->textOption().wrapMode()) << m_width << topLeft;
    const QList<QTextLayout::FormatRange> formats = m_layout->formats();
    for (const QTextLayout::FormatRange& range : formats)
        out << range.start << range.length << range.format;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        out << line.textStart() << line.textLength() << line.position() << line.width();
    }
    return key;
}

void CanvasTextBlock::paint(QPainter& painter, const QPointF& topLeft) const
{
    if (!m_layout)
        return;
    const bool plain = m_style.shadows.isEmpty();
    if (plain && !TextShadowPainter::tracksInk(painter)) {
        paintPlain(painter, topLeft);
        return;
    }
    // Glyphs reach a little past the line boxes (italic overhang, tall accents).
    const double slack = m_style.fontSize * 0.25;
    // The union of the natural line rectangles, moved to topLeft; alignment is already in them.
    QRectF bounds;
    for (int i = 0; i < m_layout->lineCount(); ++i)
        bounds |= m_layout->lineAt(i).naturalTextRect().translated(topLeft);
    if (plain) {
        // Over a backdrop known to be plain, what the text covers is noted.
        TextShadowPainter::markInked(painter, bounds.adjusted(-slack, -slack, slack, slack));
        // Single glyphs may reach past the slack, so their own bounds are marked as well.
        for (const QRectF& ink : inkRects(topLeft))
            TextShadowPainter::markInked(painter, ink);
        paintPlain(painter, topLeft);
        return;
    }
    // Text without any extent has nothing to shade or draw.
    if (bounds.isEmpty())
        return;
    bounds.adjust(-slack, -slack, slack, slack);
    TextShadowPainter::paint(
        painter, bounds, m_style.shadows, [this, topLeft](QPainter& p) { paintPlain(p, topLeft); },
        inkRects(topLeft), inkKey(topLeft));
}
