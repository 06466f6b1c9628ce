/*
 * Writes service events to the client_events table and keeps that table within two limits: a
 * number of ids and a number of bytes. Requests and other records become entries that write()
 * inserts in one transaction, after which old rows are trimmed by id and records carrying a source
 * are held to their byte shares. The byte totals per source live in memory, loaded once from the
 * table and then adjusted with each insert and delete, so they have to be put back when a
 * transaction fails. Only after the commit are the records broadcast to subscribers. Reads go
 * straight to the table.
 */
#include "service/admin/event_log.h"

#include "service/api/api_response.h"
#include "service/api/api_router.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"

#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>

namespace service {

namespace {

// newest() reads these columns by position, 0 for id up to 11 for metadata, so a column added or
// moved here has to be matched by the indexes used there.
const QString kColumns = QStringLiteral("id, received_at, user_id, session_id, category, name, "
                                        "provider, model, duration_ms, status, user_agent, "
                                        "metadata");

// Text that does not parse, or that parses to an array, gives an empty object, so readers of the
// result find an object whatever the row holds.
QJsonObject parsedObject(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object() : QJsonObject {};
}

// A string as a JSON document writes it: quotes, backslashes and control characters escaped,
// anything else as it is (a lone surrogate, which has no UTF-8 form, escaped as well).
void appendJsonString(QString& out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Writes one UTF-16 unit as four hex digits, highest first: 0x1f gives the digits 0, 0, 1 and
    // f for the shifts 12, 8, 4 and 0.
    const auto escaped = [&](char16_t unit) {
        out += QLatin1String("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out += QLatin1Char(hex[(unit >> shift) & 0xf]);
    };
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // The `continue` in each case moves the outer loop on to the next character; only
        // characters without a short escape reach the tests after the switch.
        switch (unit) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            escaped(unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Both halves of a valid pair are copied and the index moves past the second, which
            // would otherwise be met alone in the next round and escaped as a lone surrogate.
            out += text[i];
            out += text[++i];
        } else if (QChar::isSurrogate(unit)) {
            escaped(unit);
        } else {
            out += text[i];
        }
    }
    out += QLatin1Char('"');
}

// {"method": ..., "path": ..., "status": ...} as QJsonDocument writes it compactly, without
// building the object: one is written for every answered request.
QString requestMetadata(const QString& method, const QString& path, int status)
{
    QString text;
    // The fixed text, the four quotes around the values and a three-digit status come to 36
    // characters, so 40 spares a second allocation unless escapes lengthen the method or path.
    text.reserve(path.size() + method.size() + 40);
    // The keys stand in alphabetical order because QJsonObject keeps them sorted; another order
    // would make this text differ from what insertRows() writes for entries that bring an object.
    text += QLatin1String("{\"method\":");
    appendJsonString(text, method);
    text += QLatin1String(",\"path\":");
    appendJsonString(text, path);
    text += QLatin1String(",\"status\":");
    text += QString::number(status);
    text += QLatin1Char('}');
    return text;
}

// Sorts by the lower bound of each class, highest first: 503 is an error, 404 a client_error, and
// everything below 400, redirects included, a success.
QString statusOf(int httpStatus)
{
    if (httpStatus >= 500)
        return QStringLiteral("error");
    if (httpStatus >= 400)
        return QStringLiteral("client_error");
    return QStringLiteral("success");
}

// A statement costs SQLite a share of work of its own (reading and writing the AUTOINCREMENT
// counter, starting and ending its program, binding and resetting) besides its rows: a crowd's
// records go in many to a statement. Only a few sizes, so that their statements stay prepared.
constexpr size_t kMaxEventRowsPerInsert = 32;

// Gives the largest power of two, at most 32, that fits in `left`, which must be at least 1.
// Called again for what remains, 45 records go as 32, 8, 4 and 1.
size_t eventRowsPerInsert(size_t left)
{
    size_t rows = kMaxEventRowsPerInsert;
    while (rows > left)
        rows /= 2;
    return rows;
}

// `rows` must be a power of two from 1 to 32, as eventRowsPerInsert() gives. The texts are built
// once, on first use; a full one has 32 × 15 = 480 placeholders. Each group of 15 follows the
// column list, and insertRows() binds its values in that same order.
const QString& eventInsertSql(size_t rows)
{
    static const std::array<QString, 6> bySize = [] {
        std::array<QString, 6> sql;
        for (size_t power = 0; power < sql.size(); ++power) {
            QString& text = sql[power];
            text = QStringLiteral("INSERT INTO client_events (user_id, client_created_at, "
                                  "category, name, session_id, duration_ms, status, metadata, "
                                  "received_at, provider, model, user_agent, source, stored_bytes, "
                                  "named_by_service) VALUES ");
            for (size_t row = 0; row < (size_t(1) << power); ++row)
                text += row == 0
                    ? QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    : QStringLiteral(", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        }
        return sql;
    }();
    // Ties the six texts to the largest size: raising the limit to 64 without a seventh text stops
    // the build instead of reading past the array.
    static_assert(size_t(1) << 5 == kMaxEventRowsPerInsert);
    // The number of trailing zero bits is the exponent, so 8 rows pick entry 3 and a single row
    // entry 0.
    return bySize[size_t(std::countr_zero(rows))];
}

// Bytes of `text` in UTF-8, as SQLite stores it.
qint64 utf8Bytes(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Each half of a surrogate pair counts 2, which adds up to the 4 bytes of a character
        // beyond U+FFFF. So "a" counts 1, "é" 2, "€" 3 and an emoji made of one pair 4.
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : QChar::isSurrogate(unit) ? 2 : 3;
    }
    return bytes;
}

qint64 optionalUtf8Bytes(const std::optional<QString>& text)
{
    return text ? utf8Bytes(*text) : 0;
}

// About what a record takes in the file: its texts, and its numbers, times, row header and
// index entries as a fixed share.
constexpr qint64 kRecordOverheadBytes = 160;

// The result goes both into the stored_bytes column and into the totals in memory. Deleting
// subtracts the column's sum, so a change of formula affects new rows only, and old ones are still
// counted off with the figure they were added with.
qint64 storedBytesOf(const LogEntry& entry, const QString& metadata)
{
    return kRecordOverheadBytes + utf8Bytes(entry.category) + utf8Bytes(entry.name)
        + optionalUtf8Bytes(entry.sessionId) + optionalUtf8Bytes(entry.provider)
        + optionalUtf8Bytes(entry.model) + optionalUtf8Bytes(entry.status)
        + optionalUtf8Bytes(entry.userAgent) + utf8Bytes(entry.clientCreatedAt)
        + optionalUtf8Bytes(entry.source) + utf8Bytes(metadata);
}

// Free pages kept in the file for the next records rather than handed back at once.
constexpr qint64 kFreePagesKept = 1024;

} // namespace

// The log shares its table with the telemetry records the program uploaded before there was a
// log; those rows simply lack the newer columns.
void EventLog::createTable(SqlConnection& db)
{
    // AUTOINCREMENT keeps SQLite from handing out the id of a deleted row again, which trimming by
    // distance from the newest id rests on. Deleting a user leaves the user's records in place
    // with a null user_id.
    db.executeScript(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS client_events (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
            client_created_at TEXT NOT NULL,
            category TEXT NOT NULL,
            name TEXT NOT NULL,
            session_id TEXT,
            duration_ms INTEGER,
            status TEXT,
            metadata TEXT NOT NULL,
            received_at TEXT NOT NULL
        );
        CREATE INDEX IF NOT EXISTS client_events_created ON client_events(client_created_at);
    )"));
    const QString table = QStringLiteral("client_events");
    db.addColumnIfMissing(table, QStringLiteral("provider"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(table, QStringLiteral("model"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(table, QStringLiteral("user_agent"), QStringLiteral("TEXT"));
    db.executeScript(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS client_events_received ON client_events(received_at)"));
    // Records of callers without an account, each with what it takes; the indexes find the
    // oldest of a source and of all of them without reading the accounts' records.
    db.addColumnIfMissing(table, QStringLiteral("source"), QStringLiteral("TEXT"));
    // This column and `source` have to exist before the partial indexes below are created, since
    // those name both. With the bytes inside the indexes, the sums per source can be answered
    // without visiting the rows.
    db.addColumnIfMissing(table, QStringLiteral("stored_bytes"), QStringLiteral("INTEGER"));
    // Set on the records the service named itself: a caller without an account chooses the
    // names of the others, which the dashboard holds to a few (records from before the column
    // count among those).
    db.addColumnIfMissing(table, QStringLiteral("named_by_service"), QStringLiteral("INTEGER"));
    db.executeScript(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS client_events_shared_by_source
            ON client_events(source, id, stored_bytes) WHERE source IS NOT NULL;
        CREATE INDEX IF NOT EXISTS client_events_shared
            ON client_events(id, source, stored_bytes) WHERE source IS NOT NULL;
    )"));
}

// The margin is a sixteenth of `keep`, capped by the largest batch: a `keep` of 1600 lets up to
// 100 surplus ids gather before a deletion, if the cap allows that many, while one below 16 leaves
// no margin. `realtime` may be null; nothing is broadcast then.
EventLog::EventLog(ServiceStore& store, RealtimeServer* realtime, int keep, SharedLogLimits shared)
    : m_store(store)
    , m_realtime(realtime)
    , m_keep(keep)
    , m_trimMargin(std::min(std::max(0, keep) / 16, kMaxTrimBatch))
    , m_shared(shared)
{
    createTable(m_store.database());
}

EventLog::~EventLog() = default;

// Drops the API prefix and the placeholder segments and joins the rest with dots:
// "/api/v1/users/{id}/sessions" becomes "roundtrip.users.sessions". Patterns that differ only in
// their placeholders therefore share one name.
QString EventLog::requestEventName(const QString& pattern)
{
    static const QString prefix = QStringLiteral("/api/v1/");
    const QString rest = pattern.startsWith(prefix) ? pattern.mid(prefix.size()) : pattern;
    QStringList parts;
    for (const QString& segment : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!segment.startsWith(QLatin1Char('{')))
            parts.append(segment);
    }
    return QStringLiteral("roundtrip.") + parts.join(QLatin1Char('.'));
}

// Inserts `count` entries from `first` on with a single statement. The shared totals must have
// been loaded before, as write() does, because they are added to here without a check. When
// `metadataTexts` is given, it runs parallel to `entries` and replaces each entry's own metadata
// object.
void EventLog::insertRows(const std::vector<LogEntry>& entries, size_t first, size_t count,
    const std::vector<QString>* metadataTexts, const QString& now, std::vector<QJsonObject>* shaped)
{
    SqlConnection& db = m_store.database();
    SqlStatement statement = db.cached(eventInsertSql(count));
    int index = 1;
    for (size_t i = first; i < first + count; ++i) {
        const LogEntry& entry = entries[i];
        // The comma fold binds from left to right and `index` runs on across the rows, so the
        // order of the arguments below has to be that of the column list in eventInsertSql().
        const auto bindNext
            = [&](const auto&... values) { (statement.bind(index++, values), ...); };
        const QString metadata = metadataTexts
            ? (*metadataTexts)[i]
            : QString::fromUtf8(QJsonDocument(entry.metadata).toJson(QJsonDocument::Compact));
        const qint64 bytes = storedBytesOf(entry, metadata);
        bindNext(entry.userId, entry.clientCreatedAt.isEmpty() ? now : entry.clientCreatedAt,
            entry.category, entry.name, entry.sessionId, entry.durationMs, entry.status, metadata,
            now, entry.provider, entry.model, entry.userAgent, entry.source, bytes,
            entry.namedByService ? std::optional<qint64>(1) : std::nullopt);
        // Entries without a source count towards no share. The totals grow before the statement
        // runs; should it fail, write() puts them back.
        if (entry.source) {
            (*m_sharedBySource)[*entry.source] += bytes;
            m_sharedInAll += bytes;
        }
    }
    statement.run();
    if (!shaped)
        return;
    // The rows of one statement take consecutive ids, the last of them the newest.
    const qint64 firstId = db.lastInsertRowId() - qint64(count) + 1;
    // With 8 rows and a last id of 108, the first id is 101 and the entries take 101 to 108 in the
    // order they were bound.
    for (size_t i = 0; i < count; ++i)
        shape(entries[first + i], firstId + qint64(i), now, shaped);
}

// Builds the object a record would have if newest() read it back, without the read. Both have to
// keep the same keys and value types, or watchers and readers of the list would see different
// records.
void EventLog::shape(
    const LogEntry& entry, qint64 id, const QString& now, std::vector<QJsonObject>* shaped) const
{
    shaped->push_back(QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("created_at"), now},
        // Text, as the ids of the user list travel.
        {QStringLiteral("user_id"),
            entry.userId ? QJsonValue(QString::number(*entry.userId)) : QJsonValue()},
        {QStringLiteral("session_id"), jsonOrNull(entry.sessionId)},
        {QStringLiteral("category"), entry.category},
        {QStringLiteral("name"), entry.name},
        {QStringLiteral("provider"), jsonOrNull(entry.provider)},
        {QStringLiteral("model"), jsonOrNull(entry.model)},
        {QStringLiteral("duration_ms"),
            entry.durationMs ? QJsonValue(*entry.durationMs) : QJsonValue()},
        {QStringLiteral("status"), jsonOrNull(entry.status)},
        {QStringLiteral("user_agent"), jsonOrNull(entry.userAgent)},
        {QStringLiteral("metadata"), entry.metadata},
    });
}

// Deletes the rows that fell out of `keep` once enough have gathered, and returns the oldest id
// left as far as the log knows. The new boundary is returned rather than stored, because the
// caller's transaction may still fail.
qint64 EventLog::trim(qint64 newestId)
{
    SqlConnection& db = m_store.database();
    // Looked up once; later calls work from the remembered id and need no query to find that there
    // is nothing to delete.
    if (!m_oldestLeft) {
        auto oldest = db.statement(QStringLiteral("SELECT MIN(id) FROM client_events"));
        m_oldestLeft = oldest.step() && !oldest.isNull(0) ? oldest.columnInt64(0) : newestId;
    }
    // Ids only grow, so the newest rows are those within `keep` of the largest id; deleting the
    // older ones a batch at a time writes each of their pages once rather than once a record.
    const qint64 firstKept = newestId - m_keep + 1;
    // With `keep` 1600 and a margin of 100, newest id 2000 gives a first kept id of 401; if the
    // oldest is 301, the distance is 100 and nothing happens. Id 2001 makes it 101, and all rows
    // below 402 go.
    if (firstKept - *m_oldestLeft <= m_trimMargin)
        return *m_oldestLeft;
    // Rows with a source go first and through deleteShared(), which takes their bytes off the
    // totals. The plain deletion below would remove them too, but leave their bytes counted.
    deleteShared(std::nullopt, firstKept - 1);
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id < ?"), firstKept);
    return firstKept;
}

// The optional doubles as the mark that the totals are loaded, so the table is summed once. From
// then on insertRows() and deleteShared() keep them in step, and rows with a source changed by
// other means would go unnoticed.
void EventLog::loadSharedBytes()
{
    if (m_sharedBySource)
        return;
    m_sharedBySource.emplace();
    m_sharedInAll = 0;
    auto rows = m_store.database().statement(
        QStringLiteral("SELECT source, SUM(stored_bytes) FROM client_events "
                       "WHERE source IS NOT NULL GROUP BY source"));
    while (rows.step()) {
        const qint64 bytes = rows.columnInt64(1);
        m_sharedBySource->insert(rows.columnText(0), bytes);
        m_sharedInAll += bytes;
    }
}

qint64 EventLog::sharedBytes(const QString& source)
{
    // A source without records is not in the hash and gives 0.
    loadSharedBytes();
    return m_sharedBySource->value(source);
}

qint64 EventLog::sharedBytes()
{
    loadSharedBytes();
    return m_sharedInAll;
}

// Adds up rows from the oldest on and returns the id at which at least `bytes` would be freed. For
// rows 5, 9 and 12 of 300, 400 and 500 bytes, asking for 600 stops at 700 and returns 9. If the
// rows run out first, the last id is returned; without rows it is 0.
qint64 EventLog::oldestSharedTaking(const std::optional<QString>& source, qint64 bytes)
{
    SqlConnection& db = m_store.database();
    auto rows = source ? db.statement(QStringLiteral("SELECT id, stored_bytes FROM client_events "
                                                     "WHERE source = ? ORDER BY id"),
                    *source)
                       : db.statement(QStringLiteral("SELECT id, stored_bytes FROM client_events "
                                                     "WHERE source IS NOT NULL ORDER BY id"));
    qint64 lastId = 0;
    qint64 freed = 0;
    while (freed < bytes && rows.step()) {
        lastId = rows.columnInt64(0);
        freed += rows.columnInt64(1);
    }
    return lastId;
}

// Deletes the records with a source up to and including `lastId`, of one source or of all when
// none is given. Accounts' records without a source in the same id range stay.
void EventLog::deleteShared(const std::optional<QString>& source, qint64 lastId)
{
    SqlConnection& db = m_store.database();
    // The totals must include the rows about to go; loaded after the deletion, they would lack
    // them already and have them subtracted a second time.
    loadSharedBytes();
    // What goes is counted off before it goes.
    auto gone = source
        ? db.statement(QStringLiteral("SELECT source, SUM(stored_bytes) FROM client_events "
                                      "WHERE source = ? AND id <= ? GROUP BY source"),
            *source, lastId)
        : db.statement(QStringLiteral("SELECT source, SUM(stored_bytes) FROM client_events "
                                      "WHERE source IS NOT NULL AND id <= ? GROUP BY source"),
            lastId);
    bool any = false;
    while (gone.step()) {
        const QString from = gone.columnText(0);
        const qint64 bytes = gone.columnInt64(1);
        auto left = m_sharedBySource->find(from);
        // The subtraction happens inside the condition. A source left with nothing loses its
        // entry, so the hash does not grow with sources whose records are gone.
        if (left != m_sharedBySource->end() && (*left -= bytes) <= 0)
            m_sharedBySource->erase(left);
        m_sharedInAll -= bytes;
        any = true;
    }
    if (!any)
        return;
    if (source)
        db.execute(QStringLiteral("DELETE FROM client_events WHERE source = ? AND id <= ?"),
            *source, lastId);
    else
        db.execute(QStringLiteral("DELETE FROM client_events WHERE source IS NOT NULL AND id <= ?"),
            lastId);
}

// Brings the given sources, then all sources together, back under their byte limits, and tells
// whether anything was deleted. Only sources just written to need to be passed, as the others
// cannot have grown.
bool EventLog::holdShares(const QSet<QString>& sources)
{
    loadSharedBytes();
    bool deleted = false;
    // Down to a sixteenth below the share, so that a full source's next records do not each
    // delete one of its old ones.
    const auto excess
        = [](qint64 taken, qint64 share) { return taken > share ? taken - share + share / 16 : 0; };
    for (const QString& source : sources) {
        if (const qint64 over = excess(m_sharedBySource->value(source), m_shared.bytesPerSource)) {
            deleteShared(source, oldestSharedTaking(source, over));
            deleted = true;
        }
    }
    // Checked after the single sources, whose deletions have already lowered this total. What is
    // still too much comes off the oldest records of whichever source, also of one within its own
    // share.
    if (const qint64 over = excess(m_sharedInAll, m_shared.bytesInAll)) {
        deleteShared(std::nullopt, oldestSharedTaking(std::nullopt, over));
        deleted = true;
    }
    return deleted;
}

void EventLog::giveBackSpace()
{
    SqlConnection& db = m_store.database();
    const qint64 free = db.queryValue(QStringLiteral("PRAGMA freelist_count")).toLongLong();
    if (free <= kFreePagesKept)
        return;
    // A pragma takes no bound values; a number formatted here is safe to splice.
    db.executeScript(
        QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(free - kFreePagesKept / 2));
}

// Inserts, trims and holds the shares in one transaction, so other connections see either all of
// it or none. All entries of a call get the same receive time. `shaped`, when given, receives one
// object per entry in the same order.
void EventLog::write(const std::vector<LogEntry>& entries,
    const std::vector<QString>* metadataTexts, std::vector<QJsonObject>* shaped)
{
    const QString now = m_store.now().toUTC().toString(Qt::ISODateWithMs);
    if (shaped)
        shaped->reserve(entries.size());
    SqlTransaction transaction(m_store.database());
    // Loaded before the first insert, so that the sums from the table do not already contain rows
    // which insertRows() is going to add.
    loadSharedBytes();
    // The counts as they were, should the transaction not commit.
    const QHash<QString, qint64> sharedBefore = *m_sharedBySource;
    const qint64 sharedInAllBefore = m_sharedInAll;
    const std::optional<qint64> oldestBefore = m_oldestLeft;
    std::optional<qint64> oldestLeft = m_oldestLeft;
    bool deleted = false;
    try {
        QSet<QString> sources;
        for (const LogEntry& entry : entries) {
            if (entry.source)
                sources.insert(*entry.source);
        }
        for (size_t first = 0; first < entries.size();) {
            const size_t count = eventRowsPerInsert(entries.size() - first);
            insertRows(entries, first, count, metadataTexts, now, shaped);
            first += count;
        }
        // Without an insert, the connection's last row id would belong to some earlier statement,
        // and trimming by it would be wrong.
        if (!entries.empty()) {
            const qint64 newestId = m_store.database().lastInsertRowId();
            oldestLeft = trim(newestId);
            // On the first write there is no earlier boundary to compare with, so this is true
            // even when nothing was trimmed; giveBackSpace() then merely checks the free pages
            // once.
            deleted = oldestLeft != oldestBefore;
        }
        deleted = holdShares(sources) || deleted;
        transaction.commit();
    } catch (...) {
        *m_sharedBySource = sharedBefore;
        m_sharedInAll = sharedInAllBefore;
        throw;
    }
    // Stored only once the deletion is committed. A boundary moved ahead of a rollback would make
    // later calls believe that rows still in the table were gone.
    m_oldestLeft = oldestLeft;
    if (deleted)
        giveBackSpace();
}

bool EventLog::isWatched() const
{
    return m_realtime && m_realtime->subscriberCount(QString::fromLatin1(kChannel)) > 0;
}

// Sends one message per record. The callers come here after write() has returned, so a failed
// write throws past this and nobody is told of records that were rolled back.
void EventLog::announce(const std::vector<QJsonObject>& logged)
{
    if (!isWatched())
        return;
    for (const QJsonObject& event : logged)
        m_realtime->broadcast(QString::fromLatin1(kChannel), QString::fromLatin1(kEventName),
            QJsonObject {{QStringLiteral("event"), event}});
}

std::vector<QJsonObject> EventLog::append(const std::vector<LogEntry>& entries)
{
    std::vector<QJsonObject> logged;
    write(entries, nullptr, &logged);
    announce(logged);
    return logged;
}

QJsonObject EventLog::append(const LogEntry& entry)
{
    // One entry always yields one shaped object, so front() has something to return.
    return append(std::vector<LogEntry> {entry}).front();
}

void EventLog::recordRequest(const HandledRequest& request)
{
    recordRequests({request});
}

// Turns the handled requests into entries and writes them together. `entries` and `metadataTexts`
// must stay parallel: a request skipped by the pattern check adds to neither, every other one adds
// to both.
void EventLog::recordRequests(const std::vector<HandledRequest>& requests)
{
    // Shaped for the API only when an administrator is watching.
    const bool watched = isWatched();
    std::vector<LogEntry> entries;
    std::vector<QString> metadataTexts;
    entries.reserve(requests.size());
    metadataTexts.reserve(requests.size());
    for (const HandledRequest& request : requests) {
        // Pages and sign-in steps outside the API are not calls of the program.
        if (!request.pattern.startsWith(QLatin1String("/api/v1/")))
            continue;
        LogEntry& entry = entries.emplace_back();
        entry.category = QStringLiteral("api_call");
        entry.name = eventNameOf(request.pattern);
        entry.namedByService = true;
        if (request.userId != 0)
            entry.userId = request.userId;
        entry.durationMs = request.durationMs;
        entry.status = statusOf(request.status);
        // The cut at 512 may fall inside a multi-byte character; fromUtf8() turns the broken rest
        // into a replacement character rather than failing.
        if (!request.userAgent.isEmpty())
            entry.userAgent = QString::fromUtf8(request.userAgent.left(512));
        // A source makes the record count towards the byte shares. It is set for requests without
        // an account, where the user id is 0, and for those marked followOnly even if they have
        // one. Without a mapping function, the peer address itself is the source.
        if (request.userId == 0 || request.followOnly)
            entry.source = m_sourceOf ? m_sourceOf(request.peerAddress) : request.peerAddress;
        const QString method = QString::fromLatin1(methodName(request.method));
        const QString path = request.path.left(512);
        metadataTexts.push_back(requestMetadata(method, path, request.status));
        // The stored text comes from `metadataTexts`; this object serves only shape(), so it is
        // built only when someone watches.
        if (watched)
            entry.metadata = QJsonObject {
                {QStringLiteral("method"), method},
                {QStringLiteral("path"), path},
                {QStringLiteral("status"), request.status},
            };
    }
    if (entries.empty())
        return;
    std::vector<QJsonObject> logged;
    write(entries, &metadataTexts, watched ? &logged : nullptr);
    announce(logged);
}

// Remembers the name of each pattern, so splitting and joining happen once per pattern. The
// reference points into the cache, and the caller copies it at once.
const QString& EventLog::eventNameOf(const QString& pattern)
{
    auto name = m_requestEventNames.find(pattern);
    if (name == m_requestEventNames.end())
        name = m_requestEventNames.insert(pattern, requestEventName(pattern));
    return *name;
}

// Lists the newest records first. With `keep` 100 and a largest id of 250, ids from 151 on
// qualify, the same first id that trim() works out. In an empty table MAX(id) is null, the
// comparison matches nothing and the array is empty.
QJsonArray EventLog::newest(int limit)
{
    // Records past `keep` that wait for the next batch deletion are not listed.
    auto rows = m_store.database().statement(
        QStringLiteral("SELECT %1 FROM client_events "
                       "WHERE id > (SELECT MAX(id) FROM client_events) - ? "
                       "ORDER BY id DESC LIMIT ?")
            .arg(kColumns),
        qint64(m_keep), qint64(limit));
    QJsonArray events;
    while (rows.step()) {
        const auto text = [&](int column) { return jsonOrNull(rows.columnOptionalText(column)); };
        events.append(QJsonObject {
            {QStringLiteral("id"), rows.columnInt64(0)},
            {QStringLiteral("created_at"), rows.columnText(1)},
            {QStringLiteral("user_id"),
                rows.isNull(2) ? QJsonValue() : QJsonValue(QString::number(rows.columnInt64(2)))},
            {QStringLiteral("session_id"), text(3)},
            {QStringLiteral("category"), rows.columnText(4)},
            {QStringLiteral("name"), rows.columnText(5)},
            {QStringLiteral("provider"), text(6)},
            {QStringLiteral("model"), text(7)},
            {QStringLiteral("duration_ms"),
                rows.isNull(8) ? QJsonValue() : QJsonValue(rows.columnInt64(8))},
            {QStringLiteral("status"), text(9)},
            {QStringLiteral("user_agent"), text(10)},
            {QStringLiteral("metadata"), parsedObject(rows.columnText(11))},
        });
    }
    return events;
}

} // namespace service
