#include "service/admin/event_aggregates.h"

#include "platform/sqlite/sql_connection.h"
#include "service/api/api_response.h"

#include <QList>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <sqlite3.h>

namespace service {

namespace {

// What the copy keeps of a row, as SQL over its columns named with `row` in front ("" for a
// read of the table, "NEW." in a trigger): id, time in epoch milliseconds, group key, duration,
// user, a detection's result count and whether a caller without an account chose its names. The log
// keeps ISO texts; SQLite turns them into epoch milliseconds far faster than parsing each in C++
// would. A read and the trigger that follows inserts use this one text, so both keep the very same
// values.
QString keptColumns(const QString& row)
{
    return QStringLiteral(
        "%1id, CAST(ROUND((julianday(%1received_at) - 2440587.5) * 86400000.0) AS INTEGER), "
        "%1category || char(31) || %1name || char(31) || "
        "coalesce(%1provider, char(30)) || char(31) || coalesce(%1model, char(30)) || char(31) || "
        "coalesce(%1status, char(30)), CAST(%1duration_ms AS INTEGER), %1user_id, "
        "CASE WHEN %1name IN ('%2', '%3') AND json_valid(%1metadata) "
        "AND json_type(%1metadata, '$.result_count') IN ('integer', 'real') "
        "THEN CAST(json_extract(%1metadata, '$.result_count') AS INTEGER) END, "
        "%1source IS NOT NULL AND %1named_by_service IS NULL")
        .arg(row, QLatin1String(event_range::kDetectEvent),
            QLatin1String(event_range::kLegacyDetectEvent));
}

// Nearest rank over durations counted by value; `total` is the sum of the counts.
std::optional<qint64> countedPercentile(
    const std::map<qint64, qint64>& counted, qint64 total, int p)
{
    if (total <= 0)
        return std::nullopt;
    const qint64 rank = std::min(total, std::max<qint64>(1, (qint64(p) * total + 99) / 100));
    qint64 passed = 0;
    for (const auto& [value, times] : counted) {
        passed += times;
        if (passed >= rank)
            return value;
    }
    return std::nullopt;
}

QJsonValue optionalMs(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// The rows the log deleted are given back in one pass once they are this many, or a quarter of
// the rows still counted if more: each deleted row then costs a few moves at most.
constexpr size_t kCompactAtRows = 1024;
// The slots of groups given back are renumbered away once they are this many, or as many as the
// groups held if more.
constexpr size_t kCompactAtGroups = 64;
// The groups made for rows whose names callers without an account chose (what the program
// reports before anyone signs in, a phone's own records): past this many, their rows fold into
// one group per category and status. The program reports a few dozen kinds of event, each with
// a few statuses, so its own fit several times over; each group takes up to about 1 KB with its
// texts and index entries, so all of them stay within a quarter of a megabyte however many
// names devices make up.
constexpr size_t kMaxStrangerGroups = 256;
// A folded group's key starts with this byte, which no key of the log's rows does.
constexpr char kFoldedKey = '\x1d';
// The statuses a folded group keeps; any other is named as the folded group is.
bool keptFoldedStatus(const QByteArray& status)
{
    return status == "success" || status == "timeout" || status == "error"
        || status == "client_error";
}
// Rows followed past a gap wait for a request to read the rows before them; a log nobody reads
// would keep them all, so past this many they go, and that request reads them from the table.
// Deletions while the log is read ahead are held to as many.
constexpr size_t kMaxWaitingRows = 65536;

std::optional<QString> keyPart(const QByteArray& text)
{
    if (text == QByteArrayView("\x1e"))
        return std::nullopt;
    return QString::fromUtf8(text);
}

} // namespace

EventAggregates::EventAggregates(qint64 keep)
    : m_keep(keep)
{ }

void EventAggregates::warm(SqlConnection& db)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_warming || m_lastId != 0 || !m_rows.empty())
            return;
        m_warming = true;
    }
    EventAggregates copy(m_keep);
    std::exception_ptr failure;
    try {
        copy.sync(db);
    } catch (...) {
        failure = std::current_exception();
    }
    QMutexLocker lock(&m_mutex);
    m_warming = false;
    m_warmed.wakeAll();
    const bool dropsLost = std::exchange(m_dropsLostWhileWarming, false);
    const bool superseded = dropsLost || m_lastId != 0 || !m_rows.empty();
    if (failure || superseded) {
        m_dropsWhileWarming.clear();
        m_dropsWhileWarming.shrink_to_fit();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (superseded)
        return;
    // Whatever was logged or trimmed after the copy was read, the next request's sync catches
    // up with, as it does between any two requests; rows followed meanwhile join it now when
    // they follow on from it, else then. They name groups of this copy's own: the read's copy
    // names them anew.
    for (std::vector<Row>* rows : {&m_tail, &m_staged}) {
        for (Row& row : *rows) {
            const Group& group = m_groups[row.group];
            row.group = copy.groupOf(group.key, group.strangers);
            copy.wait(row.group);
        }
    }
    m_rows = std::move(copy.m_rows);
    m_first = copy.m_first;
    m_visible = copy.m_visible;
    m_lastId = copy.m_lastId;
    m_groups = std::move(copy.m_groups);
    m_groupIds = std::move(copy.m_groupIds);
    m_freeGroups = std::move(copy.m_freeGroups);
    m_strangerGroups = copy.m_strangerGroups;
    m_ownCategories = std::move(copy.m_ownCategories);
    m_gone = copy.m_gone;
    // Rows deleted out of turn while the copy was read may be in it.
    dropRows(std::exchange(m_dropsWhileWarming, {}));
    takeOnTail();
}

