#include "platform/pixels/red_blue_swap.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

QByteArray pixels(int count)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 1);
    return bytes;
}

QByteArray swappedByHand(const QByteArray& in)
{
    QByteArray out = in;
    for (qsizetype i = 0; i < out.size(); i += 4)
        std::swap(out[i], out[i + 2]);
    return out;
}

// Lengths around the eight pixels the vector loop takes at once, so its tail is covered.
TEST(RedBlueSwap, SwapsRedAndBlueOfEveryPixelIntoAnotherBufferOrInPlace)
{
    for (int count : {0, 1, 7, 8, 9, 16, 23, 1920}) {
        const QByteArray in = pixels(count);
        QByteArray out(in.size(), '\0');
        Pixels::swapRedBlue(reinterpret_cast<const uchar*>(in.constData()),
            reinterpret_cast<uchar*>(out.data()), count);
        EXPECT_EQ(out, swappedByHand(in)) << count << " pixels";

        QByteArray inPlace = in;
        auto* data = reinterpret_cast<uchar*>(inPlace.data());
        Pixels::swapRedBlue(data, data, count);
        EXPECT_EQ(inPlace, swappedByHand(in)) << count << " pixels in place";
    }
}

} // namespace
