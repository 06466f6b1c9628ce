#include "platform/pixels/two_thirds_size.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

// Source pixels 3k, 3k+1, 3k+2 of the two rows an output row weighs 3:1 to output pixels 2k and
// 2k+1.
void shrinkPixels(const uchar* near, const uchar* far, int k, uchar* target, bool swapRedBlue)
{
    const qsizetype at = qsizetype(k) * 12;
    uchar* out = target + qsizetype(k) * 8;
    for (int c = 0; c < 3; ++c) {
        const int to = swapRedBlue ? 2 - c : c;
        const int first = 3 * near[at + c] + far[at + c];
        const int middle = 3 * near[at + 4 + c] + far[at + 4 + c];
        const int last = 3 * near[at + 8 + c] + far[at + 8 + c];
        out[to] = uchar((3 * first + middle + 8) >> 4);
        out[to + 4] = uchar((middle + 3 * last + 8) >> 4);
    }
    out[3] = out[7] = 0xff;
}

#if defined(__x86_64__)
// The byte order that pairs, in each 128-bit lane of four source pixels, every channel of source
// pixels 0 and 1 (for output pixel 0) and of 1 and 2 (for output pixel 1), red and blue trading
// places on the way if asked.
__attribute__((target("avx2"))) inline __m256i channelPairs(bool swapRedBlue)
{
    return swapRedBlue ? _mm256_setr_epi8(2, 6, 1, 5, 0, 4, 3, 7, 6, 10, 5, 9, 4, 8, 7, 11, 2, 6, 1,
               5, 0, 4, 3, 7, 6, 10, 5, 9, 4, 8, 7, 11)
                       : _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11, 0, 4, 1,
                           5, 2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11);
}

// The weights of a paired channel across (3:1 for output pixel 0, 1:3 for pixel 1), times the
// weight of its row down: 1 for the middle row, 3 for the near one.
__attribute__((target("avx2"))) inline __m256i rowWeights(int down)
{
    const char one = char(down);
    const char three = char(3 * down);
    return _mm256_setr_epi8(three, one, three, one, three, one, three, one, one, three, one, three,
        one, three, one, three, three, one, three, one, three, one, three, one, one, three, one,
        three, one, three, one, three);
}

// Source pixels 3k .. 3k+2 (from `at`) of one row in the low lane and 3k+3 .. 3k+5 in the high
// one, weighed to the four output pixels they make, as 16-bit channels: one multiply-add.
__attribute__((target("avx2"))) inline __m256i acrossTwoThirds(
    const uchar* row, qsizetype at, __m256i pairs, __m256i weights)
{
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 12)), 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, pairs), weights);
}

// The sums of two steps (output pixels [0 1 | 2 3] and [4 5 | 6 7], weighing 16 in all, rounding
// included) over sixteen, stored as eight opaque pixels in order.
__attribute__((target("avx2"))) inline void storeEightPixels(
    __m256i first, __m256i second, uchar* target)
{
    // Packed, the lanes hold output pixels [0 1 4 5 | 2 3 6 7].
    const __m256i packed
        = _mm256_packus_epi16(_mm256_srli_epi16(first, 4), _mm256_srli_epi16(second, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target),
        _mm256_or_si256(
            _mm256_permute4x64_epi64(packed, 0xd8), _mm256_set1_epi32(int(0xff000000u))));
}

// A step reads sixteen bytes from pixel 3k + 9: pixel 3k + 12 must be in the row.
constexpr bool eightPixelsFit(int k, int width)
{
    return 3 * k + 13 <= width;
}