namespace {

// The copy a trigger function reaches; SQLite deletes it with the function.
using FollowedCopy = std::shared_ptr<EventAggregates>;

void releaseFollowedCopy(void* copy)
{
    delete static_cast<FollowedCopy*>(copy);
}

} // namespace

void EventAggregates::follow(const std::shared_ptr<EventAggregates>& aggregates, SqlConnection& db)
{
    // Names of their own, so that several copies may follow one connection.
    static std::atomic<int> followers {0};
    const QByteArray suffix = QByteArray::number(++followers);
    const QByteArray follows = "orlinde_event_follows_" + suffix;
    const QByteArray logged = "orlinde_event_logged_" + suffix;
    const QByteArray dropped = "orlinde_event_dropped_" + suffix;
    const auto check = [](sqlite3* handle, int code) {
        if (code != SQLITE_OK)
            throw SqlError::fromConnection(handle, code);
    };
    sqlite3* handle = db.handle();
    check(handle,
        sqlite3_create_function_v2(
            handle, follows.constData(), 1, SQLITE_UTF8, new FollowedCopy(aggregates),
            [](sqlite3_context* context, int, sqlite3_value** values) {
                auto& copy = *static_cast<FollowedCopy*>(sqlite3_user_data(context));
                sqlite3_result_int(context, copy->follows(sqlite3_value_int64(values[0])) ? 1 : 0);
            },
            nullptr, nullptr, releaseFollowedCopy));
    check(handle,
        sqlite3_create_function_v2(
            handle, logged.constData(), 7, SQLITE_UTF8, new FollowedCopy(aggregates),
            [](sqlite3_context* context, int, sqlite3_value** values) {
                auto& copy = *static_cast<FollowedCopy*>(sqlite3_user_data(context));
                Row row;
                row.id = sqlite3_value_int64(values[0]);
                row.atMs = sqlite3_value_int64(values[1]);
                const auto* key = static_cast<const char*>(sqlite3_value_blob(values[2]));
                const int keyBytes = sqlite3_value_bytes(values[2]);
                if (sqlite3_value_type(values[3]) != SQLITE_NULL)
                    row.durationMs = sqlite3_value_int64(values[3]);
                if (sqlite3_value_type(values[4]) != SQLITE_NULL)
                    row.userId = sqlite3_value_int64(values[4]);
                if (sqlite3_value_type(values[5]) != SQLITE_NULL)
                    row.results = sqlite3_value_int64(values[5]) == 0 ? 0 : 1;
                const bool strangers = sqlite3_value_int64(values[6]) != 0;
                QMutexLocker lock(&copy->m_mutex);
                row.group = copy->groupOf(QByteArray(key ? key : "", keyBytes), strangers);
                copy->wait(row.group);
                copy->m_staged.push_back(row);
                sqlite3_result_null(context);
            },
            nullptr, nullptr, releaseFollowedCopy));
    check(handle,
        sqlite3_create_function_v2(
            handle, dropped.constData(), 1, SQLITE_UTF8, new FollowedCopy(aggregates),
            [](sqlite3_context* context, int, sqlite3_value** values) {
                auto& copy = *static_cast<FollowedCopy*>(sqlite3_user_data(context));
                QMutexLocker lock(&copy->m_mutex);
                copy->m_stagedDrops.push_back(sqlite3_value_int64(values[0]));
                sqlite3_result_null(context);
            },
            nullptr, nullptr, releaseFollowedCopy));
    db.executeScript(QStringLiteral("CREATE TEMP TRIGGER orlinde_follow_events_%1 AFTER INSERT ON "
                                    "main.client_events WHEN %2(NEW.id) BEGIN SELECT %3(%4); END")
                         .arg(QString::fromLatin1(suffix), QString::fromLatin1(follows),
                             QString::fromLatin1(logged), keptColumns(QStringLiteral("NEW."))));
    db.executeScript(QStringLiteral("CREATE TEMP TRIGGER orlinde_follow_drops_%1 AFTER DELETE ON "
                                    "main.client_events BEGIN SELECT %2(OLD.id); END")
                         .arg(QString::fromLatin1(suffix), QString::fromLatin1(dropped)));
    db.watchTransactions({.committed = [aggregates] { aggregates->committed(); },
        .rolledBack = [aggregates] { aggregates->rolledBack(); }});
}

