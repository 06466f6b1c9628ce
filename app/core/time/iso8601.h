#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// The one reader and writer of ISO-8601 stamps. Stamps come from the service (UTC with a "Z"),
// from other devices and from this device's own preference store (local time, no zone), so
// the reader is lenient where real stamps differ and strict about the date itself.
namespace iso8601 {

// "2025-06-15T10:30:00Z", "2025-06-15 10:30:00.123456+02:00", "2025-06-15T10:30", a bare date:
// any number of fraction digits (kept to the millisecond), "T" or a blank between date and
// time. "Z" or an offset gives a UTC time; no zone gives a local time. Absent for anything
// else, an impossible date or time included.
std::optional<QDateTime> parse(QStringView text);

// The same instant told in the stamp's own offset ("+09:00" stays +09:00, "Z" is UTC, none is
// local), for figures that need the calendar date where the stamp was written.
std::optional<QDateTime> parseInOwnOffset(QStringView text);

// Local time with milliseconds and no zone: "2025-06-15T10:30:00.000".
QString toLocalText(const QDateTime& time);

} // namespace iso8601
