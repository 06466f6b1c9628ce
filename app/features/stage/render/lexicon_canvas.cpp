/*
 * Paints one lexicon page in fixed canvas units, and measures text with the same blocks so that
 * pagination and drawing agree. Both passes meet in lineBlock: pagesOf counts the wrapped lines of
 * each stream item through it and hands the counts to LexiconText::packVisually, and paint later
 * builds the blocks afresh for the two columns. Nothing is kept between the calls, so a caller has
 * to give the page the same CanvasTextContext its pages were measured with.
 */
#include "features/stage/render/lexicon_canvas.h"

#include "core/style/app_colors.h"
#include "features/stage/render/text_shadow_painter.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace LexiconCanvas {

namespace {

// Scales the alpha the colour already has instead of replacing it: the default muted colour has
// alpha 0xB3 (179 of 255), so an opacity of 0.4 leaves about 72.
QRgb withOpacity(QRgb color, double opacity)
{
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c.rgba();
}

QString pageText(int index, int count)
{
    return QStringLiteral("Page %1 / %2").arg(index + 1).arg(count);
}

void paintChevron(QPainter& painter, const QRectF& box, bool pointsLeft, QRgb color,
    const QList<TextShadow>& shadows)
{
    QPainterPath path;
    const double w = box.width();
    const QPointF c = box.center();
    const double dx = w * 0.14;
    const double dy = w * 0.26;
    if (pointsLeft) {
        path.moveTo(c + QPointF(dx, -dy));
        path.lineTo(c + QPointF(-dx, 0));
        path.lineTo(c + QPointF(dx, dy));
    } else {
        path.moveTo(c + QPointF(-dx, -dy));
        path.lineTo(c + QPointF(dx, 0));
        path.lineTo(c + QPointF(-dx, dy));
    }
    QPen pen(QColor::fromRgba(color), w * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    auto draw = [&](QPainter& p) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.restore();
    };
    // Chevrons carry the texts' shadows.
    TextShadowPainter::paint(painter, box, shadows, draw);
}

// Items of a column, laid out and spread evenly over its height.
void paintColumn(QPainter& painter, const QRectF& column, const QList<LexiconLine>& lines,
    const Colors& colors, const CanvasTextContext& context)
{
    std::vector<CanvasTextBlock> blocks;
    std::vector<double> above;
    double used = 0;
    for (const LexiconLine& line : lines) {
        CanvasTextBlock block = lineBlock(line, colors, context);
        block.layout(column.width(), LexiconText::kMaxItemLines);
        // The space counts towards the used height here and moves y again when painting; both must
        // take the same value, or items and gaps no longer fill the column exactly.
        const double space = line.kind == LexiconLine::Kind::heading ? kHeadingSpaceAbove : 0;
        used += block.height() + space;
        above.push_back(space);
        blocks.push_back(std::move(block));
    }
    // One gap goes above each item and one below the last, hence size + 1, which also keeps an
    // empty column from dividing by zero. Three items that use 700 of a 900 high column get gaps
    // of 200 / 4 = 50. Items that use more than the height get no gap.
    const double gap = std::max(0.0, (column.height() - used) / double(blocks.size() + 1));
    double y = column.top() + gap;
    for (size_t i = 0; i < blocks.size(); ++i) {
        y += above[i];
        blocks[i].paint(painter, QPointF(column.left(), y));
        y += blocks[i].height() + gap;
    }
}

} // namespace

CanvasTextStyle interStyle(double size, QRgb color, int weight, bool italic,
    const QList<TextShadow>& shadows, const CanvasTextContext& context)
{
    CanvasTextStyle style;
    style.family = QStringLiteral("Inter");
    style.fontSize = size;
    style.color = color;
    style.fontWeight = weight;
    style.italic = italic;
    style.shadows = shadows;
    style.letterSpacing = context.letterSpacing;
    return style;
}

CanvasTextBlock lineBlock(
    const LexiconLine& line, const Colors& colors, const CanvasTextContext& context)
{
    switch (line.kind) {
    case LexiconLine::Kind::heading:
        return CanvasTextBlock(line.text,
            interStyle(kHeadingSize, colors.heading, 700, false, colors.shadows, context));
    case LexiconLine::Kind::italicPhrase:
        return CanvasTextBlock(
            line.text, interStyle(kBodySize, colors.muted, 400, true, colors.shadows, context));
    case LexiconLine::Kind::labelValue: {
        const QString label = line.label + QStringLiteral(": ");
        // The label's format covers the colon and the space too: for the label "Root" the range
        // starts at 0 with length 6, and the value after it keeps the base style.
        QTextCharFormat labelFormat;
        labelFormat.setFontItalic(true);
        labelFormat.setForeground(QColor::fromRgba(colors.muted));
        return CanvasTextBlock(label + line.value,
            interStyle(kBodySize, colors.text, 400, false, colors.shadows, context), Qt::AlignLeft,
            {{0, int(label.size()), labelFormat}});
    }
    case LexiconLine::Kind::phrase:
        break;
    }
    return CanvasTextBlock(
        line.text, interStyle(kBodySize, colors.text, 400, false, colors.shadows, context));
}

