#include "platform/pixels/red_blue_swap.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 words are B, G, R, A in memory");

void swapScalar(const uchar* in, uchar* out, qsizetype pixelCount)
{
    for (qsizetype i = 0; i < pixelCount; ++i) {
        quint32 p;
        std::memcpy(&p, in + i * 4, 4);
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(out + i * 4, &p, 4);
    }
}

#if defined(__x86_64__)
// One byte shuffle moves eight pixels: the frame is then as cheap to turn as to copy.
__attribute__((target("avx2"))) void swapAvx2(const uchar* in, uchar* out, qsizetype pixelCount)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
        1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    qsizetype i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), _mm256_shuffle_epi8(p, order));
    }
    swapScalar(in + i * 4, out + i * 4, pixelCount - i);
}
#endif

} // namespace

void swapRedBlue(const uchar* in, uchar* out, qsizetype pixelCount)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        swapAvx2(in, out, pixelCount);
        return;
    }
#endif
    swapScalar(in, out, pixelCount);
}

} // namespace Pixels
