#pragma once

#include "platform/events/event_range.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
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

// Groups by category, name, provider, model and status: count, avg_ms, p50_ms, p95_ms and
// under_ms; the largest groups first.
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

// The volume, failures and p95 of each event name per bucket from `fromMs` to `toMs`, and the
// deploy markers (events of category "deploy").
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