bool EventAggregates::follows(qint64 id)
{
    QMutexLocker lock(&m_mutex);
    if (m_stale)
        return false;
    qint64 last = std::max(m_lastId, m_tail.empty() ? 0 : m_tail.back().id);
    if (!m_staged.empty())
        last = m_staged.back().id;
    if (id <= last) {
        // An id the copy holds again: rows it took on were undone after all.
        m_stale = true;
        forget(m_staged);
        forget(m_tail);
        return false;
    }
    return true;
}

void EventAggregates::committed()
{
    QMutexLocker lock(&m_mutex);
    const std::vector<qint64> drops = std::exchange(m_stagedDrops, {});
    if (!m_staged.empty())
        takeOnStaged();
    if (!drops.empty() && !m_stale)
        dropRows(drops);
    compactGroups();
    if (m_warming && !m_dropsLostWhileWarming) {
        if (m_dropsWhileWarming.size() + drops.size() > kMaxWaitingRows) {
            m_dropsWhileWarming.clear();
            m_dropsWhileWarming.shrink_to_fit();
            m_dropsLostWhileWarming = true;
        } else {
            m_dropsWhileWarming.insert(m_dropsWhileWarming.end(), drops.begin(), drops.end());
        }
    }
}

void EventAggregates::dropRows(const std::vector<qint64>& ids)
{
    const auto byId = [](const Row& row, qint64 id) { return row.id < id; };
    for (const qint64 id : ids) {
        // Not joined yet: it is passed over when the tail joins, so that the rows after it
        // still follow on. A tail followed while the log was read ahead may hold rows the read
        // copy holds too: they go from both.
        const auto inTail = std::lower_bound(m_tail.begin(), m_tail.end(), id, byId);
        if (inTail != m_tail.end() && inTail->id == id)
            inTail->gone = true;
        const auto first = m_rows.begin() + std::ptrdiff_t(m_first);
        const auto row = std::lower_bound(first, m_rows.end(), id, byId);
        if (row == m_rows.end() || row->id != id || row->gone)
            continue;
        row->gone = true;
        ++m_gone;
        if (size_t(row - m_rows.begin()) >= m_visible)
            hide(*row);
    }
    compactIfSparse();
}

void EventAggregates::compactIfSparse()
{
    const size_t waste = m_first + m_gone;
    const size_t counted = m_rows.size() - waste;
    if (waste == 0 || waste < std::max(kCompactAtRows, counted / 4))
        return;
    size_t kept = 0;
    size_t visible = 0;
    for (size_t i = m_first; i < m_rows.size(); ++i) {
        if (i == m_visible)
            visible = kept;
        if (!m_rows[i].gone)
            m_rows[kept++] = m_rows[i];
    }
    if (m_visible >= m_rows.size())
        visible = kept;
    m_rows.resize(kept);
    m_first = 0;
    m_gone = 0;
    m_visible = visible;
    // What a flood took comes back once the log has deleted it.
    if (m_rows.capacity() > 2 * m_rows.size() + kCompactAtRows)
        m_rows.shrink_to_fit();
    compactGroups();
}

