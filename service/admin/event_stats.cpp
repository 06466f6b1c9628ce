#include "service/admin/event_stats.h"

#include "service/store/sqlite_database.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>

namespace service::event_stats {

namespace {

QJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

QJsonValue optionalNumber(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

bool isDetectName(const QString& name)
{
    return name == QLatin1String(kDetectEvent) || name == QLatin1String(kLegacyDetectEvent);
}

// Sorts in place and gives (p50, p95).
std::pair<std::optional<qint64>, std::optional<qint64>> medianAndTail(std::vector<qint64>& values)
{
    std::sort(values.begin(), values.end());
    return {percentile(values, 50), percentile(values, 95)};
}

qint64 floorTo(qint64 value, qint64 step)
{
    const qint64 q = value / step;
    return (value % step < 0 ? q - 1 : q) * step;
}

// Bucket starts from the one holding `fromMs` to the one holding `toMs`.
std::vector<qint64> bucketStarts(qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    std::vector<qint64> starts;
    const qint64 last = floorTo(std::max(fromMs, toMs), bucketMs);
    for (qint64 t = floorTo(fromMs, bucketMs); t <= last; t += bucketMs)
        starts.push_back(t);
    return starts;
}

QJsonObject header(const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    return QJsonObject {
        {QStringLiteral("range"), range},
        {QStringLiteral("bucket_seconds"), bucketMs / 1000},
        {QStringLiteral("from"), isoUtc(fromMs)},
        {QStringLiteral("to"), isoUtc(toMs)},
    };
}

} // namespace

std::optional<qint64> rangeSeconds(const QString& range)
{
    static const QHash<QString, qint64> spans {
        {QStringLiteral("10m"), 600},
        {QStringLiteral("30m"), 1800},
        {QStringLiteral("1h"), 3600},
        {QStringLiteral("3h"), 10800},
        {QStringLiteral("6h"), 21600},
        {QStringLiteral("24h"), 86400},
        {QStringLiteral("1w"), 604800},
        {QStringLiteral("1m"), 2592000},
        {QStringLiteral("all"), 0},
    };
    const auto found = spans.constFind(range);
    if (found == spans.constEnd())
        return std::nullopt;
    return *found;
}

qint64 bucketSeconds(qint64 spanSeconds)
{
    static constexpr qint64 widths[] = {5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
        10800, 21600, 43200, 86400, 172800, 604800, 2592000};
    for (const qint64 width : widths) {
        if (width * kMaxBuckets >= spanSeconds)
            return width;
    }
    return (spanSeconds + kMaxBuckets - 1) / kMaxBuckets;
}

std::optional<qint64> percentile(const std::vector<qint64>& sortedValues, int p)
{
    if (sortedValues.empty())
        return std::nullopt;
    const auto n = qint64(sortedValues.size());
    // ceil(p × n / 100) in integers; rank 1 at least.
    const qint64 rank = std::max<qint64>(1, (qint64(p) * n + 99) / 100);
    return sortedValues[size_t(std::min(rank, n) - 1)];
}

bool isFailure(const std::optional<QString>& status)
{
    return status && *status != QLatin1String("success");
}

QJsonArray stats(const std::vector<StatEvent>& events)
{
    struct Group {
        const StatEvent* first = nullptr;
        qint64 count = 0;
        std::vector<qint64> durations;
    };
    std::vector<Group> groups;
    QHash<QString, size_t> index;
    const QChar separator(0x1F);
    const QChar absent(0x1E);
    for (const StatEvent& event : events) {
        const QString key = event.category + separator + event.name + separator
            + event.provider.value_or(absent) + separator + event.model.value_or(absent) + separator
            + event.status.value_or(absent);
        auto found = index.find(key);
        if (found == index.end()) {
            found = index.insert(key, groups.size());
            groups.push_back(Group {&event, 0, {}});
        }
        Group& group = groups[*found];
        ++group.count;
        if (event.durationMs)
            group.durations.push_back(*event.durationMs);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return std::tie(a.first->category, a.first->name)
            < std::tie(b.first->category, b.first->name);
    });

