/*
 * Works out how many whole squares cover a box, then fills them one by one in alternating colours.
 */
#include "core/style/checkerboard_painter.h"

#include <QPainter>
#include <cmath>

namespace CheckerboardPainter {

Grid grid(const QSizeF& size, double cellSize)
{
    // Written as negated comparisons so that NaN also ends in the empty grid.
    if (!(cellSize > 0) || !(size.width() > 0) || !(size.height() > 0))
        return {};
    // A huge box with a tiny cell must not turn into an unbounded loop or an int overflow.
    constexpr double kMaxCells = 100000;
    // Rounding up covers a partial last cell: width 100 with cell 16 is 6.25, so 7 columns. The
    // cap comes before the int cast.
    const double columns = std::min(std::ceil(size.width() / cellSize), kMaxCells);
    const double rows = std::min(std::ceil(size.height() / cellSize), kMaxCells);
    return {static_cast<int>(columns), static_cast<int>(rows)};
}

void paint(QPainter& painter, const QSizeF& size, double cellSize, QRgb light, QRgb dark)
{
    const Grid g = grid(size, cellSize);
    // The grid has both counts zero or both at least 1, so testing one is enough.
    if (g.columns == 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const QColor colors[2] = {QColor::fromRgba(light), QColor::fromRgba(dark)};
    for (int i = 0; i < g.rows; ++i) {
        for (int j = 0; j < g.columns; ++j)
            painter.fillRect(
                QRectF(j * cellSize, i * cellSize, cellSize, cellSize), colors[(i + j) % 2]);
    }
    painter.restore();
}

} // namespace CheckerboardPainter
