#include "platform/pixels/two_thirds_size.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

// Source pixels 3k, 3k+1, 3k+2 of a vertically blended row (channels weighing 4 in all) to
// output pixels 2k and 2k+1.
void shrinkPixels(const quint16* blended, int k, uchar* target, bool swapRedBlue)
{
    const quint16* at = blended + qsizetype(k) * 12;
    uchar* out = target + qsizetype(k) * 8;
    for (int c = 0; c < 3; ++c) {
        const int to = swapRedBlue ? 2 - c : c;
        out[to] = uchar((3 * at[c] + at[c + 4] + 8) >> 4);
        out[to + 4] = uchar((at[c + 4] + 3 * at[c + 8] + 8) >> 4);
    }
    out[3] = out[7] = 0xff;
}

void blendRowsScalar(const uchar* near, const uchar* far, qsizetype count, quint16* out)
{
    for (qsizetype i = 0; i < count; ++i)
        out[i] = quint16(3 * near[i] + far[i]);
}

void shrinkRowScalar(const quint16* blended, int outPairs, uchar* target, bool swapRedBlue)
{
    for (int k = 0; k < outPairs; ++k)
        shrinkPixels(blended, k, target, swapRedBlue);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void blendRowsAvx2(
    const uchar* near, const uchar* far, qsizetype count, quint16* out)
{
    qsizetype i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a
            = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i)));
        const __m256i b
            = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 1), a), b));
    }
    blendRowsScalar(near + i, far + i, count - i, out + i);
}

// Four output pixels a step: each 128-bit lane turns three source pixels into two.
__attribute__((target("avx2"))) void shrinkRowAvx2(
    const quint16* blended, int outPairs, uchar* target, bool swapRedBlue)
{
    const __m256i round = _mm256_set1_epi16(8);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const __m256i order = swapRedBlue
        ? _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
            4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
        : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int k = 0;
    // A lane reads pixels 3k .. 3k+2 (as two loads of two); the second lane 3k+3 .. 3k+5.
    for (; k + 2 <= outPairs; k += 2) {
        const quint16* at = blended + qsizetype(k) * 12;
        // [P0 P1 | P3 P4] and [P1 P2 | P4 P5]
        const __m256i a = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i*>(at + 12), reinterpret_cast<const __m128i*>(at));
        const __m256i b = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i*>(at + 16), reinterpret_cast<const __m128i*>(at + 4));
        // [P0 P2 | P3 P5] three times over [P1 P1 | P4 P4]
        const __m256i outer = _mm256_unpacklo_epi64(a, _mm256_unpackhi_epi64(b, b));
        const __m256i middle = _mm256_unpackhi_epi64(a, a);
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
        shrinkPixels(blended, k, target, swapRedBlue);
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
    const qsizetype count = qsizetype(outPairs) * 12;
    std::vector<quint16> blended(static_cast<size_t>(count));
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#else
    constexpr bool avx2 = false;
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
            blendRowsAvx2(nearRow, farRow, count, blended.data());
            shrinkRowAvx2(blended.data(), outPairs, out, swapRedBlue);
            continue;
        }
#endif
        blendRowsScalar(nearRow, farRow, count, blended.data());
        shrinkRowScalar(blended.data(), outPairs, out, swapRedBlue);
    }
}

} // namespace Pixels
