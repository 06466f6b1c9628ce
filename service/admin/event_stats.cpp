/*
 * Turns rows of the client_events table into JSON figures: counts and latencies per group, a time
 * series per event name, and the latency and outcomes of detection events. Data can take two
 * routes. read() yields one StatEvent per row for the overloads that take events, while
 * readGroups() and readCells() fold rows as they scan and feed the overloads that take groups or
 * cells. The event overloads of stats() and timeseries() only fold and then call those same
 * overloads, so sorting, cutting and percentiles exist once. The three readers share Filter for
 * their WHERE clause, and whatever deals in buckets aligns them with floorTo(), so slots agree
 * between reading and reporting. Nothing is kept between calls.
 */
#include "service/admin/event_stats.h"

#include "platform/sqlite/sql_connection.h"
#include "service/api/api_response.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>

namespace service::event_stats {

namespace {

// A default QJsonValue is null, so a figure without data reaches the reply as null rather than as
// a misleading 0.
QJsonValue optionalNumber(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Sorts in place and gives (p50, p95).
std::pair<std::optional<qint64>, std::optional<qint64>> medianAndTail(std::vector<qint64>& values)
{
    // The caller's vector stays sorted afterwards; stats() relies on that for its binary search.
    std::sort(values.begin(), values.end());
    return {event_range::percentile(values, 50), event_range::percentile(values, 95)};
}

// Rounds down to a multiple of `step`, which must be positive. Plain division rounds toward zero,
// so a negative remainder needs one step more: -1 with step 60000 gives q = 0 and remainder -1,
// hence -60000 and not 0.
qint64 floorTo(qint64 value, qint64 step)
{
    const qint64 q = value / step;
    return (value % step < 0 ? q - 1 : q) * step;
}

// Bucket starts from the one holding `fromMs` to the one holding `toMs`.
std::vector<qint64> bucketStarts(qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    // For 90000 to 200000 with buckets of 60000 the starts are 60000, 120000 and 180000: the first
    // may lie before `fromMs`.
    std::vector<qint64> starts;
    // The max keeps the list from being empty when `toMs` is before `fromMs`; the callers take
    // front() without checking.
    const qint64 last = floorTo(std::max(fromMs, toMs), bucketMs);
    for (qint64 t = floorTo(fromMs, bucketMs); t <= last; t += bucketMs)
        starts.push_back(t);
    return starts;
}

QJsonObject header(const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    // The bucket's length is cut to whole seconds, while `from` and `to` are the limits as asked
    // for, not aligned to buckets.
    return QJsonObject {
        {QStringLiteral("range"), range},
        {QStringLiteral("bucket_seconds"), bucketMs / 1000},
        {QStringLiteral("from"), isoUtc(fromMs)},
        {QStringLiteral("to"), isoUtc(toMs)},
    };
}

} // namespace

QJsonArray stats(const std::vector<StatEvent>& events)
{
    // Groups stay in a vector and the hash holds their positions: a position survives the vector's
    // growth, a pointer would not.
    std::vector<StatGroup> groups;
    QHash<QString, size_t> index;
    // Control characters part the fields of the key, so that "ab" + "c" and "a" + "bc" differ. The
    // second one stands for a missing value, which keeps it apart from an empty text. readGroups()
    // builds its keys with the same two.
    const QChar separator(0x1F);
    const QChar absent(0x1E);
    for (const StatEvent& event : events) {
        const QString key = event.category + separator + event.name + separator
            + event.provider.value_or(absent) + separator + event.model.value_or(absent) + separator
            + event.status.value_or(absent);
        auto found = index.find(key);
        if (found == index.end()) {
            found = index.insert(key, groups.size());
            groups.push_back(StatGroup {
                event.category, event.name, event.provider, event.model, event.status, 0, {}});
        }
        StatGroup& group = groups[*found];
        // Each event counts, with or without a duration, so `count` may exceed the number of
        // durations behind the average and percentiles.
        ++group.count;
        if (event.durationMs)
            group.durations.push_back(*event.durationMs);
    }
    return stats(std::move(groups));
}

// Takes the groups by value because it reorders them, cuts the list and sorts each group's
// durations in place.
QJsonArray stats(std::vector<StatGroup> groups)
{
    // The sort must come before the cut: it decides which groups keep a row of their own.
    std::sort(groups.begin(), groups.end(), listedBefore<StatGroup>);
    // With 130 groups the first 100 keep their rows and the last 30 are summed into one more, 101
    // rows in all.
    if (groups.size() > size_t(kMaxStatRows)) {
        const QString other = QString::fromLatin1(kOtherName);
        StatGroup rest {other, other, std::nullopt, std::nullopt, std::nullopt, 0, {}};
        for (auto group = groups.begin() + kMaxStatRows; group != groups.end(); ++group) {
            // The durations themselves are carried over, since percentiles of the merged row
            // cannot be worked out from the percentiles of its parts.
            rest.count += group->count;
            rest.durations.insert(
                rest.durations.end(), group->durations.begin(), group->durations.end());
        }
        groups.resize(size_t(kMaxStatRows));
        groups.push_back(std::move(rest));
    }
    QJsonArray out;
    for (StatGroup& group : groups) {
        // Stays empty for a group without durations, which also avoids a division by zero.
        std::optional<qint64> average;
        if (!group.durations.empty()) {
            // Summed as doubles: durations past 2^53 together would overflow 64 bits.
            double sum = 0;
            for (const qint64 d : group.durations)
                sum += double(d);
            average = qint64(std::llround(sum / double(group.durations.size())));
        }
        // Must run before the thresholds below are looked up: lower_bound needs sorted durations.
        const auto [p50, p95] = medianAndTail(group.durations);
        QJsonObject under;
        for (const qint64 threshold : event_range::kUnderThresholdsMs) {
            // Finds the first duration not below the threshold, so its position is the number
            // strictly faster. Of 100, 200 and 200, one is under 200.
            const auto faster
                = std::lower_bound(group.durations.begin(), group.durations.end(), threshold);
            under.insert(QString::number(threshold), qint64(faster - group.durations.begin()));
        }
        out.append(QJsonObject {
            {QStringLiteral("category"), group.category},
            {QStringLiteral("name"), group.name},
            {QStringLiteral("provider"), jsonOrNull(group.provider)},
            {QStringLiteral("model"), jsonOrNull(group.model)},
            {QStringLiteral("status"), jsonOrNull(group.status)},
            {QStringLiteral("count"), group.count},
            {QStringLiteral("avg_ms"), optionalNumber(average)},
            {QStringLiteral("p50_ms"), optionalNumber(p50)},
            {QStringLiteral("p95_ms"), optionalNumber(p95)},
            {QStringLiteral("under_ms"), under},
        });
    }
    return out;
}

// Makes one cell of each event and leaves the merging by name and bucket to the other overload.
// Deploys are set aside first, so they become markers and never a series.
QJsonObject timeseries(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs)
{
    std::vector<SeriesCell> cells;
    std::vector<StatEvent> deploys;
    for (const StatEvent& event : events) {
        if (event.category == QLatin1String("deploy")) {
            deploys.push_back(event);
            continue;
        }
        // A failed call adds to the volume and the failures, but its duration is left out so that
        // the percentiles describe only calls that did not fail.
        SeriesCell cell {event.name, event.provider, event.atMs, 1,
            event_range::isFailure(event.status) ? 1 : 0, {}};
        if (!event_range::isFailure(event.status) && event.durationMs)
            cell.durations.push_back(*event.durationMs);
        cells.push_back(std::move(cell));
    }
    return timeseries(cells, deploys, range, fromMs, toMs, bucketMs);
}

// Merges the cells into one row of buckets per name, orders the names, folds those past the limit
// into one series, then writes series and deploy markers. Several cells may share a name and
// bucket; their counts add up and their durations are joined.
QJsonObject timeseries(const std::vector<SeriesCell>& cells, const std::vector<StatEvent>& deploys,
    const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    // bucketStarts() gives at least one start, so front() below is valid. `bucketMs` must be above
    // zero.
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
    for (const SeriesCell& in : cells) {
        if (in.atMs < fromMs || in.atMs > toMs)
            continue;
        auto found = index.find(in.name);
        if (found == index.end()) {
            found = index.insert(in.name, series.size());
            // Each series gets a cell for each bucket at once, so that slots can be indexed
            // directly and the folding below can add series slot by slot.
            series.push_back(Series {in.name, {}, 0, std::vector<Cell>(starts.size())});
        }
        Series& s = series[*found];
        // A series shows a single provider: the first one that any of its cells names. Later,
        // different ones are ignored.
        if (!s.provider)
            s.provider = in.provider;
        s.total += in.count;
        // Counted from the aligned first start, not from `fromMs`. With fromMs = 90000 and buckets
        // of 60000, `first` is 60000 and a time of 130000 falls in slot 70000 / 60000 = 1.
        const auto slot = size_t((in.atMs - first) / bucketMs);
        if (slot >= s.cells.size())
            continue;
        Cell& cell = s.cells[slot];
        cell.count += in.count;
        cell.failCount += in.failCount;
        cell.durations.insert(cell.durations.end(), in.durations.begin(), in.durations.end());
    }
    // The busiest names, the panels' first; the rest, and whatever was folded already, as one.
    const QString other = QString::fromLatin1(kOtherName);
    // The already folded series goes last, whatever its size, because the loop below stops at it.
    // The name settles equal totals, so the result does not depend on the order the cells came in.
    std::sort(series.begin(), series.end(), [&other](const Series& a, const Series& b) {
        const bool otherA = a.name == other;
        const bool otherB = b.name == other;
        if (otherA != otherB)
            return otherB;
        const bool panelA = event_range::isPanelEvent(a.name);
        const bool panelB = event_range::isPanelEvent(b.name);
        if (panelA != panelB)
            return panelA;
        return a.total != b.total ? a.total > b.total : a.name < b.name;
    });
    // Counts the series that keep their own line. With 30 ordinary names that is 24 and the other
    // 6 are folded; with 5 names and a "(other)" it is 5, and the "(other)" is folded alone, so
    // the reply holds at most one series of that name.
    size_t listed = 0;
    while (listed < series.size() && listed < size_t(kMaxSeries) && series[listed].name != other)
        ++listed;
    if (listed < series.size()) {
        // The provider stays empty, since the folded names may have different ones.
        Series rest {other, {}, 0, std::vector<Cell>(starts.size())};
        for (size_t i = listed; i < series.size(); ++i) {
            rest.total += series[i].total;
            for (size_t slot = 0; slot < starts.size(); ++slot) {
                Cell& from = series[i].cells[slot];
                Cell& to = rest.cells[slot];
                to.count += from.count;
                to.failCount += from.failCount;
                to.durations.insert(
                    to.durations.end(), from.durations.begin(), from.durations.end());
            }
        }
        series.resize(listed);
        series.push_back(std::move(rest));
    }

    // Pointers into `deploys`, which outlives them; only the markers that are shown get written
    // out.
    std::vector<const StatEvent*> shown;
    for (const StatEvent& deploy : deploys) {
        if (deploy.atMs >= fromMs && deploy.atMs <= toMs)
            shown.push_back(&deploy);
    }
    // Only when there are too many are the markers sorted by time, and the oldest cut from the
    // front. Otherwise they keep the order they were given in.
    if (shown.size() > size_t(kMaxDeployMarkers)) {
        std::stable_sort(shown.begin(), shown.end(),
            [](const StatEvent* a, const StatEvent* b) { return a->atMs < b->atMs; });
        shown.erase(shown.begin(), shown.end() - kMaxDeployMarkers);
    }
    QJsonArray markers;
    for (const StatEvent* deploy : shown) {
        markers.append(QJsonObject {
            {QStringLiteral("t"), isoUtc(deploy->atMs)},
            {QStringLiteral("kind"), deploy->name},
        });
    }
    QJsonArray seriesOut;
    for (Series& s : series) {
        QJsonArray buckets;
        // Buckets without events are written too, with count 0, so all series have the same times
        // in the same order.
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
            {QStringLiteral("provider"), jsonOrNull(s.provider)},
            {QStringLiteral("buckets"), buckets},
        });
    }
    QJsonObject reply = header(range, fromMs, toMs, bucketMs);
    reply.insert(QStringLiteral("series"), seriesOut);
    reply.insert(QStringLiteral("deploy_markers"), markers);
    return reply;
}

