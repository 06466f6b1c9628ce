#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

// Where the voice in a 16 kHz mono clip stops: the end of its last 10 ms louder than 5 % of the
// clip's peak, in samples. The speech benchmarks time Stop and the last word from it.
inline qint64 endOfSpeech(const QByteArray& clip)
{
    const auto* data = reinterpret_cast<const qint16*>(clip.constData());
    const qint64 count = clip.size() / 2;
    double peak = 0;
    for (qint64 i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(double(data[i])));
    const double threshold = peak * 0.05;
    for (qint64 frame = count / 160 - 1; frame >= 0; --frame) {
        double energy = 0;
        for (qint64 i = frame * 160; i < (frame + 1) * 160; ++i)
            energy += double(data[i]) * data[i];
        if (std::sqrt(energy / 160) > threshold)
            return (frame + 1) * 160;
    }
    return count;
}
