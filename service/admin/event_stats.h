#pragma once

#include "platform/events/event_range.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>
#include <vector>

class SqlConnection;

namespace service {

// One logged event as the aggregates need it: only what they group, count and time.
struct StatEvent {
    qint64 atMs = 0; // when it was logged, milliseconds since the epoch
    QString category;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> status;
    std::optional<qint64> durationMs;
    // What a detection pass found; absent when the event says nothing about it.
    std::optional<qint64> resultCount;
};

// The aggregates behind the administrators' events dashboard. Pure functions of the events they
// are given, so the figures can be checked against hand-computed ones.
namespace event_stats {

// One group of the statistics: its key, how many events it holds and their durations.
struct StatGroup {
    QString category;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> status;
    qint64 count = 0;
    std::vector<qint64> durations;
};

// What a reply lists whatever the log holds: the busiest names, those the dashboard's panels look
// up before the others (event_range::isPanelEvent), and the rest summed into one row or series
// named kOtherName, which the groups the log's copy folds together are named too. A series is
// about 12 KB of JSON (kMaxBuckets buckets), so kMaxSeries of them stay far below a megabyte and
// still more than a chart's legend can tell apart; a table of kMaxStatRows rows is more than
// anyone reads, and each row is under 1 KB.
inline constexpr auto kOtherName = "(other)";
inline constexpr int kMaxSeries = 24;
inline constexpr int kMaxStatRows = 100;
// Deploy markers: the newest, two for each bucket a chart draws.
inline constexpr int kMaxDeployMarkers = 2 * event_range::kMaxBuckets;

// Whether group `a` is listed before group `b`: the panels' events first, then the larger, then
// by their keys, so that the rows listed do not depend on the order the groups came in.
template<typename Group> bool listedBefore(const Group& a, const Group& b)
{
    const bool panelA = event_range::isPanelEvent(a.name);
    const bool panelB = event_range::isPanelEvent(b.name);
    if (panelA != panelB)
        return panelA;
    if (a.count != b.count)
        return a.count > b.count;
    return std::tie(a.category, a.name, a.provider, a.model, a.status)
        < std::tie(b.category, b.name, b.provider, b.model, b.status);
}

// Groups by category, name, provider, model and status: count, avg_ms, p50_ms, p95_ms and
// under_ms; the largest groups first, at most kMaxStatRows and the rest in one row.
QJsonArray stats(const std::vector<StatEvent>& events);
QJsonArray stats(std::vector<StatGroup> groups);

// The events of one name within one bucket, already counted.
struct SeriesCell {
    QString name;
    std::optional<QString> provider;
    qint64 atMs = 0; // any time within the bucket
    qint64 count = 0;
    qint64 failCount = 0;
    // Of the calls that did not fail.
    std::vector<qint64> durations;
};

// The volume, failures and p95 of each event name per bucket from `fromMs` to `toMs` (at most
// kMaxSeries names, the rest as one), and the newest deploy markers (events of category
// "deploy").
QJsonObject timeseries(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs);
QJsonObject timeseries(const std::vector<SeriesCell>& cells, const std::vector<StatEvent>& deploys,
    const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs);

// The detection event's successful p50 and p95 per bucket and its outcome counts.
QJsonObject detectLatency(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs);

// Which of the log's events to read; every member narrows the selection.
struct Selection {
    std::optional<qint64> fromMs;
    std::optional<qint64> userId;
    QStringList names;
    std::optional<QString> category;
    // The log's own limit: between its batched trims the table holds a few rows older than the
    // newest `keep`, which the listing hides and the figures must not count either.
    std::optional<qint64> keep;
    // Read the table through rather than by its time index: for a window holding most of the
    // log, one seek per row costs more than the whole scan.
    bool fullScan = false;
};
std::vector<StatEvent> read(SqlConnection& db, const Selection& selection);
// The same selection counted by the database: one row per group, or per name and bucket, so a
// large log never turns into one object per event.
std::vector<StatGroup> readGroups(SqlConnection& db, const Selection& selection);
std::vector<SeriesCell> readCells(
    SqlConnection& db, const Selection& selection, qint64 fromMs, qint64 toMs, qint64 bucketMs);

// The time of the oldest logged event; none when the log is empty.
std::optional<qint64> oldestMs(SqlConnection& db);

QString isoUtc(qint64 ms);

} // namespace event_stats

} // namespace service