// Latency comes from successful events only, whereas the outcome counts cover each detection event
// within the limits, both ends included. An event whose status fits none of the branches adds to
// `total` alone, so the outcomes need not sum up to it.
QJsonObject detectLatency(const std::vector<StatEvent>& events, const QString& range, qint64 fromMs,
    qint64 toMs, qint64 bucketMs)
{
    const std::vector<qint64> starts = bucketStarts(fromMs, toMs, bucketMs);
    const qint64 first = starts.front();
    std::vector<std::vector<qint64>> durations(starts.size());
    qint64 total = 0, success = 0, timeout = 0, error = 0, empty = 0;
    for (const StatEvent& event : events) {
        if (!event_range::isDetectEvent(event.name) || event.atMs < fromMs || event.atMs > toMs)
            continue;
        ++total;
        if (event.status == QLatin1String("success")) {
            ++success;
            // Empty results are a part of the successes, not an outcome beside them. An absent
            // result count does not equal 0, so events that say nothing are not counted as empty.
            if (event.resultCount == 0)
                ++empty;
            const auto slot = size_t((event.atMs - first) / bucketMs);
            if (event.durationMs && slot < durations.size())
                durations[slot].push_back(*event.durationMs);
        } else if (event.status == QLatin1String("timeout")) {
            ++timeout;
        } else if (event_range::isFailure(event.status)) {
            ++error;
        }
    }
    QJsonArray buckets;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Unlike in timeseries(), buckets without a timed success are left out, so a reader must
        // go by `t` and not by position.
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

// The WHERE clause of a selection and its parameters, bound in order.
struct Filter {
    // The text holds placeholders only; the values are bound later. The order in which the
    // constructor adds them (keep, time, user, category, names) must match the order in bind(), or
    // values land in the wrong condition.
    QString sql;
    QStringList texts;
    std::optional<qint64> userId;
    std::optional<qint64> fromMs;
    std::optional<qint64> keep;

    explicit Filter(const Selection& selection)
        : userId(selection.userId)
        , fromMs(selection.fromMs)
        , keep(selection.keep)
    {
        // A condition that is always true lets each later one start with AND, including the one
        // readCells() adds after this clause.
        sql = QStringLiteral(" WHERE 1");
        // Goes by ids, not by counting rows: with the highest id 5000 and keep 1000, ids 4001 to
        // 5000 remain. In an empty table MAX gives NULL and no row matches.
        if (selection.keep)
            sql += QStringLiteral(" AND id > (SELECT MAX(id) FROM client_events) - ?");
        // The unary plus changes no value, but keeps SQLite from using an index on the column,
        // which forces the scan that was asked for.
        if (selection.fromMs)
            sql += selection.fullScan ? QStringLiteral(" AND +received_at >= ?")
                                      : QStringLiteral(" AND received_at >= ?");
        if (selection.userId)
            sql += QStringLiteral(" AND user_id = ?");
        if (selection.category) {
            sql += QStringLiteral(" AND category = ?");
            texts.append(*selection.category);
        }
        if (!selection.names.isEmpty()) {
            // One placeholder per name: three names give "name IN (?, ?, ?)".
            QStringList marks;
            for (const QString& name : selection.names) {
                marks.append(QStringLiteral("?"));
                texts.append(name);
            }
            sql += QStringLiteral(" AND name IN (%1)").arg(marks.join(QStringLiteral(", ")));
        }
    }
    // Binds from `column` on and returns the next free one, so a statement may have further
    // parameters after the filter's.
    int bind(SqlStatement& statement, int column) const
    {
        if (keep)
            statement.bind(column++, *keep);
        // Compared as text, which follows time only because ISO texts in UTC with the same number
        // of digits sort by date. isoUtc() must therefore write the form the table holds.
        if (fromMs)
            statement.bind(column++, isoUtc(*fromMs));
        if (userId)
            statement.bind(column++, *userId);
        for (const QString& text : texts)
            statement.bind(column++, text);
        return column;
    }
};

} // namespace

