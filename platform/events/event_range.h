#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the events dashboard and the service's aggregates of the event log agree on: the range
// codes and their spans, how a span is cut into buckets, the percentile rule, what counts as a
// failure and which event is the detection call. One copy, so the page asks for exactly the
// ranges the service serves.
namespace event_range {

// The range codes in the order the dashboard offers them, "all" last.
const QStringList& codes();
// The span of a range code in seconds; 0 for "all"; none for an unknown code.
std::optional<qint64> rangeSeconds(const QString& range);

inline constexpr int kMaxBuckets = 120;
// The bucket width for a span: the smallest of a list of round widths that gives at most
// kMaxBuckets buckets.
qint64 bucketSeconds(qint64 spanSeconds);

// Nearest rank: the value at rank ceil(p / 100 × n) of the ascending values; none when empty.
std::optional<qint64> percentile(const std::vector<qint64>& sortedValues, int p);

// The thresholds "under_ms" counts at.
inline constexpr qint64 kUnderThresholdsMs[] = {500, 1000, 2000, 3000, 5000, 8000};

bool isSuccess(const std::optional<QString>& status);
// A status counted as a failure: set and not "success".
bool isFailure(const std::optional<QString>& status);

// The detection event the latency and overhead panels read, and its older name.
inline constexpr auto kDetectEvent = "gemini.detect_scripture";
inline constexpr auto kLegacyDetectEvent = "gemini_detect_scripture";
bool isDetectEvent(const QString& name);
// The round trip of the detection through the service, whose overhead the dashboard draws
// against the detection itself, and its older name.
inline constexpr auto kDetectRoundtripEvent = "roundtrip.detect-gemini";
inline constexpr auto kLegacyDetectRoundtripEvent = "detect-gemini";
// The events the dashboard's panels look up by name: a reply held to its busiest names lists
// these before the others, however few they are.
bool isPanelEvent(const QString& name);

} // namespace event_range
