/*
 * Supplies the rules for looking at events over a time range: which range codes exist and how long
 * they last, how wide the buckets of a span are, how a percentile is picked, and how statuses and
 * event names are classed. The functions are independent of one another and keep no changing
 * state.
 */
#include "platform/events/event_range.h"

#include <algorithm>

namespace event_range {

namespace {

struct RangeSpan {
    const char* code;
    qint64 seconds;
};

// The order here is the order codes() returns. "10m" is ten minutes, but "1m" is 30 days (30 ×
// 86400). "all" yields 0, which differs from the nullopt given for an unknown code.
constexpr RangeSpan kRangeSpans[] = {
    {"10m", 600},
    {"30m", 1800},
    {"1h", 3600},
    {"3h", 10800},
    {"6h", 21600},
    {"24h", 86400},
    {"1w", 604800},
    {"1m", 2592000},
    {"all", 0},
};

} // namespace

const QStringList& codes()
{
    static const QStringList list = [] {
        QStringList codes;
        for (const RangeSpan& span : kRangeSpans)
            codes.append(QString::fromLatin1(span.code));
        return codes;
    }();
    return list;
}

std::optional<qint64> rangeSeconds(const QString& range)
{
    for (const RangeSpan& span : kRangeSpans) {
        if (range == QLatin1String(span.code))
            return span.seconds;
    }
    return std::nullopt;
}

qint64 bucketSeconds(qint64 spanSeconds)
{
    static constexpr qint64 widths[] = {5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
        10800, 21600, 43200, 86400, 172800, 604800, 2592000};
    // Widths ascend, so the first that fits is the narrowest. Past the last one, the division
    // rounds up so that kMaxBuckets buckets still cover the span.
    for (const qint64 width : widths) {
        if (width * kMaxBuckets >= spanSeconds)
            return width;
    }
    return (spanSeconds + kMaxBuckets - 1) / kMaxBuckets;
}

// Nearest rank; the values must be in ascending order. With 5 values and p = 50, (250 + 99) / 100
// is rank 3, so index 2.
std::optional<qint64> percentile(const std::vector<qint64>& sortedValues, int p)
{
    if (sortedValues.empty())
        return std::nullopt;
    const auto n = qint64(sortedValues.size());
    // ceil(p × n / 100) in integers; rank 1 at least.
    const qint64 rank = std::max<qint64>(1, (qint64(p) * n + 99) / 100);
    return sortedValues[size_t(std::min(rank, n) - 1)];
}

bool isSuccess(const std::optional<QString>& status)
{
    return status && *status == QLatin1String("success");
}

// Not the negation of isSuccess: an event without a status is neither.
bool isFailure(const std::optional<QString>& status)
{
    return status && *status != QLatin1String("success");
}

bool isDetectEvent(const QString& name)
{
    return name == QLatin1String(kDetectEvent) || name == QLatin1String(kLegacyDetectEvent);
}

bool isPanelEvent(const QString& name)
{
    return isDetectEvent(name) || name == QLatin1String(kDetectRoundtripEvent)
        || name == QLatin1String(kLegacyDetectRoundtripEvent);
}

} // namespace event_range
