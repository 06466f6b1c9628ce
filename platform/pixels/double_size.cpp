#include "platform/pixels/double_size.h"

#include "platform/pixels/near_far_rows.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

// One source row's channels, blended vertically with weights summing to 4, padded with one
// clamped pixel each side so the horizontal pass needs no edge cases.
void blendRows(const uchar* near, const uchar* far, int width, quint16* out)
{
    const qsizetype count = qsizetype(width) * 4;
    quint16* channels = out + 4;
    qsizetype i = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i));
        const __m128i aLow = _mm_unpacklo_epi8(a, zero);
        const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
        const __m128i bLow = _mm_unpacklo_epi8(b, zero);
        const __m128i bHigh = _mm_unpackhi_epi8(b, zero);
        // 3 × near + far
        const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(aLow, 1), aLow), bLow);
        const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(aHigh, 1), aHigh), bHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(channels + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(channels + i + 8), high);
    }
#endif
    for (; i < count; ++i)
        channels[i] = quint16(3 * near[i] + far[i]);
    std::copy(channels, channels + 4, out);
    std::copy(channels + count - 4, channels + count, channels + count);
}

// The horizontal pass over one blended row: output pixel 2x weighs x-1 and x by 1:3, pixel
// 2x+1 weighs x and x+1 by 3:1; with the vertical 1:3 that is 16 in all.
void spreadRow(const quint16* padded, int width, uchar* target)
{
    const quint16* channels = padded + 4;
    int x = 0;
#if defined(__x86_64__)
    const __m128i round = _mm_set1_epi16(8);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 2 <= width; x += 2) {
        const quint16* at = channels + qsizetype(x) * 4;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 4));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
        const __m128i triple = _mm_add_epi16(_mm_slli_epi16(here, 1), here);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(left, triple), round), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, right), round), 4);
        const __m128i first = _mm_unpacklo_epi64(even, odd);
        const __m128i second = _mm_unpackhi_epi64(even, odd);
        const __m128i bytes = _mm_or_si128(_mm_packus_epi16(first, second), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + qsizetype(x) * 8), bytes);
    }
#endif
    for (; x < width; ++x) {
        const quint16* at = channels + qsizetype(x) * 4;
        uchar* out = target + qsizetype(x) * 8;
        for (int c = 0; c < 4; ++c) {
            const int triple = 3 * at[c];
            out[c] = uchar((at[c - 4] + triple + 8) >> 4);
            out[c + 4] = uchar((triple + at[c + 4] + 8) >> 4);
        }
        out[3] = out[7] = 0xff;
    }
}

// One output row pair (pixels 2x and 2x+1) from the clamped neighbours of source pixel x.
void doublePixel(
    const uchar* near, const uchar* far, int width, int x, uchar* target, bool swapRedBlue)
{
    const qsizetype left = qsizetype(std::max(x - 1, 0)) * 4;
    const qsizetype here = qsizetype(x) * 4;
    const qsizetype right = qsizetype(std::min(x + 1, width - 1)) * 4;
    uchar* out = target + qsizetype(x) * 8;
    for (int c = 0; c < 3; ++c) {
        const int to = swapRedBlue ? 2 - c : c;
        const int l = 3 * near[left + c] + far[left + c];
        const int triple = 3 * (3 * near[here + c] + far[here + c]);
        const int r = 3 * near[right + c] + far[right + c];
        out[to] = uchar((l + triple + 8) >> 4);
        out[to + 4] = uchar((triple + r + 8) >> 4);
    }
    out[3] = out[7] = 0xff;
}

#if defined(__x86_64__)
// Both passes at once, four source pixels (eight output pixels) a step, straight from the two
// source rows: a 4K window is written at the speed of writing it. The same sums as the
// two-pass path, so the pixels are the same.
__attribute__((target("avx2"))) void doubleRowAvx2(
    const uchar* near, const uchar* far, int width, uchar* target, bool swapRedBlue)
{
    const __m256i round = _mm256_set1_epi16(8);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const __m256i order = swapRedBlue
        ? _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
            4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
        : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int x = 0;
    if (width > 0)
        doublePixel(near, far, width, x++, target, swapRedBlue);
    // The stores below bypass the cache (a 4K window is far larger than it, and is not read
    // again here): they must fall on 32-byte boundaries.
    while (x < width && (reinterpret_cast<quintptr>(target + qsizetype(x) * 8) & 31) != 0)
        doublePixel(near, far, width, x++, target, swapRedBlue);
    // Pixels x-1 .. x+4 are read: the last pixel is left to the clamped path.
    for (; x + 5 <= width; x += 4) {
        const qsizetype at = qsizetype(x) * 4;
        const __m256i left = pixels_detail::nearFarRows(near, far, at - 4);
        const __m256i here = pixels_detail::nearFarRows(near, far, at);
        const __m256i right = pixels_detail::nearFarRows(near, far, at + 4);
        const __m256i triple = _mm256_add_epi16(_mm256_slli_epi16(here, 1), here);
        const __m256i even
            = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(left, triple), round), 4);
        const __m256i odd
            = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(triple, right), round), 4);
        // Per 128-bit lane: pixels (2x, 2x+1) then (2x+2, 2x+3).
        const __m256i first = _mm256_unpacklo_epi64(even, odd);
        const __m256i second = _mm256_unpackhi_epi64(even, odd);
        const __m256i bytes = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_packus_epi16(first, second), order), opaque);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(target + qsizetype(x) * 8), bytes);
    }
    for (; x < width; ++x)
        doublePixel(near, far, width, x, target, swapRedBlue);
}

