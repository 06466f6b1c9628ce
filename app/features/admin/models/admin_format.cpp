/*
 * Turns raw sizes, durations and dates into short display texts, and reads typed limits back into
 * numbers. The functions share no state: the size and duration texts choose their unit by
 * magnitude, parseLimit() and scaled() answer with an empty optional instead of throwing, and the
 * two notes derive their figures from constants in account_quota.
 */
#include "features/admin/models/admin_format.h"

#include "platform/accounts/account_quota.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace admin_format {

QString bytes(qint64 count)
{
    // KB and MB figures are rounded to the nearest whole number, halves upward: 1536 / 1024 = 1.5
    // gives "2KB". From 1073741824 up one decimal is kept, so 1610612736 gives "1.5GB".
    if (count < 1024)
        return QString::number(count) + QStringLiteral("B");
    if (count < 1048576)
        return QString::number(std::llround(double(count) / 1024.0)) + QStringLiteral("KB");
    if (count < 1073741824)
        return QString::number(std::llround(double(count) / 1048576.0)) + QStringLiteral("MB");
    return QString::number(double(count) / 1073741824.0, 'f', 1) + QStringLiteral("GB");
}

QString minutes(qint64 seconds)
{
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral("s");
    // Leftover seconds are dropped before the hours are worked out: 3660 s is 61 min, 61 / 60
    // prints as "1.0", and cutting the ".0" leaves "1h".
    const qint64 m = seconds / 60;
    if (m < 60)
        return QString::number(m) + QStringLiteral("m");
    QString hours = QString::number(double(m) / 60.0, 'f', 1);
    if (hours.endsWith(QLatin1String(".0")))
        hours.chop(2);
    return hours + QStringLiteral("h");
}

QString date(const QDateTime& time)
{
    static const QStringList months {QStringLiteral("Jan"), QStringLiteral("Feb"),
        QStringLiteral("Mar"), QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
        QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"), QStringLiteral("Oct"),
        QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QDate day = time.date();
    return QStringLiteral("%1 %2 %3")
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(months.value(day.month() - 1))
        .arg(day.year());
}

std::optional<qint64> parseLimit(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Base 10 is fixed, so "0x10" is refused, as is a number past 64 bits; "0" is a valid limit.
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

std::optional<qint64> scaled(qint64 value, qint64 factor)
{
    qint64 product = 0;
    // Signed overflow is undefined in C++, so the product is checked while it is made: 720 × 60
    // gives 43200.
    if (__builtin_mul_overflow(value, factor, &product))
        return std::nullopt;
    return product;
}

QString newAccountMinutesNote()
{
    const qint64 minutes = account_quota::kNewAccountMonthlySeconds / 60;
    QString note = QStringLiteral("Default for new users: %1 minutes").arg(minutes);
    // Hours are added just for whole ones: 43200 s is 720 minutes, hence "(12 hours)", while 5400
    // s is 90 minutes and gets no bracket.
    if (minutes % 60 == 0) {
        const qint64 hours = minutes / 60;
        note += QStringLiteral(" (%1 %2)")
                    .arg(hours)
                    .arg(hours == 1 ? QStringLiteral("hour") : QStringLiteral("hours"));
    }
    return note;
}

QString newAccountStorageNote()
{
    return QStringLiteral("Default for new users: %1 MB")
        .arg(account_quota::kNewAccountImageStorageBytes / 1048576);
}

} // namespace admin_format
