#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The people page's figures, written without a blank between number and unit.
namespace admin_format {

// 1800 -> "2KB", 1073741824 -> "1.0GB"
QString bytes(qint64 count);
// Takes seconds: 59 -> "59s", 60 -> "1m", 5400 -> "1.5h", 3660 -> "1h"
QString minutes(qint64 seconds);
// "05 Mar 2025", in the zone the time is held in
QString date(const QDateTime& time);

// What the editor's limit fields read: a whole decimal number of at least zero, or nothing.
std::optional<qint64> parseLimit(const QString& text);
// `value` × `factor`, or nothing when that passes 64 bits.
std::optional<qint64> scaled(qint64 value, qint64 factor);

// The editor's notes under its limit fields: what the service gives a new account.
// "Default for new users: 720 minutes (12 hours)"
QString newAccountMinutesNote();
// "Default for new users: 100 MB"
QString newAccountStorageNote();

} // namespace admin_format
