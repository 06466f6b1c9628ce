#include "video_position.h"

#include <charconv>
#include <cmath>

qint64 positionMsFromSeconds(double seconds)
{
    const double ms = std::trunc(seconds * 1000.0);
    // 2^63 is exact as a double; anything from there on does not fit.
    if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0)
        return 0;
    return qint64(ms);
}

QString seekSecondsText(qint64 positionMs)
{
    const double seconds = double(positionMs) / 1000.0;
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    QString result = QString::fromLatin1(text, written.ptr - text);
    if (!result.contains(QLatin1Char('.')))
        result += QStringLiteral(".0");
    return result;
}