std::vector<StatEvent> read(SqlConnection& db, const Selection& selection)
{
    const Filter filter(selection);
    // The result count is taken only from detection events whose metadata is valid JSON with a
    // number there; otherwise the column is NULL and `resultCount` stays absent. A fraction is
    // cut, 2.9 to 2. No order is asked for, so callers must not count on one.
    SqlStatement statement = db.prepare(
        QStringLiteral("SELECT %1, category, name, provider, model, status, duration_ms, "
                       "CASE WHEN name IN ('%2', '%3') AND json_valid(metadata) "
                       "AND json_type(metadata, '$.result_count') IN ('integer', 'real') "
                       "THEN CAST(json_extract(metadata, '$.result_count') AS INTEGER) END "
                       "FROM client_events%4")
            .arg(kEpochMs, QLatin1String(event_range::kDetectEvent),
                QLatin1String(event_range::kLegacyDetectEvent), filter.sql));
    filter.bind(statement, 1);

    std::vector<StatEvent> events;
    // Most rows share a handful of names: one copy of each text serves them all.
    QHash<QString, QString> texts;
    // Returns the stored QString, whose characters Qt shares between copies, so a repeated text
    // costs a lookup instead of memory of its own.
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

namespace { } // namespace

// SQLite's GROUP BY sorts every row, which costs more than the whole rest of a reply over a
// large log; a hash of one compact key per row, read as bytes, is far cheaper.
std::vector<StatGroup> readGroups(SqlConnection& db, const Selection& selection)
{
    const Filter filter(selection);
    // Joins the five fields in SQL, with char(31) between them and char(30) for NULL. Without
    // coalesce, one NULL field would make the whole key NULL.
    SqlStatement statement = db.prepare(
        QStringLiteral("SELECT category || char(31) || name || char(31) || "
                       "coalesce(provider, char(30)) || char(31) || coalesce(model, char(30)) || "
                       "char(31) || coalesce(status, char(30)), CAST(duration_ms AS INTEGER) "
                       "FROM client_events%1")
            .arg(filter.sql));
    filter.bind(statement, 1);
    std::vector<StatGroup> groups;
    QHash<QByteArray, size_t> index;
    // Undoes the coalesce of the query: a lone char(30) becomes a missing value again, and an
    // empty text stays an empty text.
    const auto part = [](const QByteArray& text) -> std::optional<QString> {
        if (text == QByteArrayView("\x1e"))
            return std::nullopt;
        return QString::fromUtf8(text);
    };
    while (statement.step()) {
        const QByteArray key = statement.columnBlob(0);
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            // The key is split and decoded only for the first row of a group; later rows find it
            // by its bytes.
            const QList<QByteArray> parts = key.split('\x1f');
            // A field that itself contains char(31) yields more than five parts. Such a row cannot
            // be assigned to its fields and is left out.
            if (parts.size() != 5)
                continue;
            found = index.insert(key, groups.size());
            groups.push_back(StatGroup {QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1]),
                part(parts[2]), part(parts[3]), part(parts[4]), 0, {}});
        }
        StatGroup& group = groups[*found];
        ++group.count;
        if (!statement.isNull(1))
            group.durations.push_back(statement.columnInt64(1));
    }
    return groups;
}