void EventAggregates::compactGroups()
{
    const size_t held = m_groups.size() - m_freeGroups.size();
    if (m_freeGroups.size() < std::max(kCompactAtGroups, held))
        return;
    std::vector<quint32> renamed(m_groups.size(), 0);
    std::vector<Group> groups;
    groups.reserve(held);
    QHash<QByteArray, quint32> groupIds;
    groupIds.reserve(qsizetype(held));
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].released)
            continue;
        renamed[i] = quint32(groups.size());
        groupIds.insert(m_groups[i].key, renamed[i]);
        groups.push_back(std::move(m_groups[i]));
    }
    // Rows of groups given back are never read for their group again: any number does.
    for (std::vector<Row>* rows : {&m_rows, &m_tail, &m_staged}) {
        for (Row& row : *rows)
            row.group = renamed[row.group];
    }
    m_groups = std::move(groups);
    m_groupIds = std::move(groupIds);
    m_freeGroups.clear();
    m_freeGroups.shrink_to_fit();
}

EventAggregates::Held EventAggregates::held()
{
    QMutexLocker lock(&m_mutex);
    const auto inTail
        = std::count_if(m_tail.begin(), m_tail.end(), [](const Row& row) { return !row.gone; });
    // About what the heap gives for each: a QString's or QByteArray's header and its
    // characters, a map's node, a hash's entry.
    const auto textBytes
        = [](const auto& text) { return qint64(24 + text.capacity() * sizeof(text[0])); };
    const auto optionalBytes
        = [&](const std::optional<QString>& text) { return text ? textBytes(*text) : 0; };
    constexpr qint64 kMapNodeBytes = 48;
    constexpr qint64 kHashEntryBytes = 40;
    qint64 groupBytes = qint64(m_groups.capacity() * sizeof(Group))
        + qint64(m_freeGroups.capacity() * sizeof(quint32));
    for (const Group& group : m_groups) {
        if (group.released)
            continue;
        groupBytes += textBytes(group.key) + textBytes(group.category) + textBytes(group.name)
            + optionalBytes(group.provider) + optionalBytes(group.model)
            + optionalBytes(group.status) + qint64(group.durations.size()) * kMapNodeBytes
            + kHashEntryBytes;
    }
    for (auto category = m_ownCategories.cbegin(); category != m_ownCategories.cend(); ++category)
        groupBytes += textBytes(category.key()) + kHashEntryBytes;
    const qint64 rowBytes
        = qint64((m_rows.capacity() + m_tail.capacity() + m_staged.capacity()) * sizeof(Row));
    return Held {.rows = qint64(m_rows.size() + m_tail.size()),
        .counted = qint64(m_rows.size() - m_first - m_gone) + qint64(inTail),
        .groups = qint64(m_groups.size() - m_freeGroups.size()),
        .groupBytes = groupBytes,
        .bytes = groupBytes + rowBytes};
}

void EventAggregates::takeOnStaged()
{
    if (!m_stale) {
        // The tail holds rows without a gap between them: rows that do not follow on from it
        // (another writer's came between) start it afresh, and the next request reads the
        // rows before them.
        if (!m_tail.empty() && m_staged.front().id != m_tail.back().id + 1)
            forget(m_tail);
        if (m_tail.empty())
            m_tail.swap(m_staged);
        else
            m_tail.insert(m_tail.end(), m_staged.begin(), m_staged.end());
        // The staged rows wait in the tail now.
        m_staged.clear();
        takeOnTail();
        if (m_tail.size() > kMaxWaitingRows) {
            forget(m_tail);
            m_tail.shrink_to_fit();
        }
    }
    forget(m_staged);
}

void EventAggregates::rolledBack()
{
    QMutexLocker lock(&m_mutex);
    forget(m_staged);
    m_stagedDrops.clear();
}

