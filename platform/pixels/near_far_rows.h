#pragma once

#include <QtGlobal>

#if defined(__x86_64__)
#include <immintrin.h>

namespace pixels_detail {

// Four pixels from `at` of two source rows, weighed 3:1 (three times the near row's channels
// plus the far row's), as 16-bit channels: the vertical half of the bilinear passes that double
// a frame or shrink it to two thirds.
__attribute__((target("avx2"))) inline __m256i nearFarRows(
    const uchar* near, const uchar* far, qsizetype at)
{
    const __m256i a
        = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + at)));
    const __m256i b
        = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + at)));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 1), a), b);
}

} // namespace pixels_detail
#endif
