#include "platform/pixels/all_zero.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Pixels {

namespace {

bool allZeroScalar(const uchar* bytes, qsizetype count)
{
    qsizetype at = 0;
    for (; at + 8 <= count; at += 8) {
        quint64 word;
        std::memcpy(&word, bytes + at, 8);
        if (word != 0)
            return false;
    }
    for (; at < count; ++at) {
        if (bytes[at] != 0)
            return false;
    }
    return true;
}

#if defined(__x86_64__)
// 128 bytes a step, one branch for them.
__attribute__((target("avx2"))) bool allZeroAvx2(const uchar* bytes, qsizetype count)
{
    qsizetype at = 0;
    for (; at + 128 <= count; at += 128) {
        const auto* p = reinterpret_cast<const __m256i*>(bytes + at);
        const __m256i any
            = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
        if (!_mm256_testz_si256(any, any))
            return false;
    }
    return allZeroScalar(bytes + at, count - at);
}
#endif

} // namespace

bool allZero(const uchar* bytes, qsizetype count)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return allZeroAvx2(bytes, count);
#endif
    return allZeroScalar(bytes, count);
}

} // namespace Pixels
