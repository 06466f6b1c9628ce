#pragma once

#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/canvas_text_style.h"
#include "features/stage/render/lexicon_text.h"

#include <QRectF>

class QPainter;

// The default text style of the place a lexicon canvas is drawn in, as far as it changes how
// many lines a text takes: the pages measured with a context are the pages drawn in it.
struct CanvasTextContext {
    double letterSpacing = 0;

    bool operator==(const CanvasTextContext&) const = default;
};

// The 1920 × 1080 page layout that the dictionary and the Strong's views share: a header row
// (a title on the left, the page number or a pager on the right), a title line and two columns
// of lines with a divider, scaled to fit the area (top left, aspect kept).
namespace LexiconCanvas {

inline constexpr double kWidth = 1920;
inline constexpr double kHeight = 1080;
inline constexpr double kMarginH = 58;
inline constexpr double kMarginV = 32;
inline constexpr double kHeaderSize = 40;
inline constexpr double kTitleSize = 60;
inline constexpr double kHeadingSize = 38;
inline constexpr double kHeadingSpaceAbove = 8;
inline constexpr double kBodySize = 44;
inline constexpr double kColumnGap = 24;
inline constexpr double kDividerWidth = 1;
inline constexpr double kColumnWidth = (kWidth - 2 * kMarginH - 2 * kColumnGap - kDividerWidth) / 2;

// "Inter" at a size, colour, weight and slant, with shadows.
CanvasTextStyle interStyle(double size, QRgb color, int weight = 400, bool italic = false,
    const QList<TextShadow>& shadows = {}, const CanvasTextContext& context = {});

// The colours of a page's texts.
struct Colors {
    QRgb text = 0xFFFFFFFF;
    QRgb muted = 0xB3FFFFFF;
    QRgb heading = 0xB3FFFFFF;
    QList<TextShadow> shadows;
};

// One stream line as drawn (not yet laid out).
CanvasTextBlock lineBlock(
    const LexiconLine& line, const Colors& colors, const CanvasTextContext& context);
// How many text lines the line takes in a column: 1 to 100.
int measureVisibleLines(const LexiconLine& line, const CanvasTextContext& context);
// The blocks' lines packed into canvas pages, each line measured as it will be drawn.
QList<LexiconPage> pagesOf(
    const QList<LexiconBlock>& blocks, bool firstHeadingAsLine, const CanvasTextContext& context);

struct Page {
    // Left of the header row: text and style (the entry's source, or the page's heading).
    QString headerText;
    CanvasTextStyle headerStyle;
    // The title line with its formatted ranges over the title style.
    QString titleText;
    CanvasTextStyle titleStyle;
    QList<QTextLayout::FormatRange> titleFormats;
    QList<LexiconLine> left;
    QList<LexiconLine> right;
    Colors colors;
    int pageIndex = 0;
    int pageCount = 1;
    bool showPager = false; // a pager instead of the plain page number (two pages or more)
    double chevronSize = 56;
    CanvasTextContext context;
};

// The rectangle of the 1920 × 1080 canvas inside `area`.
QRectF canvasRect(const QRectF& area);
void paint(QPainter& painter, const QRectF& area, const Page& page);

// The accent's HSL lightness raised by 0.18 (at most 1), for section headings.
QRgb lighten(QRgb accent);

} // namespace LexiconCanvas
