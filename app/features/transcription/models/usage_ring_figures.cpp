/*
 * Derives the quota ring's visibility, fill, colour and tooltip from the session usage and a
 * caller-supplied time. The fraction left feeds the colour choice, while the tooltip works from
 * the seconds themselves.
 */
#include "features/transcription/models/usage_ring_figures.h"

#include "core/style/app_colors.h"

#include <algorithm>

namespace UsageRingFigures {

bool isShown(const SessionUsageState& usage)
{
    return usage.sessionLimitSeconds >= 1;
}

double fractionLeft(const SessionUsageState& usage, qint64 nowMs)
{
    if (usage.sessionLimitSeconds < 1)
        return 0;
    // The guard above keeps the divisor at 1 or more. With 900 s left of 3600 the result is 0.25,
    // which levelColor shows as amber.
    const double fraction
        = double(usage.liveRemainingSeconds(nowMs)) / double(usage.sessionLimitSeconds);
    return std::clamp(fraction, 0.0, 1.0);
}

QRgb levelColor(double fractionLeft)
{
    if (fractionLeft > 0.5)
        return AppColors::green;
    if (fractionLeft > 0.1)
        return AppColors::amber;
    return AppColors::red;
}

QString hoursMinutes(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    // For 3900 s the remainder is 300, giving 5 minutes and "1h 5m".
    const qint64 minutes = seconds % 3600 / 60;
    if (hours == 0)
        return QStringLiteral("%1m").arg(minutes);
    if (minutes == 0)
        return QStringLiteral("%1h").arg(hours);
    return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
}

QString tooltip(const SessionUsageState& usage, qint64 nowMs)
{
    const qint64 left = usage.liveRemainingSeconds(nowMs);
    if (left < 1)
        return QStringLiteral("Monthly limit reached. It resets with the next period.");
    const qint64 limit = std::max<qint64>(usage.sessionLimitSeconds, 0);
    // More time left than the limit counts as nothing used. The limit is raised to at least 0
    // first because clamp needs ordered bounds.
    const qint64 used = std::clamp<qint64>(limit - left, 0, limit);
    return QStringLiteral("%1 left this month\n(Used %2 of %3)")
        .arg(hoursMinutes(left), hoursMinutes(used), hoursMinutes(limit));
}

} // namespace UsageRingFigures
