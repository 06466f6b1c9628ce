/*
 * Compares two byte arrays by accumulating their differing bits.
 */
#include "service/crypto/constant_time.h"

namespace service {

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // No early exit, since timing would reveal the first mismatch.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace service