void EventAggregates::takeOnTail()
{
    if (m_tail.empty())
        return;
    const auto fresh = std::find_if(
        m_tail.begin(), m_tail.end(), [this](const Row& row) { return row.id > m_lastId; });
    if (fresh != m_tail.end() && fresh->id != m_lastId + 1)
        return;
    for (auto row = fresh; row != m_tail.end(); ++row) {
        m_lastId = row->id;
        if (row->gone)
            continue;
        m_rows.push_back(*row);
        show(*row);
    }
    // Shown now or held already: the tail's rows wait no more.
    forget(m_tail);
}

void EventAggregates::syncAfterWarm(SqlConnection& db)
{
    // A request that comes while the log is read ahead waits for that read rather than doing
    // the same work a second time beside it.
    while (m_warming)
        m_warmed.wait(&m_mutex);
    sync(db);
}

void EventAggregates::clear()
{
    m_rows.clear();
    forget(m_tail);
    m_first = 0;
    m_gone = 0;
    m_visible = 0;
    m_lastId = 0;
    for (size_t i = 0; i < m_groups.size(); ++i) {
        Group& group = m_groups[i];
        if (group.released)
            continue;
        group.count = 0;
        group.durations.clear();
        releaseIfUnused(quint32(i));
    }
}

void EventAggregates::show(const Row& row)
{
    Group& group = m_groups[row.group];
    ++group.count;
    if (row.durationMs != kNone)
        ++group.durations[row.durationMs];
}

void EventAggregates::hide(const Row& row)
{
    Group& group = m_groups[row.group];
    --group.count;
    if (row.durationMs != kNone) {
        const auto found = group.durations.find(row.durationMs);
        if (found != group.durations.end() && --found->second <= 0)
            group.durations.erase(found);
    }
    releaseIfUnused(row.group);
}

void EventAggregates::unwait(quint32 group)
{
    --m_groups[group].waiting;
    releaseIfUnused(group);
}

void EventAggregates::forget(std::vector<Row>& rows)
{
    for (const Row& row : rows)
        unwait(row.group);
    rows.clear();
}

void EventAggregates::releaseIfUnused(quint32 id)
{
    Group& group = m_groups[id];
    if (group.released || group.count > 0 || group.waiting > 0)
        return;
    m_groupIds.remove(group.key);
    if (group.strangers) {
        --m_strangerGroups;
    } else if (!group.folded) {
        const auto category = m_ownCategories.find(group.category);
        if (category != m_ownCategories.end() && --*category <= 0)
            m_ownCategories.erase(category);
    }
    group = Group {};
    group.released = true;
    m_freeGroups.push_back(id);
}

quint32 EventAggregates::groupOf(const QByteArray& key, bool strangers)
{
    const auto known = m_groupIds.constFind(key);
    if (known != m_groupIds.cend())
        return *known;
    if (key.startsWith(kFoldedKey) || (strangers && m_strangerGroups >= kMaxStrangerGroups))
        return foldedGroupOf(key);
    const QList<QByteArray> parts = key.split('\x1f');
    Group group;
    group.key = key;
    group.category = QString::fromUtf8(parts.value(0));
    group.name = QString::fromUtf8(parts.value(1));
    group.provider = keyPart(parts.value(2, "\x1e"));
    group.model = keyPart(parts.value(3, "\x1e"));
    group.status = keyPart(parts.value(4, "\x1e"));
    group.strangers = strangers;
    if (strangers)
        ++m_strangerGroups;
    else
        ++m_ownCategories[group.category];
    return addGroup(std::move(group));
}

quint32 EventAggregates::foldedGroupOf(const QByteArray& key)
{
    // A folded group's own key: the marker, its category and its status.
    QByteArray category;
    QByteArray status;
    if (key.startsWith(kFoldedKey)) {
        const QList<QByteArray> parts = key.mid(1).split('\x1f');
        category = parts.value(0);
        status = parts.value(1, "\x1e");
    } else {
        const QList<QByteArray> parts = key.split('\x1f');
        category = parts.value(0);
        // A category only strangers' rows have is folded too.
        if (!m_ownCategories.contains(QString::fromUtf8(category)))
            category = event_stats::kOtherName;
        status = parts.value(4, "\x1e");
        if (status != "\x1e" && !keptFoldedStatus(status))
            status = event_stats::kOtherName;
    }
    const QByteArray folded = kFoldedKey + category + '\x1f' + status;
    const auto known = m_groupIds.constFind(folded);
    if (known != m_groupIds.cend())
        return *known;
    Group group;
    group.key = folded;
    group.category = QString::fromUtf8(category);
    group.name = QString::fromLatin1(event_stats::kOtherName);
    group.status = keyPart(status);
    group.folded = true;
    return addGroup(std::move(group));
}

