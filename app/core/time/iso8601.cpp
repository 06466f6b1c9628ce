/*
 * Reads ISO 8601 style stamps into date-times and writes local ones back as text. Both parse
 * functions share one reader and differ only in whether a numeric offset is kept or converted to
 * UTC.
 */
#include "core/time/iso8601.h"

#include <QRegularExpression>

namespace iso8601 {

namespace {

std::optional<QDateTime> read(QStringView text, bool keepOffset)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        R"(\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    // A group that did not take part reads as 0, so a date alone means midnight and missing
    // seconds mean :00.
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    if (m.hasCaptured(7)) {
        // Digits past the millisecond are dropped, not rounded, so a stamp never moves forward.
        const QString fraction = (m.captured(7) + QStringLiteral("00")).left(3);
        // Padding comes first so that ".5" reads as 500 ms, not 5.
        ms = fraction.toInt();
    }
    const QTime time(number(4), number(5), number(6), ms);
    if (!time.isValid())
        return std::nullopt;
    if (m.hasCaptured(8))
        return QDateTime(date, time, Qt::UTC);
    if (m.hasCaptured(9)) {
        const int hours = number(10);
        const int minutes = m.hasCaptured(11) ? number(11) : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int sign = m.capturedView(9) == u"-" ? -1 : 1;
        const int offsetSecs = sign * (hours * 3600 + minutes * 60);
        if (keepOffset)
            return QDateTime(date, time, Qt::OffsetFromUTC, offsetSecs);
        // Local time is ahead of UTC for a positive offset, so it is subtracted: 12:00+02:00
        // becomes 10:00 UTC.
        return QDateTime(date, time, Qt::UTC).addSecs(-offsetSecs);
    }
    // A stamp without a zone is taken as the machine's local time.
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace

std::optional<QDateTime> parse(QStringView text)
{
    return read(text, false);
}

std::optional<QDateTime> parseInOwnOffset(QStringView text)
{
    return read(text, true);
}

// The text carries no zone, so reading it back gives the same moment only under the same local
// time zone.
QString toLocalText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

} // namespace iso8601