// Has to lay out as paintColumn does, with the same block, width and line limit, because the count
// decides what fits on a page. Default colours will do here, as a colour moves no line break. A
// text without a laid-out line still counts as 1.
int measureVisibleLines(const LexiconLine& line, const CanvasTextContext& context)
{
    CanvasTextBlock block = lineBlock(line, Colors {}, context);
    block.layout(kColumnWidth, LexiconText::kMaxItemLines);
    return std::clamp(block.lineCount(), 1, LexiconText::kMaxItemLines);
}

QList<LexiconPage> pagesOf(
    const QList<LexiconBlock>& blocks, bool firstHeadingAsLine, const CanvasTextContext& context)
{
    // The lambda can hold the context by reference because packVisually calls it only before
    // returning.
    return LexiconText::packVisually(LexiconText::streamOf(blocks, firstHeadingAsLine),
        [&context](
            const LexiconStreamItem& item) { return measureVisibleLines(item.line, context); });
}

// The smaller scale wins so that the canvas fits both ways: an area of 1280 × 1024 gives
// min(0.667, 0.948), a 1280 × 720 rectangle at the top left with the rest of the area below it.
QRectF canvasRect(const QRectF& area)
{
    const double scale = std::min(area.width() / kWidth, area.height() / kHeight);
    return {area.topLeft(), QSizeF(kWidth * scale, kHeight * scale)};
}

QRgb lighten(QRgb accent)
{
    const QColor hsl = QColor::fromRgba(accent).toHsl();
    float h, s, l, a;
    hsl.getHslF(&h, &s, &l, &a);
    return QColor::fromHslF(h, s, std::min(1.0f, l + 0.18f), a).rgba();
}

void paint(QPainter& painter, const QRectF& area, const Page& page)
{
    const QRectF canvas = canvasRect(area);
    // Leaves before save, so an area without size needs no restore and never scales the painter by
    // zero.
    if (canvas.isEmpty())
        return;
    painter.save();
    painter.translate(canvas.topLeft());
    painter.scale(canvas.width() / kWidth, canvas.height() / kHeight);

    const double contentWidth = kWidth - 2 * kMarginH;
    const Colors& colors = page.colors;
    const CanvasTextStyle pageStyle
        = interStyle(kHeaderSize, colors.muted, 600, false, colors.shadows, page.context);

    // Header row: the right side first, the left side takes what remains.
    CanvasTextBlock pageLabel(pageText(page.pageIndex, page.pageCount), pageStyle);
    // Laid out before the header text because its width sets what the header may take: the content
    // width of 1804 less the right side and one column gap.
    pageLabel.layoutElided(contentWidth);
    const bool pager = page.showPager && page.pageCount >= 2;
    const double rightWidth
        = pager ? pageLabel.naturalWidth() + 2 * page.chevronSize : pageLabel.naturalWidth();
    const double rowHeight = std::max(pageLabel.height(), pager ? page.chevronSize : 0.0);
    double y = kMarginV;
    CanvasTextBlock header(page.headerText, page.headerStyle);
    header.layoutElided(std::max(0.0, contentWidth - rightWidth - kColumnGap));
    header.paint(painter, QPointF(kMarginH, y + (rowHeight - header.height()) / 2));
    const double right = kWidth - kMarginH;
    if (pager) {
        // At the first or last page the chevron is dimmed, not left out, so it keeps its place.
        // The row is built from the right edge inwards: next, label, previous.
        const bool hasPrevious = page.pageIndex > 0;
        const bool hasNext = page.pageIndex < page.pageCount - 1;
        const QRectF nextBox(right - page.chevronSize, y + (rowHeight - page.chevronSize) / 2,
            page.chevronSize, page.chevronSize);
        const double labelLeft = nextBox.left() - pageLabel.naturalWidth();
        const QRectF previousBox(
            labelLeft - page.chevronSize, nextBox.top(), page.chevronSize, page.chevronSize);
        paintChevron(painter, previousBox, true,
            hasPrevious ? colors.muted : AppColors::dimmed(colors.muted), colors.shadows);
        paintChevron(painter, nextBox, false,
            hasNext ? colors.muted : AppColors::dimmed(colors.muted), colors.shadows);
        pageLabel.paint(painter, QPointF(labelLeft, y + (rowHeight - pageLabel.height()) / 2));
    } else {
        pageLabel.paint(painter,
            QPointF(right - pageLabel.naturalWidth(), y + (rowHeight - pageLabel.height()) / 2));
    }
    y += rowHeight + 12;

    CanvasTextBlock title(page.titleText, page.titleStyle, Qt::AlignLeft, page.titleFormats);
    title.layoutElided(contentWidth);
    title.paint(painter, QPointF(kMarginH, y));
    y += title.height() + 16;

    const double bodyHeight = std::max(0.0, kHeight - kMarginV - y);
    const QRectF leftColumn(kMarginH, y, kColumnWidth, bodyHeight);
    // 58 + 877.5 + 24 puts the divider at 959.5; the right column then runs from 984.5 to 1862,
    // which is exactly the right margin (1920 - 58).
    const double dividerX = kMarginH + kColumnWidth + kColumnGap;
    const QRectF rightColumn(dividerX + kDividerWidth + kColumnGap, y, kColumnWidth, bodyHeight);
    painter.fillRect(QRectF(dividerX, y, kDividerWidth, bodyHeight),
        QColor::fromRgba(withOpacity(colors.muted, 0.4)));
    paintColumn(painter, leftColumn, page.left, colors, page.context);
    paintColumn(painter, rightColumn, page.right, colors, page.context);
    painter.restore();
}

} // namespace LexiconCanvas