quint32 EventAggregates::addGroup(Group group)
{
    group.deploy = group.category == QLatin1String("deploy");
    group.detect = event_range::isDetectEvent(group.name);
    group.failure = event_range::isFailure(group.status);
    quint32 id = 0;
    if (!m_freeGroups.empty()) {
        id = m_freeGroups.back();
        m_freeGroups.pop_back();
        m_groups[id] = std::move(group);
    } else {
        id = quint32(m_groups.size());
        m_groups.push_back(std::move(group));
    }
    m_groupIds.insert(m_groups[id].key, id);
    return id;
}

void EventAggregates::readFrom(SqlConnection& db, qint64 afterId, qint64 beforeId)
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM client_events WHERE id > ? AND id < ? ORDER BY id")
              .arg(keptColumns(QString()));
    auto rows = db.statement(sql, afterId, beforeId);
    while (rows.step()) {
        Row row;
        row.id = rows.columnInt64(0);
        row.atMs = rows.columnInt64(1);
        row.group = groupOf(rows.columnBlob(2), rows.columnInt64(6) != 0);
        if (!rows.isNull(3))
            row.durationMs = rows.columnInt64(3);
        if (!rows.isNull(4))
            row.userId = rows.columnInt64(4);
        if (!rows.isNull(5))
            row.results = rows.columnInt64(5) == 0 ? 0 : 1;
        m_rows.push_back(row);
        m_lastId = row.id;
        show(row);
        ++m_rowsRead;
    }
}

void EventAggregates::sync(SqlConnection& db)
{
    auto newest = db.statement(QStringLiteral("SELECT MAX(id) FROM client_events"));
    auto oldest = db.statement(QStringLiteral("SELECT MIN(id) FROM client_events"));
    if (!newest.step() || newest.isNull(0) || !oldest.step() || oldest.isNull(0)) {
        clear();
        m_stale = false;
        return;
    }
    const qint64 newestId = newest.columnInt64(0);
    const qint64 oldestId = oldest.columnInt64(0);
    // Ids only grow: a smaller newest id is another table (or rows taken on were undone).
    const qint64 lastKnown = std::max(m_lastId, m_tail.empty() ? 0 : m_tail.back().id);
    if (newestId < lastKnown || m_stale) {
        clear();
        m_stale = false;
    }
    // Rows followed past a gap: the rows before them are read, then they join.
    if (!m_tail.empty() && m_tail.front().id > m_lastId + 1) {
        readFrom(db, m_lastId, m_tail.front().id);
        takeOnTail();
        if (!m_tail.empty()) {
            // Rows before the tail that its read did not find (trimmed meanwhile).
            m_lastId = m_tail.front().id - 1;
            takeOnTail();
        }
    } else {
        takeOnTail();
    }
    // Trimmed rows go.
    while (m_first < m_rows.size() && m_rows[m_first].id < oldestId) {
        if (m_rows[m_first].gone)
            --m_gone;
        else if (m_first >= m_visible)
            hide(m_rows[m_first]);
        ++m_first;
    }
    m_visible = std::max(m_visible, m_first);
    if (newestId > m_lastId)
        readFrom(db, m_lastId, std::numeric_limits<qint64>::max());
    // Rows past the newest `keep` are hidden until the log's next batched trim removes them.
    const qint64 firstVisibleId = newestId - m_keep + 1;
    while (m_visible < m_rows.size() && m_rows[m_visible].id < firstVisibleId) {
        if (!m_rows[m_visible].gone)
            hide(m_rows[m_visible]);
        ++m_visible;
    }
    compactIfSparse();
    compactGroups();
}

template<typename Fn> void EventAggregates::forVisible(Fn&& fn) const
{
    for (size_t i = m_visible; i < m_rows.size(); ++i) {
        if (!m_rows[i].gone)
            fn(m_rows[i]);
    }
}

