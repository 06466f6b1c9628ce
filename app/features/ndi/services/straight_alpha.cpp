#include "straight_alpha.h"

#include <QRgb>
#include <QtEndian>
#include <cstring>

void copyAsStraightAlpha(const uchar* premultiplied, uchar* straight, qsizetype pixelCount)
{
    std::memcpy(straight, premultiplied, size_t(pixelCount) * 4);
    // R, G, B, A in memory are one little-endian word with alpha on top; qUnpremultiply treats
    // the three colours alike, so their order does not matter to it.
    auto* words = reinterpret_cast<quint32*>(straight);
    for (qsizetype i = 0; i < pixelCount; ++i) {
        const quint32 word = qFromLittleEndian(words[i]);
        const quint32 alpha = word >> 24;
        if (alpha == 0xFF || alpha == 0)
            continue;
        words[i] = qToLittleEndian(quint32(qUnpremultiply(QRgb(word))));
    }
}
