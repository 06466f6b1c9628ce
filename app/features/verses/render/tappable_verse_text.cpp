/*
 * Finds where a verse's tagged words stand in its text, then lays the verse out, paints it and
 * answers clicks on those words. The constructor fixes the placements, and whether there are any
 * decides between two forms: a prebuilt formatted block, or a text layout with underlined words.
 * Call layout before paint or hit testing, since both read what it stored; until then nothing is
 * drawn and no word is hit. Painting and clicking share the same word rectangles, so they agree.
 */
#include "features/verses/render/tappable_verse_text.h"

#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/kjv_formatted_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

QList<TagPlacement> placeVerseTags(const QString& text, const QList<VerseWordTag>& tags)
{
    const QString lower = text.toLower();
    QList<TagPlacement> placed;
    for (const VerseWordTag& tag : tags) {
        const QString word = tag.englishWord.trimmed().toLower();
        if (word.isEmpty())
            continue;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = lower.indexOf(word, from);
            if (at < 0)
                break;
            const qsizetype end = at + word.size();
            // Half-open ranges may touch: [0,3) and [3,5) do not overlap.
            const bool overlaps = std::any_of(placed.cbegin(), placed.cend(),
                [&](const TagPlacement& p) { return at < p.end && end > p.start; });
            if (!overlaps) {
                placed.append({int(at), int(end), tag});
                break;
            }
            // Moves one character on, not one word. With two "the" tags on "the heathen", the
            // first takes [0,3); the second is refused at 0, resumes at 1 and takes [7,10) inside
            // "heathen".
            from = at + 1;
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
        [](const TagPlacement& a, const TagPlacement& b) { return a.start < b.start; });
    return placed;
}

TappableVerseText::TappableVerseText(Input input)
    : m_input(std::move(input))
{
    if (m_input.strongsOn && m_input.tags && !m_input.tags->isEmpty()) {
        m_plain = kjvStripBrackets(m_input.text);
        m_placements = placeVerseTags(m_plain, *m_input.tags);
    }
}

// Defaulted here, where the block and layout types held by unique_ptr are complete; the header
// only forward-declares them.
TappableVerseText::~TappableVerseText() = default;
TappableVerseText::TappableVerseText(TappableVerseText&&) noexcept = default;
TappableVerseText& TappableVerseText::operator=(TappableVerseText&&) noexcept = default;

double TappableVerseText::layout(double width)
{
    width = std::max(1.0, width);
    if (!isTagged()) {
        m_plainBlock = std::make_unique<CanvasTextBlock>(
            KjvFormattedText(m_input.text, m_input.style, Qt::AlignLeft, true).layout(width));
        m_height = m_plainBlock->height();
        return m_height;
    }
    // Tagged form: bracket-free, upright, no small capitals; lines spaced like the plain form.
    const CanvasTextStyle& style = m_input.style;
    m_layout = std::make_unique<QTextLayout>(m_plain, style.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout->setTextOption(option);
    // Keeps the shaped text after endLayout for the later drawing and cursor look-ups.
    m_layout->setCacheEnabled(true);
    const QFontMetricsF metrics(style.font());
    const double natural = metrics.ascent() + metrics.descent();
    const double lineHeight = style.height ? *style.height * style.fontSize : natural;
    // Places the share of the extra spacing that belongs to the ascent above the line. With size
    // 20, height 1.5, ascent 18 and descent 6, the line height is 30 and above is 6 × 18 / 24 =
    // 4.5.
    const double above = (lineHeight - natural) * metrics.ascent() / std::max(natural, 1.0);
    double y = 0;
    m_layout->beginLayout();
    while (true) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + std::max(0.0, above)));
        // A line height below the font's natural one is raised to it, so lines do not run into
        // each other.
        y += std::max(lineHeight, natural);
    }
    m_layout->endLayout();
    m_height = std::ceil(y);
    return m_height;
}

void TappableVerseText::paint(QPainter& painter, const QPointF& topLeft) const
{
    if (!isTagged()) {
        if (m_plainBlock)
            m_plainBlock->paintPlain(painter, topLeft);
        return;
    }
    if (!m_layout)
        return;
    painter.save();
    painter.setPen(QColor::fromRgba(m_input.style.color));
    m_layout->draw(&painter, topLeft);
    const QColor underline = QColor::fromRgba(m_input.isDark ? kUnderlineDark : kUnderlineLight);
    for (int i = 0; i < m_placements.size(); ++i) {
        if (!m_placements[i].tag.isTappable())
            continue;
        for (const QRectF& r : placementRects(i)) {
            // The bar reaches one pixel below the line's rectangle: a bottom of 28.5 gives a bar
            // from 27 to 29.5.
            const QRectF bar(
                r.left(), r.bottom() - kUnderlineThickness + 1, r.width(), kUnderlineThickness);
            painter.fillRect(bar.translated(topLeft), underline);
        }
    }
    painter.restore();
}

QList<QRectF> TappableVerseText::placementRects(int index) const
{
    QList<QRectF> rects;
    if (!m_layout || index < 0 || index >= m_placements.size())
        return rects;
    const TagPlacement& p = m_placements[index];
    for (int l = 0; l < m_layout->lineCount(); ++l) {
        const QTextLine line = m_layout->lineAt(l);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        // A word broken across lines yields one rectangle per line: [10,20) over lines [0,15) and
        // [15,30) gives [10,15) and [15,20).
        const int from = std::max(p.start, lineStart);
        const int to = std::min(p.end, lineEnd);
        if (from >= to)
            continue;
        const double x1 = line.cursorToX(from);
        const double x2 = line.cursorToX(to);
        // Takes the smaller x as the left edge, because in right-to-left text the end lies left of
        // the start.
        rects.append(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
    }
    return rects;
}

std::optional<SelectedStrongsTag> TappableVerseText::tagAt(const QPointF& point) const
{
    for (int i = 0; i < m_placements.size(); ++i) {
        const TagPlacement& p = m_placements[i];
        // The dereference of strongsId below relies on this check.
        if (!p.tag.isTappable())
            continue;
        for (const QRectF& r : placementRects(i)) {
            if (r.contains(point)) {
                return SelectedStrongsTag {.strongsId = *p.tag.strongsId,
                    .verseRef = QStringLiteral("%1 %2:%3")
                                    .arg(m_input.book)
                                    .arg(m_input.chapter)
                                    .arg(m_input.verse),
                    .englishWord = p.tag.englishWord};
            }
        }
    }
    return std::nullopt;
}