QJsonArray EventAggregates::stats(SqlConnection& db, std::optional<qint64> fromMs)
{
    QMutexLocker lock(&m_mutex);
    syncAfterWarm(db);
    if (fromMs) {
        std::vector<event_stats::StatGroup> groups;
        std::vector<qsizetype> slotOf(m_groups.size(), -1);
        forVisible([&](const Row& row) {
            if (row.atMs < *fromMs)
                return;
            qsizetype& slot = slotOf[row.group];
            if (slot < 0) {
                const Group& group = m_groups[row.group];
                slot = qsizetype(groups.size());
                groups.push_back(
                    {group.category, group.name, group.provider, group.model, group.status, 0, {}});
            }
            event_stats::StatGroup& out = groups[size_t(slot)];
            ++out.count;
            if (row.durationMs != kNone)
                out.durations.push_back(row.durationMs);
        });
        return event_stats::stats(std::move(groups));
    }

    // The whole log: the counts kept as rows came and went.
    std::vector<const Group*> groups;
    for (const Group& group : m_groups) {
        if (!group.released && group.count > 0)
            groups.push_back(&group);
    }
    std::sort(groups.begin(), groups.end(),
        [](const Group* a, const Group* b) { return event_stats::listedBefore(*a, *b); });
    QJsonArray out;
    const auto row = [&out](const QString& category, const QString& name,
                         const std::optional<QString>& provider,
                         const std::optional<QString>& model, const std::optional<QString>& status,
                         qint64 count, const std::map<qint64, qint64>& durations) {
        qint64 timed = 0;
        // Summed as doubles: durations past 2^53 together would overflow 64 bits.
        double sum = 0;
        for (const auto& [value, times] : durations) {
            timed += times;
            sum += double(value) * double(times);
        }
        const std::optional<qint64> average
            = timed > 0 ? std::optional(qint64(std::llround(sum / double(timed)))) : std::nullopt;
        QJsonObject under;
        for (const qint64 threshold : event_range::kUnderThresholdsMs) {
            qint64 faster = 0;
            for (auto at = durations.cbegin(); at != durations.cend() && at->first < threshold;
                 ++at)
                faster += at->second;
            under.insert(QString::number(threshold), faster);
        }
        out.append(QJsonObject {
            {QStringLiteral("category"), category},
            {QStringLiteral("name"), name},
            {QStringLiteral("provider"), jsonOrNull(provider)},
            {QStringLiteral("model"), jsonOrNull(model)},
            {QStringLiteral("status"), jsonOrNull(status)},
            {QStringLiteral("count"), count},
            {QStringLiteral("avg_ms"), optionalMs(average)},
            {QStringLiteral("p50_ms"), optionalMs(countedPercentile(durations, timed, 50))},
            {QStringLiteral("p95_ms"), optionalMs(countedPercentile(durations, timed, 95))},
            {QStringLiteral("under_ms"), under},
        });
    };
    const size_t listed = std::min(groups.size(), size_t(event_stats::kMaxStatRows));
    for (size_t i = 0; i < listed; ++i) {
        const Group& group = *groups[i];
        row(group.category, group.name, group.provider, group.model, group.status, group.count,
            group.durations);
    }
    if (listed < groups.size()) {
        qint64 count = 0;
        std::map<qint64, qint64> durations;
        for (size_t i = listed; i < groups.size(); ++i) {
            count += groups[i]->count;
            for (const auto& [value, times] : groups[i]->durations)
                durations[value] += times;
        }
        const QString other = QString::fromLatin1(event_stats::kOtherName);
        row(other, other, std::nullopt, std::nullopt, std::nullopt, count, durations);
    }
    return out;
}

