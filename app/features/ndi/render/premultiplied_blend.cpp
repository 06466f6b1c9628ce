#include "premultiplied_blend.h"

#include <algorithm>

void blendPremultipliedOver(const uchar* __restrict top, const uchar* __restrict bottom,
    uchar* __restrict dst, qsizetype pixelCount)
{
    // Written so that the compiler turns it into vector code (this file is built with -O3): no
    // branches, and 16-bit intermediates. x / 255 rounded to nearest is computed exactly, for
    // every x up to 255 × 255, as (y + (y >> 8)) >> 8 with y = x + 128.
    for (qsizetype pixel = 0; pixel < pixelCount; ++pixel) {
        const qsizetype at = pixel * 4;
        const unsigned keep = 255u - top[at + 3];
        for (int byte = 0; byte < 4; ++byte) {
            const unsigned y = unsigned(bottom[at + byte]) * keep + 128u;
            const unsigned sum = top[at + byte] + ((y + (y >> 8)) >> 8);
            dst[at + byte] = uchar(sum > 255u ? 255u : sum);
        }
    }
}

uchar dimAlpha(int dimPct)
{
    return uchar(std::clamp(dimPct, 0, 100) * 255 / 100);
}

void fillDimLayer(uchar* layer, qsizetype pixelCount, int dimPct)
{
    const uchar alpha = dimAlpha(dimPct);
    for (qsizetype pixel = 0; pixel < pixelCount; ++pixel) {
        uchar* p = layer + pixel * 4;
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = alpha;
    }
}
