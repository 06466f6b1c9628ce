#pragma once

#include <QtGlobal>

// Premultiplied RGBA bytes (R, G, B, A in memory) and the raster engine's premultiplied ARGB32
// words (B, G, R, A in memory on this little-endian machine) differ only in the places of red
// and blue, so one swap turns either into the other. `in` and `out` may be the same buffer.
namespace Pixels {

void swapRedBlue(const uchar* in, uchar* out, qsizetype pixelCount);

} // namespace Pixels
