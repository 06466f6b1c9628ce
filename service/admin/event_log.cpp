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

const QString kColumns = QStringLiteral("id, received_at, user_id, session_id, category, name, "
                                        "provider, model, duration_ms, status, user_agent, "
                                        "metadata");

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
    const auto escaped = [&](char16_t unit) {
        out += QLatin1String("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out += QLatin1Char(hex[(unit >> shift) & 0xf]);
    };
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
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
    text.reserve(path.size() + method.size() + 40);
    text += QLatin1String("{\"method\":");
    appendJsonString(text, method);
    text += QLatin1String(",\"path\":");
    appendJsonString(text, path);
    text += QLatin1String(",\"status\":");
    text += QString::number(status);
    text += QLatin1Char('}');
    return text;
}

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

size_t eventRowsPerInsert(size_t left)
{
    size_t rows = kMaxEventRowsPerInsert;
    while (rows > left)
        rows /= 2;
    return rows;
}

const QString& eventInsertSql(size_t rows)
{
    static const std::array<QString, 6> bySize = [] {
        std::array<QString, 6> sql;
        for (size_t power = 0; power < sql.size(); ++power) {
            QString& text = sql[power];
            text = QStringLiteral("INSERT INTO client_events (user_id, client_created_at, "
                                  "category, name, session_id, duration_ms, status, metadata, "
                                  "received_at, provider, model, user_agent) VALUES ");
            for (size_t row = 0; row < (size_t(1) << power); ++row)
                text += row == 0 ? QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                 : QStringLiteral(", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        }
        return sql;
    }();
    static_assert(size_t(1) << 5 == kMaxEventRowsPerInsert);
    return bySize[size_t(std::countr_zero(rows))];
}

} // namespace

// The log shares its table with the telemetry records the program uploaded before there was a
// log; those rows simply lack the newer columns.
void EventLog::createTable(SqlConnection& db)
{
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
}

EventLog::EventLog(ServiceStore& store, RealtimeServer* realtime, int keep)
    : m_store(store)
    , m_realtime(realtime)
    , m_keep(keep)
    , m_trimMargin(std::min(std::max(0, keep) / 16, kMaxTrimBatch))
{
    createTable(m_store.database());
}

EventLog::~EventLog() = default;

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

void EventLog::insertRows(const std::vector<LogEntry>& entries, size_t first, size_t count,
    const std::vector<QString>* metadataTexts, const QString& now, std::vector<QJsonObject>* shaped)
{
    SqlConnection& db = m_store.database();
    SqlStatement statement = db.cached(eventInsertSql(count));
    int index = 1;
    for (size_t i = first; i < first + count; ++i) {
        const LogEntry& entry = entries[i];
        const auto bindNext
            = [&](const auto&... values) { (statement.bind(index++, values), ...); };
        bindNext(entry.userId, entry.clientCreatedAt.isEmpty() ? now : entry.clientCreatedAt,
            entry.category, entry.name, entry.sessionId, entry.durationMs, entry.status,
            metadataTexts
                ? (*metadataTexts)[i]
                : QString::fromUtf8(QJsonDocument(entry.metadata).toJson(QJsonDocument::Compact)),
            now, entry.provider, entry.model, entry.userAgent);
    }
    statement.run();
    if (!shaped)
        return;
    // The rows of one statement take consecutive ids, the last of them the newest.
    const qint64 firstId = db.lastInsertRowId() - qint64(count) + 1;
    for (size_t i = 0; i < count; ++i)
        shape(entries[first + i], firstId + qint64(i), now, shaped);
}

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

qint64 EventLog::trim(qint64 newestId)
{
    SqlConnection& db = m_store.database();
    if (!m_oldestLeft) {
        auto oldest = db.statement(QStringLiteral("SELECT MIN(id) FROM client_events"));
        m_oldestLeft = oldest.step() && !oldest.isNull(0) ? oldest.columnInt64(0) : newestId;
    }
    // Ids only grow, so the newest rows are those within `keep` of the largest id; deleting the
    // older ones a batch at a time writes each of their pages once rather than once a record.
    const qint64 firstKept = newestId - m_keep + 1;
    if (firstKept - *m_oldestLeft <= m_trimMargin)
        return *m_oldestLeft;
    db.execute(QStringLiteral("DELETE FROM client_events WHERE id < ?"), firstKept);
    return firstKept;
}

void EventLog::write(const std::vector<LogEntry>& entries,
    const std::vector<QString>* metadataTexts, std::vector<QJsonObject>* shaped)
{
    const QString now = m_store.now().toUTC().toString(Qt::ISODateWithMs);
    if (shaped)
        shaped->reserve(entries.size());
    SqlTransaction transaction(m_store.database());
    for (size_t first = 0; first < entries.size();) {
        const size_t count = eventRowsPerInsert(entries.size() - first);
        insertRows(entries, first, count, metadataTexts, now, shaped);
        first += count;
    }
    const std::optional<qint64> oldestLeft = entries.empty()
        ? m_oldestLeft
        : std::optional(trim(m_store.database().lastInsertRowId()));
    transaction.commit();
    m_oldestLeft = oldestLeft;
}

bool EventLog::isWatched() const
{
    return m_realtime && m_realtime->subscriberCount(QString::fromLatin1(kChannel)) > 0;
}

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
    return append(std::vector<LogEntry> {entry}).front();
}

void EventLog::recordRequest(const HandledRequest& request)
{
    recordRequests({request});
}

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
        if (request.userId != 0)
            entry.userId = request.userId;
        entry.durationMs = request.durationMs;
        entry.status = statusOf(request.status);
        if (!request.userAgent.isEmpty())
            entry.userAgent = QString::fromUtf8(request.userAgent.left(512));
        const QString method = QString::fromLatin1(methodName(request.method));
        const QString path = request.path.left(512);
        metadataTexts.push_back(requestMetadata(method, path, request.status));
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

const QString& EventLog::eventNameOf(const QString& pattern)
{
    auto name = m_requestEventNames.find(pattern);
    if (name == m_requestEventNames.end())
        name = m_requestEventNames.insert(pattern, requestEventName(pattern));
    return *name;
}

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
