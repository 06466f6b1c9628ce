#pragma once

#include <QtGlobal>

// Pictures whose fourth byte of every pixel is padding ("rgb0", "bgr0" and the like, where the
// byte is often 0): Qt's RGBX and RGB32 formats promise 0xff there and its converters and
// blends read the byte as alpha, so a zero would come out transparent on a window with an alpha
// channel. Sets that byte to 0xff
// in `height` rows of `width` pixels, `stride` bytes apart.
namespace Pixels {

void makeFourthByteOpaque(uchar* rows, qsizetype stride, int width, int height);

} // namespace Pixels
