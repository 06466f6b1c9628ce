#include "platform/pixels/all_zero.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Every length around the vector steps, each with one set byte at every place in turn (and at
// an odd start): found wherever it is, and a run of zeros is all zero.
TEST(AllZero, FindsOneSetByteAnywhere)
{
    for (const int offset : {0, 3}) {
        for (qsizetype length = 0; length <= 300; ++length) {
            QByteArray bytes(offset + length, '\0');
            const auto* start = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
            EXPECT_TRUE(Pixels::allZero(start, length)) << length;
            for (qsizetype at = 0; at < length; ++at) {
                bytes[offset + at] = char(0x40);
                EXPECT_FALSE(Pixels::allZero(start, length)) << length << " at " << at;
                bytes[offset + at] = '\0';
            }
        }
    }
}

} // namespace