    QJsonArray out;
    for (Group& group : groups) {
        const StatEvent& event = *group.first;
        std::optional<qint64> average;
        if (!group.durations.empty()) {
            // Summed as doubles: durations past 2^53 together would overflow 64 bits.
            double sum = 0;
            for (const qint64 d : group.durations)
                sum += double(d);
            average = qint64(std::llround(sum / double(group.durations.size())));
        }
        const auto [p50, p95] = medianAndTail(group.durations);
        QJsonObject under;
        for (const qint64 threshold : kUnderThresholdsMs) {
            const auto faster
                = std::lower_bound(group.durations.begin(), group.durations.end(), threshold);
            under.insert(QString::number(threshold), qint64(faster - group.durations.begin()));
        }
        out.append(QJsonObject {
            {QStringLiteral("category"), event.category},
            {QStringLiteral("name"), event.name},
            {QStringLiteral("provider"), optionalText(event.provider)},
            {QStringLiteral("model"), optionalText(event.model)},
            {QStringLiteral("status"), optionalText(event.status)},
            {QStringLiteral("count"), group.count},
            {QStringLiteral("avg_ms"), optionalNumber(average)},
            {QStringLiteral("p50_ms"), optionalNumber(p50)},
            {QStringLiteral("p95_ms"), optionalNumber(p95)},
            {QStringLiteral("under_ms"), under},
        });
    }
    return out;
}

QJsonObject timeseries(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs)
{
    const std::vector<qint64> starts = bucketStarts(fromMs, toMs, bucketMs);
    const qint64 first = starts.front();
    struct Cell {
        qint64 count = 0;
        qint64 failCount = 0;
        std::vector<qint64> durations;
    };
    struct Series {
        QString name;
        std::optional<QString> provider;
        qint64 total = 0;
        std::vector<Cell> cells;
    };
    std::vector<Series> series;
    QHash<QString, size_t> index;
    QJsonArray markers;
    for (const StatEvent& event : events) {
        if (event.atMs < fromMs || event.atMs > toMs)
            continue;
        if (event.category == QLatin1String("deploy")) {
            markers.append(QJsonObject {
                {QStringLiteral("t"), isoUtc(event.atMs)},
                {QStringLiteral("kind"), event.name},
            });
            continue;
        }
        auto found = index.find(event.name);
        if (found == index.end()) {
            found = index.insert(event.name, series.size());
            series.push_back(Series {event.name, {}, 0, std::vector<Cell>(starts.size())});
        }
        Series& s = series[*found];
        if (!s.provider)
            s.provider = event.provider;
        ++s.total;
        const auto slot = size_t((event.atMs - first) / bucketMs);
        if (slot >= s.cells.size())
            continue;
        Cell& cell = s.cells[slot];
        ++cell.count;
        if (isFailure(event.status))
            ++cell.failCount;
        else if (event.durationMs)
            cell.durations.push_back(*event.durationMs);
    }
    std::stable_sort(series.begin(), series.end(), [](const Series& a, const Series& b) {
        return a.total != b.total ? a.total > b.total : a.name < b.name;
    });

    QJsonArray seriesOut;
    for (Series& s : series) {
        QJsonArray buckets;
        for (size_t i = 0; i < starts.size(); ++i) {
            Cell& cell = s.cells[i];
            const auto [p50, p95] = medianAndTail(cell.durations);
            buckets.append(QJsonObject {
                {QStringLiteral("t"), isoUtc(starts[i])},
                {QStringLiteral("count"), cell.count},
                {QStringLiteral("fail_count"), cell.failCount},
                {QStringLiteral("p50_ms"), optionalNumber(p50)},
                {QStringLiteral("p95_ms"), optionalNumber(p95)},
            });
        }
        seriesOut.append(QJsonObject {
            {QStringLiteral("name"), s.name},
            {QStringLiteral("provider"), optionalText(s.provider)},
            {QStringLiteral("buckets"), buckets},
        });
    }
    QJsonObject reply = header(range, fromMs, toMs, bucketMs);
    reply.insert(QStringLiteral("series"), seriesOut);
    reply.insert(QStringLiteral("deploy_markers"), markers);
    return reply;
}

QJsonObject detectLatency(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs)
{
    const std::vector<qint64> starts = bucketStarts(fromMs, toMs, bucketMs);
    const qint64 first = starts.front();
    std::vector<std::vector<qint64>> durations(starts.size());
    qint64 total = 0, success = 0, timeout = 0, error = 0, empty = 0;
    for (const StatEvent& event : events) {
        if (!isDetectName(event.name) || event.atMs < fromMs || event.atMs > toMs)
            continue;
        ++total;
        if (event.status == QLatin1String("success")) {
            ++success;
            if (event.resultCount == 0)
                ++empty;
            const auto slot = size_t((event.atMs - first) / bucketMs);
            if (event.durationMs && slot < durations.size())
                durations[slot].push_back(*event.durationMs);
        } else if (event.status == QLatin1String("timeout")) {
            ++timeout;
        } else if (isFailure(event.status)) {
            ++error;
        }
    }
    QJsonArray buckets;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (durations[i].empty())
            continue;
        const auto [p50, p95] = medianAndTail(durations[i]);
        buckets.append(QJsonObject {
            {QStringLiteral("t"), isoUtc(starts[i])},
            {QStringLiteral("count"), qint64(durations[i].size())},
            {QStringLiteral("p50_ms"), optionalNumber(p50)},
            {QStringLiteral("p95_ms"), optionalNumber(p95)},
        });
    }
    QJsonObject reply = header(range, fromMs, toMs, bucketMs);
    reply.insert(QStringLiteral("buckets"), buckets);
    reply.insert(QStringLiteral("kpis"),
        QJsonObject {
            {QStringLiteral("total"), total},
            {QStringLiteral("success"), success},
            {QStringLiteral("timeout"), timeout},
            {QStringLiteral("error"), error},
            {QStringLiteral("empty"), empty},
        });
    return reply;
}