std::vector<SeriesCell> readCells(
    SqlConnection& db, const Selection& selection, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    const Filter filter(selection);
    const qint64 first = floorTo(fromMs, bucketMs);
    // The status test gives 0 for a NULL status, as 0 AND NULL is 0 in SQL, so such an event is no
    // failure. Deploys are excluded because timeseries() takes them separately.
    SqlStatement statement
        = db.prepare(QStringLiteral("SELECT name, %1, status IS NOT NULL AND status <> 'success', "
                                    "CAST(duration_ms AS INTEGER), provider FROM client_events%2 "
                                    "AND category <> 'deploy'")
                         .arg(kEpochMs, filter.sql));
    filter.bind(statement, 1);
    // One cell per name and bucket, found through the name's bytes and the bucket's number.
    std::vector<SeriesCell> cells;
    // For each name, the position in `cells` of its cell per bucket; -1 until the bucket has its
    // first event. Cells thus exist only where events do.
    QHash<QByteArray, std::vector<qsizetype>> byName;
    // Both ends count: from 90000 to 200000 with buckets of 60000 it is (180000 - 60000) / 60000 +
    // 1 = 3, the number of starts bucketStarts() gives.
    const size_t slotCount = size_t((floorTo(toMs, bucketMs) - first) / bucketMs + 1);
    while (statement.step()) {
        const qint64 ms = statement.columnInt64(1);
        // The filter knows no upper limit, and its lower one is optional, so both are applied
        // here.
        if (ms < fromMs || ms > toMs)
            continue;
        const QByteArray name = statement.columnBlob(0);
        auto found = byName.find(name);
        if (found == byName.end())
            found = byName.insert(name, std::vector<qsizetype>(slotCount, -1));
        const auto slot = size_t((ms - first) / bucketMs);
        if (slot >= slotCount)
            continue;
        // The reference stays valid while `cells` grows, because it points into the hash, which is
        // not changed again within this turn.
        qsizetype& at = (*found)[slot];
        if (at < 0) {
            at = qsizetype(cells.size());
            cells.push_back(SeriesCell {QString::fromUtf8(name),
                statement.isNull(4) ? std::nullopt : std::optional(statement.columnText(4)),
                first + qint64(slot) * bucketMs, 0, 0, {}});
        }
        SeriesCell& cell = cells[size_t(at)];
        // The row that opened the cell may have had no provider; the first one that does fills it
        // in.
        if (!cell.provider && !statement.isNull(4))
            cell.provider = statement.columnText(4);
        ++cell.count;
        // The duration of a failed call is dropped, as in the timeseries() overload that takes
        // events.
        if (statement.columnInt64(2) != 0)
            ++cell.failCount;
        else if (!statement.isNull(3))
            cell.durations.push_back(statement.columnInt64(3));
    }
    return cells;
}

std::optional<qint64> oldestMs(SqlConnection& db)
{
    auto row = db.statement(
        QStringLiteral("SELECT %1 FROM client_events ORDER BY received_at LIMIT 1").arg(kEpochMs));
    // Also none when SQLite cannot read the first text as a date, since julianday() then gives
    // NULL.
    if (!row.step() || row.isNull(0))
        return std::nullopt;
    return row.columnInt64(0);
}

// Written with milliseconds and a trailing Z: 0 gives "1970-01-01T00:00:00.000Z". Both the replies
// and the time limit in Filter use it, so a change of form would alter which rows are selected.
QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace service::event_stats
