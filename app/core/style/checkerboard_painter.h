#pragma once

#include "core/style/app_colors.h"

#include <QRgb>
#include <QSizeF>

class QPainter;

// The transparency checkerboard: squares of `cellSize` from the top-left corner, light where
// row + column is even. Squares are whole, so the last row and column may reach past `size`;
// clipping is the caller's choice.
namespace CheckerboardPainter {

struct Grid {
    int columns = 0;
    int rows = 0;
};

Grid grid(const QSizeF& size, double cellSize);

void paint(QPainter& painter, const QSizeF& size, double cellSize,
    QRgb light = AppColors::checkerLight, QRgb dark = AppColors::checkerDark);

} // namespace CheckerboardPainter