namespace {

// The log keeps ISO texts; SQLite turns them into epoch milliseconds far faster than parsing
// each in C++ would.
const QString kEpochMs
    = QStringLiteral("CAST(ROUND((julianday(received_at) - 2440587.5) * 86400000.0) AS INTEGER)");

} // namespace

std::vector<StatEvent> read(SqliteDatabase& db, const Selection& selection)
{
    QString sql
        = QStringLiteral("SELECT %1, category, name, provider, model, status, duration_ms, "
                         "CASE WHEN name IN ('%2', '%3') AND json_valid(metadata) "
                         "AND json_type(metadata, '$.result_count') IN ('integer', 'real') "
                         "THEN CAST(json_extract(metadata, '$.result_count') AS INTEGER) END "
                         "FROM client_events WHERE 1")
              .arg(kEpochMs, QLatin1String(kDetectEvent), QLatin1String(kLegacyDetectEvent));
    if (selection.fromMs)
        sql += QStringLiteral(" AND received_at >= ?");
    if (selection.userId)
        sql += QStringLiteral(" AND user_id = ?");
    if (selection.category)
        sql += QStringLiteral(" AND category = ?");
    if (!selection.names.isEmpty()) {
        QStringList marks;
        for (qsizetype i = 0; i < selection.names.size(); ++i)
            marks.append(QStringLiteral("?"));
        sql += QStringLiteral(" AND name IN (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    SqliteStatement statement = db.prepare(sql);
    int column = 1;
    if (selection.fromMs)
        statement.bind(column++, isoUtc(*selection.fromMs));
    if (selection.userId)
        statement.bind(column++, *selection.userId);
    if (selection.category)
        statement.bind(column++, *selection.category);
    for (const QString& name : selection.names)
        statement.bind(column++, name);

    std::vector<StatEvent> events;
    // Most rows share a handful of names: one copy of each text serves them all.
    QHash<QString, QString> texts;
    const auto shared = [&texts](QString text) {
        auto found = texts.constFind(text);
        if (found == texts.constEnd())
            found = texts.insert(text, text);
        return *found;
    };
    const auto sharedOptional = [&](int c) -> std::optional<QString> {
        if (statement.isNull(c))
            return std::nullopt;
        return shared(statement.columnText(c));
    };
    while (statement.step()) {
        StatEvent event;
        event.atMs = statement.columnInt64(0);
        event.category = shared(statement.columnText(1));
        event.name = shared(statement.columnText(2));
        event.provider = sharedOptional(3);
        event.model = sharedOptional(4);
        event.status = sharedOptional(5);
        if (!statement.isNull(6))
            event.durationMs = statement.columnInt64(6);
        if (!statement.isNull(7))
            event.resultCount = statement.columnInt64(7);
        events.push_back(std::move(event));
    }
    return events;
}

std::optional<qint64> oldestMs(SqliteDatabase& db)
{
    auto row = db.query(
        QStringLiteral("SELECT %1 FROM client_events ORDER BY received_at LIMIT 1").arg(kEpochMs));
    if (!row.step() || row.isNull(0))
        return std::nullopt;
    return row.columnInt64(0);
}

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace service::event_stats
