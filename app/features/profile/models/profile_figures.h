#pragma once

#include "platform/accounts/account_quota.h"

#include <QDateTime>
#include <QRgb>
#include <QString>
#include <optional>

struct User;

// What the profile page shows of the signed-in user's record, and how, as pure functions.
namespace ProfileFigures {

// 12 hours, without a user: what the service gives a new account.
inline constexpr qint64 kDefaultMonthlySecondsLimit = account_quota::kNewAccountMonthlySeconds;
inline constexpr qint64 kDefaultImageStorageLimitBytes = 5242880; // 5 MiB, without a user
// A fraction of exactly 0 is drawn as this much, so a sliver of the grade colour shows.
inline constexpr double kSliverFraction = 0.001;

// The values the page shows, with the stand-ins used while nobody is signed in.
struct ProfileValues {
    std::optional<QString> displayName;
    QString email;
    qint64 secondsUsed = 0;
    qint64 secondsLimit = kDefaultMonthlySecondsLimit;
    std::optional<QDateTime> periodStart;
    qint64 storageUsedBytes = 0;
    qint64 storageLimitBytes = kDefaultImageStorageLimitBytes;

    static ProfileValues of(const std::optional<User>& user);
};

// The heading of the greeting: the display name, or "Signed in" when there is none.
QString greetingName(const ProfileValues& values);

// 0 under a limit of 1; otherwise used / limit clamped to 0..1.
double quotaFraction(qint64 used, qint64 limit);
// The fraction as drawn: 0 becomes the sliver.
double drawnFraction(double fraction);
// Green below 0.5, amber below 0.8, red from 0.8.
QRgb gradeColor(double fraction);
// The fraction in whole percent, halves away from zero: "83%".
QString percentText(double fraction);
// Seconds as rounded minutes (halves away from zero): "0m", "30m", "1h", "1h 30m".
QString formatHoursMinutes(qint64 seconds);
// "512 KB" below 1 MiB; "3.5 MB" below 10 MiB; "15 MB" from there on.
QString formatBytes(qint64 bytes);
// The period start plus 30 days, in the same time offset; none without a start.
std::optional<QDateTime> computeResetDate(const std::optional<QDateTime>& periodStart);
// "4 Apr 2024", read in the moment's own time offset (not the machine's time zone).
QString formatDate(const QDateTime& moment);
// "Resets 4 Apr 2024", or "Starts on first session" without a reset moment.
QString resetText(const std::optional<QDateTime>& resetMoment);

} // namespace ProfileFigures
