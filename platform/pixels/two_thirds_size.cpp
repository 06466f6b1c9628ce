#include "platform/pixels/two_thirds_size.h"

#include "platform/pixels/near_far_rows.h"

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
// Both passes at once, four output pixels a step straight from the two source rows: each
// 128-bit lane turns three source pixels into two.
__attribute__((target("avx2"))) void shrinkRowAvx2(
    const uchar* near, const uchar* far, int width, uchar* target, bool swapRedBlue)
{
    const __m256i round = _mm256_set1_epi16(8);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const __m256i order = swapRedBlue
        ? _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
            4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
        : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const int outPairs = width / 3;
    int k = 0;
    // Each step reads four pixels from 3k and four from 3k+3: pixel 3k+6 must be in the row.
    for (; 3 * k + 7 <= width; k += 2) {
        const qsizetype at = qsizetype(k) * 12;
        // [A0 A1 | A2 A3] and [B0 B1 | B2 B3], pixels of the first and second three.
        const __m256i a = pixels_detail::nearFarRows(near, far, at);
        const __m256i b = pixels_detail::nearFarRows(near, far, at + 12);
        const __m256i low = _mm256_permute2x128_si256(a, b, 0x20); // [A0 A1 | B0 B1]
        const __m256i high = _mm256_permute2x128_si256(a, b, 0x31); // [A2 A3 | B2 B3]
        // [A0 A2 | B0 B2] three times over [A1 A1 | B1 B1]
        const __m256i outer = _mm256_unpacklo_epi64(low, high);
        const __m256i middle = _mm256_unpackhi_epi64(low, low);
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(outer, 1), outer), middle), round);
        const __m256i packed
            = _mm256_packus_epi16(_mm256_srli_epi16(sum, 4), _mm256_setzero_si256());
        // Each lane's low eight bytes hold its two pixels.
        const __m256i pixels = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_permute4x64_epi64(packed, 0x08), order), opaque);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(target + qsizetype(k) * 8), _mm256_castsi256_si128(pixels));
    }
    for (; k < outPairs; ++k)
        shrinkPixels(near, far, k, target, swapRedBlue);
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
        const int near = row % 2 == 0 ? 3 * k : 3 * k + 2;
        const uchar* nearRow = source + near * sourceStride;
        const uchar* farRow = source + (3 * k + 1) * sourceStride;
        uchar* out = target + row * targetStride;
#if defined(__x86_64__)
        if (avx2) {
            shrinkRowAvx2(nearRow, farRow, width, out, swapRedBlue);
            continue;
        }
#endif
        for (int pair = 0; pair < outPairs; ++pair)
            shrinkPixels(nearRow, farRow, pair, out, swapRedBlue);
    }
}

} // namespace Pixels
