#pragma once

#include "features/stage/render/canvas_text_style.h"

#include <QList>
#include <QTextLayout>
#include <memory>

class QPainter;

// One paragraph of output text, laid out once at a width and painted as often as needed: a base
// style, optional formatted ranges on top of it (italics, small capitals, highlights), an
// alignment, an optional line limit. Line feeds in the text break lines. Lines are spaced by the
// style's line height when it has one, the extra space shared above and below the glyphs in
// proportion to ascent and descent.
class CanvasTextBlock {
public:
    CanvasTextBlock(const QString& text, const CanvasTextStyle& style,
        Qt::Alignment alignment = Qt::AlignLeft, QList<QTextLayout::FormatRange> formats = {});
    ~CanvasTextBlock();
    CanvasTextBlock(CanvasTextBlock&&) noexcept;
    CanvasTextBlock& operator=(CanvasTextBlock&&) noexcept;

    // maxLines 0 = no limit. Text beyond the limit is not laid out.
    void layout(double width, int maxLines = 0);
    // One line ending in "…" when the text does not fit the width.
    void layoutElided(double width);

    double width() const { return m_width; }
    double height() const { return m_height; }
    // The widest line's natural width.
    double naturalWidth() const;
    int lineCount() const;
    const CanvasTextStyle& style() const { return m_style; }

    // A word as laid out, for estimating how the text breaks at another size: its width, the
    // width of the spaces after it on its line, and whether the text breaks the line after it.
    // A word cut at a line end counts as one piece on each line.
    struct Piece {
        double width = 0;
        double spaceAfter = 0;
        bool breakAfter = false;
    };
    QList<Piece> pieces() const;

    // The block's box at the given top-left; lines are aligned inside the laid-out width.
    QRectF rectAt(const QPointF& topLeft) const { return {topLeft, QSizeF(m_width, m_height)}; }
    // Paints the text with the base style's shadows.
    void paint(QPainter& painter, const QPointF& topLeft) const;
    // Paints without shadows (what the shadow mask is made of).
    void paintPlain(QPainter& painter, const QPointF& topLeft) const;

private:
    // Rectangles that hold every pixel the text inks at `topLeft`, one a line.
    QList<QRectF> inkRects(const QPointF& topLeft) const;
    // Everything that decides which pixels the laid-out text inks at `topLeft`: equal for two
    // blocks exactly when they ink the same pixels under the same painter.
    QByteArray inkKey(const QPointF& topLeft) const;

    void buildLayout(const QString& text);
    void placeLines(double width, int maxLines);

    QString m_text;
    CanvasTextStyle m_style;
    Qt::Alignment m_alignment;
    QList<QTextLayout::FormatRange> m_formats;
    std::unique_ptr<QTextLayout> m_layout;
    double m_width = 0;
    double m_height = 0;
};
