#pragma once

#include <QtGlobal>

// A picture of 32-bit pixels shrunk to exactly two thirds of its width and height (a 1080p frame
// on a 720p screen), each output pixel weighing its nearest source pixels as a smooth (bilinear)
// scale does: the centres of output pixels 2k and 2k+1 fall a quarter past source pixel 3k and a
// quarter before 3k+2, so every output pixel is 9:3:3:1 of four source pixels. Qt's general
// smooth scale costs several times more for it. The fourth byte of every output pixel is set to
// 0xff: the result is an opaque picture (premultiplied colour shown over black).
namespace Pixels {

// Writes the output rows [firstRow, endRow) (of height × 2 / 3) into `target`, so bands of one
// picture can be written side by side on several threads. `width` and `height` are the
// source's and must be multiples of 3. With `swapRedBlue` the first and third byte of every
// pixel trade places on the way (premultiplied RGBA bytes in, ARGB32 words out).
void twoThirdsSizeRows(const uchar* source, qsizetype sourceStride, int width, int height,
    uchar* target, qsizetype targetStride, int firstRow, int endRow, bool swapRedBlue = false);

} // namespace Pixels
