#include "platform/pixels/opaque_fourth_byte.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the fourth byte is the top of a 32-bit word");

void rowScalar(uchar* row, qsizetype pixelCount)
{
    for (qsizetype i = 0; i < pixelCount; ++i)
        row[i * 4 + 3] = 0xff;
}

#if defined(__x86_64__)
// Eight pixels at a time: the pass costs less than the copy the picture's painting makes.
__attribute__((target("avx2"))) void rowAvx2(uchar* row, qsizetype pixelCount)
{
    const __m256i top = _mm256_set1_epi32(int(0xff000000u));
    qsizetype i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + i * 4);
        _mm256_storeu_si256(at, _mm256_or_si256(_mm256_loadu_si256(at), top));
    }
    rowScalar(row + i * 4, pixelCount - i);
}

void rowSse2(uchar* row, qsizetype pixelCount)
{
    const __m128i top = _mm_set1_epi32(int(0xff000000u));
    qsizetype i = 0;
    for (; i + 4 <= pixelCount; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(row + i * 4);
        _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), top));
    }
    rowScalar(row + i * 4, pixelCount - i);
}
#endif

} // namespace

void makeFourthByteOpaque(uchar* rows, qsizetype stride, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const auto row = avx2 ? &rowAvx2 : &rowSse2;
#else
    const auto row = &rowScalar;
#endif
    // Rows without padding between them are one long row.
    if (stride == qsizetype(width) * 4) {
        row(rows, qsizetype(width) * height);
        return;
    }
    for (int y = 0; y < height; ++y)
        row(rows + qsizetype(y) * stride, width);
}

} // namespace Pixels
