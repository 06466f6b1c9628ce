#include "features/profile/models/profile_figures.h"

#include "core/style/app_colors.h"
#include "features/auth/models/user.h"
#include "platform/accounts/account_quota.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ProfileFigures {

ProfileValues ProfileValues::of(const std::optional<User>& user)
{
    if (!user)
        return {};
    return {
        .displayName = user->fullName(),
        .email = user->email,
        .secondsUsed = user->monthlySecondsUsed,
        .secondsLimit = user->monthlySecondsLimit,
        .periodStart = user->currentPeriodStart,
        .storageUsedBytes = user->imageStorageUsedBytes,
        .storageLimitBytes = user->imageStorageLimitBytes,
    };
}

QString greetingName(const ProfileValues& values)
{
    if (!values.displayName || values.displayName->isEmpty())
        return QStringLiteral("Signed in");
    return *values.displayName;
}

double quotaFraction(qint64 used, qint64 limit)
{
    if (limit < 1)
        return 0;
    return std::clamp(double(used) / double(limit), 0.0, 1.0);
}

double drawnFraction(double fraction)
{
    return fraction == 0 ? kSliverFraction : fraction;
}

QRgb gradeColor(double fraction)
{
    if (fraction < 0.5)
        return AppColors::green;
    if (fraction < 0.8)
        return AppColors::amber;
    return AppColors::red;
}

QString percentText(double fraction)
{
    // std::llround rounds halves away from zero.
    return QStringLiteral("%1%").arg(std::llround(fraction * 100));
}

QString formatHoursMinutes(qint64 seconds)
{
    // A negative figure from the service shows as nothing used rather than as "-1m".
    const qint64 minutes = std::llround(double(std::max<qint64>(seconds, 0)) / 60.0);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (hours == 0)
        return QStringLiteral("%1m").arg(rest);
    if (rest == 0)
        return QStringLiteral("%1h").arg(hours);
    return QStringLiteral("%1h %2m").arg(hours).arg(rest);
}

QString formatBytes(qint64 bytes)
{
    constexpr double kKiB = 1024;
    constexpr double kMiB = 1048576;
    const double value = double(std::max<qint64>(bytes, 0));
    if (value < kMiB)
        return QStringLiteral("%1 KB").arg(std::llround(value / kKiB));
    const double mib = value / kMiB;
    if (mib < 10)
        return QStringLiteral("%1 MB").arg(std::round(mib * 10) / 10, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(std::llround(mib));
}

std::optional<QDateTime> computeResetDate(const std::optional<QDateTime>& periodStart)
{
    if (!periodStart || !periodStart->isValid())
        return std::nullopt;
    // The service starts a new period with each calendar month (UTC), whatever the length of
    // the month; the moment is told in the offset the start was given in.
    return account_quota::nextPeriodStart(*periodStart)
        .toOffsetFromUtc(periodStart->offsetFromUtc());
}

QString formatDate(const QDateTime& moment)
{
    // English month names whatever the machine's language is.
    static constexpr std::array<const char*, 12> kMonths {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = moment.date();
    if (!date.isValid())
        return QString();
    return QStringLiteral("%1 %2 %3")
        .arg(date.day())
        .arg(QLatin1String(kMonths[size_t(date.month() - 1)]))
        .arg(date.year());
}

QString resetText(const std::optional<QDateTime>& resetMoment)
{
    if (!resetMoment)
        return QStringLiteral("Starts on first session");
    return QStringLiteral("Resets ") + formatDate(*resetMoment);
}

} // namespace ProfileFigures