QJsonObject EventAggregates::timeseries(SqlConnection& db, std::optional<qint64> userId,
    const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    QMutexLocker lock(&m_mutex);
    syncAfterWarm(db);
    const auto floorTo = [](qint64 value, qint64 step) {
        const qint64 q = value / step;
        return (value % step < 0 ? q - 1 : q) * step;
    };
    const qint64 first = floorTo(fromMs, bucketMs);
    const size_t slotCount = size_t((floorTo(toMs, bucketMs) - first) / bucketMs + 1);
    // The newest deploy markers, and how many rows of each group the series count.
    std::deque<StatEvent> deploys;
    std::vector<qint64> inWindow(m_groups.size(), 0);
    forVisible([&](const Row& row) {
        if (row.atMs < fromMs || row.atMs > toMs)
            return;
        const Group& group = m_groups[row.group];
        if (group.deploy) {
            StatEvent deploy;
            deploy.atMs = row.atMs;
            deploy.category = group.category;
            deploy.name = group.name;
            deploys.push_back(std::move(deploy));
            if (deploys.size() > size_t(event_stats::kMaxDeployMarkers))
                deploys.pop_front();
            return;
        }
        if (!userId || row.userId == *userId)
            ++inWindow[row.group];
    });
    // Only the busiest names get series of their own, as the reply lists them; the rest share
    // one. So only their cells are made, however many names the log holds.
    const QString other = QString::fromLatin1(event_stats::kOtherName);
    QHash<QString, qint64> totals;
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (inWindow[i] > 0)
            totals[m_groups[i].name] += inWindow[i];
    }
    struct Named {
        QString name;
        qint64 total = 0;
    };
    std::vector<Named> names;
    names.reserve(size_t(totals.size()));
    for (auto total = totals.cbegin(); total != totals.cend(); ++total) {
        if (total.key() != other)
            names.push_back({total.key(), total.value()});
    }
    const auto busier = [](const Named& a, const Named& b) {
        const bool panelA = event_range::isPanelEvent(a.name);
        const bool panelB = event_range::isPanelEvent(b.name);
        if (panelA != panelB)
            return panelA;
        return a.total != b.total ? a.total > b.total : a.name < b.name;
    };
    const size_t listed = std::min(names.size(), size_t(event_stats::kMaxSeries));
    std::partial_sort(names.begin(), names.begin() + std::ptrdiff_t(listed), names.end(), busier);
    QHash<QString, size_t> seriesOfName;
    for (size_t i = 0; i < listed; ++i)
        seriesOfName.insert(names[i].name, i);
    std::vector<size_t> seriesOfGroup(m_groups.size(), listed);
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (inWindow[i] > 0)
            seriesOfGroup[i] = seriesOfName.value(m_groups[i].name, listed);
    }
    // One cell per series and bucket, made in the order the rows come, as a read of the table
    // makes them.
    std::vector<event_stats::SeriesCell> cells;
    std::vector<std::vector<qsizetype>> bySeries(listed + 1);
    forVisible([&](const Row& row) {
        if (row.atMs < fromMs || row.atMs > toMs || (userId && row.userId != *userId))
            return;
        const Group& group = m_groups[row.group];
        if (group.deploy)
            return;
        const size_t series = seriesOfGroup[row.group];
        std::vector<qsizetype>& bucketsOf = bySeries[series];
        if (bucketsOf.empty())
            bucketsOf.assign(slotCount, -1);
        const auto slot = size_t((row.atMs - first) / bucketMs);
        if (slot >= slotCount)
            return;
        qsizetype& at = bucketsOf[slot];
        if (at < 0) {
            at = qsizetype(cells.size());
            cells.push_back(event_stats::SeriesCell {series < listed ? group.name : other,
                series < listed ? group.provider : std::nullopt, first + qint64(slot) * bucketMs, 0,
                0, {}});
        }
        event_stats::SeriesCell& cell = cells[size_t(at)];
        if (series < listed && !cell.provider && group.provider)
            cell.provider = group.provider;
        ++cell.count;
        if (group.failure)
            ++cell.failCount;
        else if (row.durationMs != kNone)
            cell.durations.push_back(row.durationMs);
    });
    return event_stats::timeseries(cells, std::vector<StatEvent>(deploys.begin(), deploys.end()),
        range, fromMs, toMs, bucketMs);
}

QJsonObject EventAggregates::detectLatency(
    SqlConnection& db, const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs)
{
    QMutexLocker lock(&m_mutex);
    syncAfterWarm(db);
    std::vector<StatEvent> events;
    forVisible([&](const Row& row) {
        const Group& group = m_groups[row.group];
        if (!group.detect || row.atMs < fromMs)
            return;
        StatEvent event;
        event.atMs = row.atMs;
        event.category = group.category;
        event.name = group.name;
        event.status = group.status;
        if (row.durationMs != kNone)
            event.durationMs = row.durationMs;
        if (row.results >= 0)
            event.resultCount = row.results;
        events.push_back(std::move(event));
    });
    return event_stats::detectLatency(events, range, fromMs, toMs, bucketMs);
}

} // namespace service