// Eight source pixels of two rows, weighed 3:1 as 16-bit channels (nearFarRows, twice as wide).
__attribute__((target("avx512f,avx512bw"))) inline __m512i nearFarRows512(
    const uchar* near, const uchar* far, qsizetype at)
{
    const __m512i a
        = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(near + at)));
    const __m512i b
        = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(far + at)));
    return _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(a, 1), a), b);
}

// doubleRowAvx2 with twice the vector width: eight source pixels (sixteen output pixels, one
// cache line) a step, with the very same sums.
__attribute__((target("avx512f,avx512bw"))) void doubleRowAvx512(
    const uchar* near, const uchar* far, int width, uchar* target, bool swapRedBlue)
{
    const __m512i round = _mm512_set1_epi16(8);
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u));
    const __m512i order = swapRedBlue ? _mm512_broadcast_i32x4(
                              _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15))
                                      : _mm512_broadcast_i32x4(_mm_setr_epi8(
                                          0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    int x = 0;
    if (width > 0)
        doublePixel(near, far, width, x++, target, swapRedBlue);
    // Streamed stores of a whole cache line: they must fall on 64-byte boundaries.
    while (x < width && (reinterpret_cast<quintptr>(target + qsizetype(x) * 8) & 63) != 0)
        doublePixel(near, far, width, x++, target, swapRedBlue);
    // Pixels x-1 .. x+8 are read.
    for (; x + 9 <= width; x += 8) {
        const qsizetype at = qsizetype(x) * 4;
        const __m512i left = nearFarRows512(near, far, at - 4);
        const __m512i here = nearFarRows512(near, far, at);
        const __m512i right = nearFarRows512(near, far, at + 4);
        const __m512i triple = _mm512_add_epi16(_mm512_slli_epi16(here, 1), here);
        const __m512i even
            = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(left, triple), round), 4);
        const __m512i odd
            = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(triple, right), round), 4);
        // Per 128-bit lane: pixels (2x, 2x+1) then (2x+2, 2x+3).
        const __m512i first = _mm512_unpacklo_epi64(even, odd);
        const __m512i second = _mm512_unpackhi_epi64(even, odd);
        const __m512i bytes = _mm512_or_si512(
            _mm512_shuffle_epi8(_mm512_packus_epi16(first, second), order), opaque);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(target + qsizetype(x) * 8), bytes);
    }
    for (; x < width; ++x)
        doublePixel(near, far, width, x, target, swapRedBlue);
}
#endif

} // namespace

void doubleSizeRows(const uchar* source, qsizetype sourceStride, int width, int height,
    uchar* target, qsizetype targetStride, int firstRow, int endRow, bool swapRedBlue)
{
    if (width <= 0 || height <= 0)
        return;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, height * 2);
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx512 || avx2) {
        const auto doubleRow = avx512 ? doubleRowAvx512 : doubleRowAvx2;
        for (int row = firstRow; row < endRow; ++row) {
            const int y = row / 2;
            const int other = row % 2 == 0 ? std::max(y - 1, 0) : std::min(y + 1, height - 1);
            doubleRow(source + y * sourceStride, source + other * sourceStride, width,
                target + row * targetStride, swapRedBlue);
        }
        // The streamed stores are seen by other threads once fenced.
        _mm_sfence();
        return;
    }
#endif
    // Kept per thread (bands run side by side) and written over: no fresh row on every call.
    thread_local std::vector<quint16> blended;
    blended.resize((size_t(width) + 2) * 4);
    for (int row = firstRow; row < endRow; ++row) {
        const int y = row / 2;
        // Row 2y lies a quarter above source row y, row 2y+1 a quarter below it.
        const int other = row % 2 == 0 ? std::max(y - 1, 0) : std::min(y + 1, height - 1);
        blendRows(source + y * sourceStride, source + other * sourceStride, width, blended.data());
        if (swapRedBlue) {
            // Each channel is blended alone: swapping the blended row is swapping the output.
            for (size_t i = 0; i < blended.size(); i += 4)
                std::swap(blended[i], blended[i + 2]);
        }
        spreadRow(blended.data(), width, target + row * targetStride);
    }
}

} // namespace Pixels