// One output row from its near and middle source rows, eight pixels a step.
__attribute__((target("avx2"))) void shrinkRowAvx2(
    const uchar* near, const uchar* middle, int width, uchar* target, bool swapRedBlue)
{
    const __m256i pairs = channelPairs(swapRedBlue);
    const __m256i nearWeights = rowWeights(3);
    const __m256i middleWeights = rowWeights(1);
    const __m256i round = _mm256_set1_epi16(8);
    int k = 0;
    for (; eightPixelsFit(k, width); k += 4) {
        const qsizetype at = qsizetype(k) * 12;
        const __m256i first = _mm256_add_epi16(acrossTwoThirds(near, at, pairs, nearWeights),
            _mm256_add_epi16(acrossTwoThirds(middle, at, pairs, middleWeights), round));
        const __m256i second = _mm256_add_epi16(acrossTwoThirds(near, at + 24, pairs, nearWeights),
            _mm256_add_epi16(acrossTwoThirds(middle, at + 24, pairs, middleWeights), round));
        storeEightPixels(first, second, target + qsizetype(k) * 8);
    }
    for (; k < width / 3; ++k)
        shrinkPixels(near, middle, k, target, swapRedBlue);
}

// Output rows 2k and 2k+1 from source rows 3k .. 3k+2: the middle row, which both weigh, is
// weighed across once for the two.
__attribute__((target("avx2"))) void shrinkRowPairAvx2(const uchar* top, const uchar* middle,
    const uchar* bottom, int width, uchar* upper, uchar* lower, bool swapRedBlue)
{
    const __m256i pairs = channelPairs(swapRedBlue);
    const __m256i nearWeights = rowWeights(3);
    const __m256i middleWeights = rowWeights(1);
    const __m256i round = _mm256_set1_epi16(8);
    int k = 0;
    for (; eightPixelsFit(k, width); k += 4) {
        const qsizetype at = qsizetype(k) * 12;
        const __m256i first
            = _mm256_add_epi16(acrossTwoThirds(middle, at, pairs, middleWeights), round);
        const __m256i second
            = _mm256_add_epi16(acrossTwoThirds(middle, at + 24, pairs, middleWeights), round);
        storeEightPixels(_mm256_add_epi16(acrossTwoThirds(top, at, pairs, nearWeights), first),
            _mm256_add_epi16(acrossTwoThirds(top, at + 24, pairs, nearWeights), second),
            upper + qsizetype(k) * 8);
        storeEightPixels(_mm256_add_epi16(acrossTwoThirds(bottom, at, pairs, nearWeights), first),
            _mm256_add_epi16(acrossTwoThirds(bottom, at + 24, pairs, nearWeights), second),
            lower + qsizetype(k) * 8);
    }
    for (; k < width / 3; ++k) {
        shrinkPixels(top, middle, k, upper, swapRedBlue);
        shrinkPixels(bottom, middle, k, lower, swapRedBlue);
    }
}
#endif

} // namespace

void twoThirdsSizeRows(const uchar* source, qsizetype sourceStride, int width, int height,
    uchar* target, qsizetype targetStride, int firstRow, int endRow, bool swapRedBlue)
{
    if (width < 3 || height < 3)
        return;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, height / 3 * 2);
    const int outPairs = width / 3;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    for (int row = firstRow; row < endRow; ++row) {
        // Row 2k lies a quarter below source row 3k, row 2k+1 a quarter above 3k+2; both weigh
        // 3k+1 by one.
        const int k = row / 2;
        const uchar* middleRow = source + (3 * k + 1) * sourceStride;
        uchar* out = target + row * targetStride;
#if defined(__x86_64__)
        if (avx2 && row % 2 == 0 && row + 1 < endRow) {
            shrinkRowPairAvx2(middleRow - sourceStride, middleRow, middleRow + sourceStride, width,
                out, out + targetStride, swapRedBlue);
            ++row;
            continue;
        }
#endif
        const uchar* nearRow = row % 2 == 0 ? middleRow - sourceStride : middleRow + sourceStride;
#if defined(__x86_64__)
        if (avx2) {
            shrinkRowAvx2(nearRow, middleRow, width, out, swapRedBlue);
            continue;
        }
#endif
        for (int pair = 0; pair < outPairs; ++pair)
            shrinkPixels(nearRow, middleRow, pair, out, swapRedBlue);
    }
}

} // namespace Pixels
