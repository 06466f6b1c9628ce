#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtGlobal>

// What each account may use and when its transcription time starts again, as the service keeps
// them and the program tells them. One copy, so no screen promises a figure or a date the service
// does not keep.
namespace account_quota {

// A new account's transcription per period, the local account's included: 12 hours. When it
// is used up a running session is stopped and a new one refused until the next period.
inline constexpr qint64 kNewAccountMonthlySeconds = 12 * 60 * 60;
// A new account's room for uploaded background images.
inline constexpr qint64 kNewAccountImageStorageBytes = 100 * 1024 * 1024;

// A period is a calendar month in UTC: the start of the one holding `moment`.
inline QDateTime periodStartOf(const QDateTime& moment)
{
    const QDate date = moment.toUTC().date();
    return QDateTime(QDate(date.year(), date.month(), 1), QTime(0, 0), Qt::UTC);
}

// When the period holding `moment` ends and the used time goes back to 0.
inline QDateTime nextPeriodStart(const QDateTime& moment)
{
    return periodStartOf(moment).addMonths(1);
}

} // namespace account_quota
