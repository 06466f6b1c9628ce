#pragma once

#include <QtGlobal>

// A picture of 32-bit pixels blown up to exactly twice its width and height, each output pixel
// weighing its nearest source pixels as a smooth (bilinear) scale does: pixel centres, edges
// clamped, 9:3:3:1. A 1080p frame on a 4K screen is the common case, and Qt's general smooth
// scale costs several times more for it. The fourth byte of every output pixel is set to 0xff:
// the result is an opaque picture (premultiplied colour shown over black).
namespace Pixels {

// Writes the output rows [firstRow, endRow) (of 2 × height) into `target`, so bands of one
// picture can be written side by side on several threads.
// With `swapRedBlue` the first and third byte of every pixel trade places on the way (premultiplied
// RGBA bytes in, the raster engine's ARGB32 words out).
void doubleSizeRows(const uchar* source, qsizetype sourceStride, int width, int height,
    uchar* target, qsizetype targetStride, int firstRow, int endRow, bool swapRedBlue = false);

} // namespace Pixels
