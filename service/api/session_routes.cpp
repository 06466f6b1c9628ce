/*
 * Starts and ends transcription sessions, takes in their transcript chunks and detection timings,
 * and hands out short-lived speech keys. The routes share one Sessions object, which creates the
 * tables when constructed and holds the queries that find, close and charge sessions. Request
 * bodies pass through the require helpers, which refuse bad input before anything is written.
 * Starting and ending each run in a transaction, where sessions are closed and the month is rolled
 * before the usage is read. Seconds are charged only when a session is closed, so a running one
 * adds nothing to the usage figures.
 */
#include "platform/accounts/account_quota.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/api/stt_keys.h"
#include "service/api/user_profile.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>
#include <cmath>
#include <deque>
#include <memory>

// Transcription sessions: metered against the user's monthly seconds, one running session per
// user. A device is known by its bearer token: every copy of the program sends the same label.

namespace service {

namespace {

// The client's caps on one upload; a batch past them was not made by the program.
constexpr int kMaxChunksPerBatch = 5000;
constexpr int kMaxMetricsPerBatch = 1000;
// Metric entries carry transcript words even when saving is off, so they never reach the file;
// the newest are kept in memory for a look while the service runs.
constexpr std::size_t kMaxMetricsKept = 20000;
// Ten minutes, used both for the exp member inside the key and for the expiry stored beside it.
constexpr qint64 kSttKeyLifetimeSecs = 10 * 60;

// What a client may give as the reason for ending a session. The service also writes "stale"
// itself, which is not in this list and is therefore refused from a client.
const QStringList kEndReasons {QStringLiteral("manual"), QStringLiteral("quota_exhausted"),
    QStringLiteral("kicked"), QStringLiteral("settings_change")};

// Tells whether a JSON number is whole and exactly held by a double: 3.0 passes, 3.5 does not. The
// bound is 2 to the power 53, past which neighbouring whole numbers can no longer be told apart.
// It also keeps the later cast to qint64 within range.
bool isInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
}

// One row of transcription_sessions. While a session runs, endedAt and endReason are empty and
// durationSeconds is 0; close writes all three in the row together, but does not change the copy
// it was given.
struct Session {
    QString id;
    qint64 userId = 0;
    // The token that started the session; endEarlierSessions compares it with the caller's to
    // decide between resuming and a conflict.
    qint64 tokenId = 0;
    QString deviceLabel;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<QString> endReason;
    qint64 durationSeconds = 0;
};

// The order is a contract with readSession, which reads these columns by position, 0 to 7. A
// column added or moved here has to be matched there.
const QString kSessionColumns = QStringLiteral(
    "id, user_id, token_id, device_label, started_at, ended_at, end_reason, duration_seconds");

Session readSession(const SqlStatement& row)
{
    Session session {
        .id = row.columnText(0),
        .userId = row.columnInt64(1),
        .tokenId = row.columnInt64(2),
        .deviceLabel = row.columnText(3),
        .startedAt = parsedTime(row.columnText(4)),
        .endedAt = std::nullopt,
        .endReason = row.columnOptionalText(6),
        .durationSeconds = row.columnInt64(7),
    };
    // ended_at is NULL for a running session. It is parsed only when present, so that an empty
    // optional keeps meaning "still open" for the code that tests it.
    if (const auto ended = row.columnOptionalText(5))
        session.endedAt = parsedTime(*ended);
    return session;
}

// The form a client sees, without the user and token ids. A running session has null for ended_at
// and end_reason and no duration_seconds at all, since its stored 0 is not a measured length.
QJsonObject sessionJson(const Session& session)
{
    QJsonObject json {
        {QStringLiteral("id"), session.id},
        {QStringLiteral("device_label"), session.deviceLabel},
        {QStringLiteral("started_at"), storedTime(session.startedAt)},
        {QStringLiteral("ended_at"),
            session.endedAt ? QJsonValue(storedTime(*session.endedAt)) : QJsonValue()},
        {QStringLiteral("end_reason"),
            session.endReason ? QJsonValue(*session.endReason) : QJsonValue()},
    };
    if (session.endedAt)
        json.insert(QStringLiteral("duration_seconds"), session.durationSeconds);
    return json;
}

// Queries on sessions and monthly usage. The methods open no transaction themselves, so a route
// that combines several of them has to wrap them in one. Only a reference to the store is held, so
// the store must outlive every route that shares this object.
class Sessions {
public:
    explicit Sessions(ServiceStore& store)
        : m_store(store)
    {
        // IF NOT EXISTS lets this run at each start, but an edited column list will not reach a
        // table that is already there. The partial index holds only rows without an end, which is
        // what openSessions asks for. The key of transcript_chunks allows one row per session and
        // client_idx, and the batch route relies on that to recognise resent chunks.
        m_store.database().executeScript(QStringLiteral(R"(
            CREATE TABLE IF NOT EXISTS transcription_sessions (
                id TEXT PRIMARY KEY,
                user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                token_id INTEGER NOT NULL,
                device_label TEXT NOT NULL,
                started_at TEXT NOT NULL,
                ended_at TEXT,
                end_reason TEXT,
                duration_seconds INTEGER NOT NULL DEFAULT 0
            );
            CREATE INDEX IF NOT EXISTS transcription_sessions_open
                ON transcription_sessions(user_id) WHERE ended_at IS NULL;
            CREATE TABLE IF NOT EXISTS transcript_chunks (
                session_id TEXT NOT NULL REFERENCES transcription_sessions(id) ON DELETE CASCADE,
                client_idx INTEGER NOT NULL,
                content TEXT NOT NULL,
                start_time REAL NOT NULL,
                end_time REAL NOT NULL,
                sequence_order INTEGER NOT NULL,
                detections TEXT NOT NULL,
                PRIMARY KEY (session_id, client_idx)
            );
            CREATE TABLE IF NOT EXISTS stt_keys (
                key_hash TEXT PRIMARY KEY,
                user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                expires_at TEXT NOT NULL
            );
        )"));
    }

    ServiceStore& store() { return m_store; }
    SqlConnection& db() { return m_store.database(); }

    // Finds a session whoever it belongs to; a route that takes the id from a client goes through
    // owned instead.
    std::optional<Session> find(const QString& id)
    {
        auto row
            = db().statement(QStringLiteral("SELECT %1 FROM transcription_sessions WHERE id = ?")
                                 .arg(kSessionColumns),
                id);
        if (!row.step())
            return std::nullopt;
        return readSession(row);
    }

    // Oldest start first, so a conflict names the session that has run longest. started_at is
    // text, so the order depends on storedTime writing times that sort as strings.
    std::vector<Session> openSessions(qint64 userId)
    {
        auto row = db().statement(QStringLiteral("SELECT %1 FROM transcription_sessions "
                                                 "WHERE user_id = ? AND ended_at IS NULL "
                                                 "ORDER BY started_at")
                                      .arg(kSessionColumns),
            userId);
        std::vector<Session> sessions;
        while (row.step())
            sessions.push_back(readSession(row));
        return sessions;
    }

    // False when the store gives no expiry for the token or an invalid one, and from the very
    // moment of expiry on.
    bool tokenIsLive(qint64 tokenId)
    {
        const auto expiry = m_store.tokenExpiry(tokenId);
        return expiry && expiry->isValid() && *expiry > m_store.now();
    }

    // The period is the calendar month of the service's clock (UTC). An account without a
    // period yet starts one without losing what it has used.
    void rollPeriod(qint64 userId)
    {
        const QDateTime monthStart = account_quota::periodStartOf(m_store.now());
        auto row = db().statement(
            QStringLiteral("SELECT current_period_start FROM users WHERE id = ?"), userId);
        if (!row.step())
            return;
        const auto stored = row.columnOptionalText(0);
        // Lets go of the finished query before the same table is updated below; the value needed
        // from it has already been taken into stored.
        row = SqlStatement();
        const QDateTime start = stored ? parsedTime(*stored) : QDateTime();
        // Stored text that does not parse is treated like a missing period: only the start is
        // written, and the used seconds stay.
        if (!start.isValid()) {
            db().execute(QStringLiteral("UPDATE users SET current_period_start = ? WHERE id = ?"),
                storedTime(monthStart), userId);
        } else if (start < monthStart) {
            // With a stored start of 1 May and a clock in June, the start becomes 1 June and the
            // count goes back to 0. A second call in June finds the two equal and changes nothing,
            // so this may be called as often as needed.
            db().execute(QStringLiteral("UPDATE users SET current_period_start = ?, "
                                        "monthly_seconds_used = 0 WHERE id = ?"),
                storedTime(monthStart), userId);
        }
    }

    // Reports the columns as they stand, so rollPeriod has to run first, or last month's count
    // would still show after the month has turned. An unknown user gives an empty object.
    QJsonObject usage(qint64 userId)
    {
        auto row
            = db().statement(QStringLiteral("SELECT monthly_seconds_used, monthly_seconds_limit, "
                                            "current_period_start FROM users WHERE id = ?"),
                userId);
        if (!row.step())
            return {};
        const auto periodStart = row.columnOptionalText(2);
        return QJsonObject {
            {QStringLiteral("monthly_seconds_used"), row.columnInt64(0)},
            {QStringLiteral("monthly_seconds_limit"), row.columnInt64(1)},
            {QStringLiteral("current_period_start"),
                periodStart ? QJsonValue(*periodStart) : QJsonValue()},
        };
    }

    // Whole seconds from start to now, never negative, added to the user's period.
    void close(const Session& session, const QString& reason)
    {
        // Nothing here checks whether the session has already ended, and a second close would
        // charge its seconds again. Callers pass only open sessions: those from openSessions, or
        // one whose endedAt they have tested.
        const QDateTime now = m_store.now();
        const qint64 seconds = std::max<qint64>(0, session.startedAt.secsTo(now));
        // The roll has to come before the addition, as it may set the count to 0 and would then
        // wipe out the seconds just added. With 3000 used last month and a session of 600 seconds
        // closed in the new one, the count ends at 600. A session running across the turn is thus
        // charged whole to the month it is closed in.
        rollPeriod(session.userId);
        db().execute(QStringLiteral("UPDATE transcription_sessions SET ended_at = ?, "
                                    "end_reason = ?, duration_seconds = ? WHERE id = ?"),
            storedTime(now), reason, seconds, session.id);
        db().execute(QStringLiteral("UPDATE users SET monthly_seconds_used = "
                                    "monthly_seconds_used + ? WHERE id = ?"),
            seconds, session.userId);
    }

    // The caller's own session, else 404: a session of another user is not shown to exist.
    Session owned(const ApiRequest& request)
    {
        const auto session = find(request.param(QStringLiteral("id")));
        if (!session || session->userId != request.userId)
            throw ApiError(HttpStatus::NotFound, QStringLiteral("Session not found."));
        return *session;
    }

private:
    ServiceStore& m_store;
};

// The base of the helpers below; an explicit null is refused like an absent member. The key is
// what is looked up and the path is what the error names, for example client_idx and
// chunks.3.client_idx.
QJsonValue requireMember(const QJsonObject& object, const QString& key, const QString& path)
{
    if (!object.contains(key) || object.value(key).isNull())
        throwInvalidField(path, QStringLiteral("is required"));
    return object.value(key);
}

// Checks the type only: an empty string passes.
QString requireString(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = requireMember(object, key, path);
    if (!value.isString())
        throwInvalidField(path, QStringLiteral("must be a string"));
    return value.toString();
}

// Negative values pass, so any limit on the range is up to the caller, as readChunk does for
// client_idx.
qint64 requireInteger(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = requireMember(object, key, path);
    if (!isInteger(value))
        throwInvalidField(path, QStringLiteral("must be an integer"));
    return qint64(value.toDouble());
}

// Unlike requireInteger, this takes fractions, as the chunk times and the confidence need.
double requireNumber(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = requireMember(object, key, path);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        throwInvalidField(path, QStringLiteral("must be a number"));
    return value.toDouble();
}

// An empty array passes, so a batch without entries is answered as a success with 0 received.
QJsonArray requireArray(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = requireMember(object, key, path);
    if (!value.isArray())
        throwInvalidField(path, QStringLiteral("must be an array"));
    return value.toArray();
}

// Takes the value itself instead of a key, because it is used on array elements, which have only
// an index.
QJsonObject requireObject(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        throwInvalidField(path, QStringLiteral("must be an object"));
    return value.toObject();
}

struct Chunk {
    // Numbered by the client and never negative. Together with the session id it identifies the
    // chunk in the table.
    qint64 clientIdx = 0;
    QString content;
    double startTime = 0;
    double endTime = 0;
    qint64 sequenceOrder = 0;
    // Kept as sent, including members readChunk does not know, and stored as one compact JSON
    // text.
    QJsonArray detections;
};

// Checks one element of the batch and copies out its members, stopping at the first bad one. Error
// paths are built on the element's own place: at chunks.2, a bad verse_start in the second
// detection is reported as chunks.2.detections.1.verse_start.
Chunk readChunk(const QJsonValue& value, const QString& at)
{
    const QJsonObject json = requireObject(value, at);
    const auto path = [&at](const QString& member) { return at + QLatin1Char('.') + member; };
    Chunk chunk;
    chunk.clientIdx = requireInteger(json, QStringLiteral("client_idx"), path("client_idx"));
    if (chunk.clientIdx < 0)
        throwInvalidField(
            path(QStringLiteral("client_idx")), QStringLiteral("must not be negative"));
    chunk.content = requireString(json, QStringLiteral("content"), path("content"));
    chunk.startTime = requireNumber(json, QStringLiteral("start_time"), path("start_time"));
    chunk.endTime = requireNumber(json, QStringLiteral("end_time"), path("end_time"));
    chunk.sequenceOrder
        = requireInteger(json, QStringLiteral("sequence_order"), path("sequence_order"));
    chunk.detections = requireArray(json, QStringLiteral("detections"), path("detections"));
    // The detections are only checked in this loop. What the helpers return is dropped, since the
    // array is stored whole.
    for (qsizetype i = 0; i < chunk.detections.size(); ++i) {
        const QString dAt = path(QStringLiteral("detections.%1").arg(i));
        const QJsonObject d = requireObject(chunk.detections.at(i), dAt);
        const auto dPath
            = [&dAt](const char* member) { return dAt + QLatin1Char('.') + QLatin1String(member); };
        requireString(d, QStringLiteral("book"), dPath("book"));
        requireInteger(d, QStringLiteral("chapter"), dPath("chapter"));
        requireInteger(d, QStringLiteral("verse_start"), dPath("verse_start"));
        // verse_end may be left out, but once the key is there a null is refused, because
        // requireInteger treats null as missing.
        if (d.contains(QStringLiteral("verse_end")))
            requireInteger(d, QStringLiteral("verse_end"), dPath("verse_end"));
        requireNumber(d, QStringLiteral("confidence"), dPath("confidence"));
        if (!requireMember(d, QStringLiteral("verified"), dPath("verified")).isBool())
            throwInvalidField(dPath("verified"), QStringLiteral("must be true or false"));
    }
    return chunk;
}

// Checks the shape of a timing entry and returns nothing; the route keeps the original object.
// What is inside matches is not looked at, and the three times need only be whole numbers, in no
// particular order.
void checkMetric(const QJsonValue& value, const QString& at)
{
    const QJsonObject json = requireObject(value, at);
    const auto path
        = [&at](const char* member) { return at + QLatin1Char('.') + QLatin1String(member); };
    requireString(json, QStringLiteral("text_window"), path("text_window"));
    requireArray(json, QStringLiteral("matches"), path("matches"));
    for (const char* member :
        {"transcript_seen_at_ms", "detect_requested_at_ms", "detect_responded_at_ms"}) {
        requireInteger(json, QString::fromLatin1(member), path(member));
    }
}

// The URL alphabet has - and _ in place of + and /, and the = padding is left off, so 32 bytes
// become 43 characters instead of 44.
QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A session left open by this device (the program quit or lost its reply) or by a device that
// has signed out is over: close it, so starting again simply resumes. One running on another
// device refuses the start unless the caller takes over, which ends it.
void endEarlierSessions(
    Sessions& sessions, const ApiRequest& request, bool takeover, SqlTransaction& transaction)
{
    std::vector<Session> others;
    // openSessions returns a finished vector, so no query is still reading the table while close
    // updates it.
    for (const Session& open : sessions.openSessions(request.userId)) {
        // Either case is charged up to now, like any other close, and needs no takeover flag.
        if (open.tokenId == request.tokenId || !sessions.tokenIsLive(open.tokenId))
            sessions.close(open, QStringLiteral("stale"));
        else
            others.push_back(open);
    }
    if (!others.empty() && !takeover) {
        const Session& running = others.front();
        // Committed before the throw, so that the stale sessions closed above stay closed and
        // charged although this start is refused.
        transaction.commit();
        throw ApiError(HttpStatus::Conflict,
            QStringLiteral("A transcription session is already running on another "
                           "device."),
            {{QStringLiteral("conflicting_session"),
                QJsonObject {
                    {QStringLiteral("id"), running.id},
                    {QStringLiteral("device_label"), running.deviceLabel},
                    {QStringLiteral("started_at"), storedTime(running.startedAt)},
                }}});
    }
    // Sessions are left here only when the caller takes over.
    for (const Session& running : others)
        sessions.close(running, QStringLiteral("kicked"));
}

using SharedSessions = std::shared_ptr<Sessions>;
using SharedMetrics = std::shared_ptr<std::deque<std::pair<QString, QJsonObject>>>;

// Runs the checks that need no database first, then closes earlier sessions, tests the quota and
// inserts the new row in one transaction, so that the row goes in against the state that was
// checked. Without a speech server (stt is null) the availability test is skipped.
void registerStartRoute(ApiRouter& router, const SharedSessions& sessions, LocalSttServer* stt)
{
    router.add(HttpMethod::Post, QStringLiteral("/api/v1/sessions"), RouteAuth::Bearer,
        [sessions, stt](const ApiRequest& request) {
            // A session nobody can transcribe would only count the month's hours.
            if (stt) {
                const QString unavailable = stt->unavailableReason();
                if (!unavailable.isEmpty())
                    throw ApiError(HttpStatus::ServiceUnavailable, unavailable);
            }
            const QJsonObject& body = request.json;
            const QString label = requireString(
                body, QStringLiteral("device_label"), QStringLiteral("device_label"));
            // Counted in UTF-16 units: 200 pass, 201 do not.
            if (label.size() > 200)
                throwInvalidField(QStringLiteral("device_label"), QStringLiteral("is too long"));
            // Absent and null both mean no takeover. Any other type is refused, so the string
            // "true" gets an error instead of quietly counting as false.
            const QJsonValue force = body.value(QStringLiteral("force_takeover"));
            if (!force.isUndefined() && !force.isNull() && !force.isBool())
                throwInvalidField(
                    QStringLiteral("force_takeover"), QStringLiteral("must be true or false"));
            const bool takeover = force.toBool(false);

            SqlTransaction transaction(sessions->db());
            // Has to come before the usage is read, since each close adds seconds. With a limit of
            // 36000, 35900 used and a stale session of 200 seconds, the count becomes 36100 and
            // the start is refused.
            endEarlierSessions(*sessions, request, takeover, transaction);

            sessions->rollPeriod(request.userId);
            const QJsonObject usage = sessions->usage(request.userId);
            // Reaching the limit exactly is enough to refuse, and a limit of 0 refuses every
            // start.
            if (usage.value(QStringLiteral("monthly_seconds_used")).toInteger()
                >= usage.value(QStringLiteral("monthly_seconds_limit")).toInteger()) {
                // As with a conflict, the closings and the rolled period are kept although no
                // session starts. This includes sessions ended by a takeover.
                transaction.commit();
                throw ApiError(HttpStatus::TooManyRequests,
                    QStringLiteral("Monthly transcription limit reached."),
                    {{QStringLiteral("usage"), usage}});
            }

            Session session {
                .id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                .userId = request.userId,
                .tokenId = request.tokenId,
                .deviceLabel = label,
                .startedAt = sessions->store().now().toUTC(),
                .endedAt = std::nullopt,
                .endReason = std::nullopt,
                .durationSeconds = 0,
            };
            // The columns left out take their defaults, NULL for the end and its reason and 0 for
            // the duration, and the NULL end is what marks the row as open.
            sessions->db().execute(
                QStringLiteral("INSERT INTO transcription_sessions (id, user_id, token_id, "
                               "device_label, started_at) VALUES (?, ?, ?, ?, ?)"),
                session.id, session.userId, session.tokenId, session.deviceLabel,
                storedTime(session.startedAt));
            transaction.commit();
            // Goes through the stored text form once, so the reply carries the same time that a
            // later read of the row gives.
            session.startedAt = parsedTime(storedTime(session.startedAt));
            return ApiResponse::json(
                QJsonObject {
                    {QStringLiteral("session"), sessionJson(session)},
                    {QStringLiteral("usage"), usage},
                },
                HttpStatus::Created);
        });
}

void registerEndRoute(ApiRouter& router, const SharedSessions& sessions)
{
    router.add(HttpMethod::Post, QStringLiteral("/api/v1/sessions/{id}/end"), RouteAuth::Bearer,
        [sessions](const ApiRequest& request) {
            const QString reason
                = requireString(request.json, QStringLiteral("reason"), QStringLiteral("reason"));
            if (!kEndReasons.contains(reason))
                throwInvalidField(QStringLiteral("reason"),
                    QStringLiteral("must be one of %1")
                        .arg(kEndReasons.join(QStringLiteral(", "))));
            SqlTransaction transaction(sessions->db());
            // Read inside the transaction, so the test for an end below and the close that depends
            // on it work on the same state.
            const Session session = sessions->owned(request);
            // An ended session answers as a success: the end may be a retry whose first reply
            // was lost, or the session was closed when another device took over.
            if (!session.endedAt)
                sessions->close(session, reason);
            // close has already rolled the period, but a session that had ended before skips
            // close, and its usage would otherwise show last month's count. After a close this
            // changes nothing.
            sessions->rollPeriod(request.userId);
            const QJsonObject usage = sessions->usage(request.userId);
            // Read again because the copy above was taken before the close and lacks the end, the
            // reason and the duration.
            const auto ended = sessions->find(session.id);
            transaction.commit();
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("session"), sessionJson(ended.value_or(session))},
                {QStringLiteral("usage"), usage},
            });
        });
}

// What a running session uploads: its transcript chunks (kept) and detection timings (held in
// memory only).
void registerBatchRoutes(
    ApiRouter& router, const SharedSessions& sessions, const SharedMetrics& metrics)
{
    router.add(HttpMethod::Post, QStringLiteral("/api/v1/sessions/{id}/transcript-batch"),
        RouteAuth::Bearer, [sessions](const ApiRequest& request) {
            const QJsonArray items
                = requireArray(request.json, QStringLiteral("chunks"), QStringLiteral("chunks"));
            // Tested before any element is read, so an oversized batch costs no validation: 5000
            // chunks pass, 5001 get a 413.
            if (items.size() > kMaxChunksPerBatch)
                throw ApiError(HttpStatus::PayloadTooLarge,
                    QStringLiteral("A batch holds at most %1 chunks.").arg(kMaxChunksPerBatch));
            std::vector<Chunk> chunks;
            chunks.reserve(items.size());
            // Every chunk is read before the transaction opens, so a single malformed one refuses
            // the whole batch and nothing is stored.
            for (qsizetype i = 0; i < items.size(); ++i)
                chunks.push_back(readChunk(items.at(i), QStringLiteral("chunks.%1").arg(i)));
            const Session session = sessions->owned(request);
            SqlTransaction transaction(sessions->db());
            // A chunk whose client_idx is already stored for this session is skipped and the first
            // copy stays. A client that lost the reply can therefore send the same batch again.
            auto insert = sessions->db().prepare(QStringLiteral(
                "INSERT OR IGNORE INTO transcript_chunks (session_id, client_idx, content, "
                "start_time, end_time, sequence_order, detections) VALUES (?, ?, ?, ?, ?, ?, ?)"));
            int stored = 0;
            for (const Chunk& chunk : chunks) {
                // One prepared statement serves all rows; it has to be reset before new values can
                // be bound.
                insert.reset();
                insert.bindAll(session.id, chunk.clientIdx, chunk.content, chunk.startTime,
                    chunk.endTime, chunk.sequenceOrder,
                    QString::fromUtf8(
                        QJsonDocument(chunk.detections).toJson(QJsonDocument::Compact)));
                insert.run();
                // Counts 1 for a row that went in and 0 for one that was ignored. Sending 10
                // chunks of which 4 are already there gives received 10 and stored 6.
                stored += sessions->db().changes();
            }
            transaction.commit();
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("received"), qint64(chunks.size())},
                {QStringLiteral("stored"), stored},
            });
        });

    router.add(HttpMethod::Post, QStringLiteral("/api/v1/sessions/{id}/detect-metrics-batch"),
        RouteAuth::Bearer, [sessions, metrics](const ApiRequest& request) {
            const QJsonArray items
                = requireArray(request.json, QStringLiteral("metrics"), QStringLiteral("metrics"));
            if (items.size() > kMaxMetricsPerBatch)
                throw ApiError(HttpStatus::PayloadTooLarge,
                    QStringLiteral("A batch holds at most %1 entries.").arg(kMaxMetricsPerBatch));
            // Checked in a pass of its own, so a bad entry late in the batch leaves none of the
            // earlier ones in memory.
            for (qsizetype i = 0; i < items.size(); ++i)
                checkMetric(items.at(i), QStringLiteral("metrics.%1").arg(i));
            const Session session = sessions->owned(request);
            // All sessions share this one queue. Once 20000 entries are held, each new one pushes
            // out the oldest, whichever session that came from.
            for (const QJsonValue& item : items) {
                metrics->emplace_back(session.id, item.toObject());
                if (metrics->size() > kMaxMetricsKept)
                    metrics->pop_front();
            }
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("received"), qint64(items.size())}});
        });
}

void registerSttKeyRoute(ApiRouter& router, const SharedSessions& sessions, LocalSttServer* stt)
{
    // A short-lived key for the speech service, shaped like the JWT a hosted one would mint
    // (base64url parts and dots only: it travels as a WebSocket subprotocol), and the name of
    // the recogniser that will hear the stream.
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/config/stt-key"), RouteAuth::Bearer,
        [sessions, stt](const ApiRequest& request) {
            const QDateTime now = sessions->store().now().toUTC();
            const QDateTime expires = now.addSecs(kSttKeyLifetimeSecs);
            // Left uninitialised because the next call fills all of it: 32 bytes are eight 32-bit
            // words from the system's random source.
            QByteArray secret(32, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(
                reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
            const QByteArray header = R"({"alg":"HS256","typ":"JWT"})";
            // The id is the first 12 random bytes, which make 16 characters. Both times are whole
            // seconds since the epoch, 600 apart.
            const QByteArray payload
                = QJsonDocument(QJsonObject {
                                    {QStringLiteral("iat"), now.toSecsSinceEpoch()},
                                    {QStringLiteral("exp"), expires.toSecsSinceEpoch()},
                                    {QStringLiteral("jti"), base64Url(secret.left(12))},
                                })
                      .toJson(QJsonDocument::Compact);
            // The third part is the random bytes themselves, not a signature computed over the
            // first two, so the key is recognised by what storeSttKey records below.
            const QString key = base64Url(header) + QLatin1Char('.') + base64Url(payload)
                + QLatin1Char('.') + base64Url(secret);
            // Recorded before the reply goes out, so the key is known to the store by the time the
            // client can present it.
            storeSttKey(sessions->store(), key, request.userId, expires);
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("key"), key},
                {QStringLiteral("model"), stt ? stt->engineName() : QStringLiteral("none")},
                {QStringLiteral("expires_at"), storedTime(expires)},
            });
        });
}

} // namespace

// The handlers hold sessions and metrics by shared pointer, so both live as long as the routes do,
// and the kept timings go with them. context.store is dereferenced here and has to be set before
// this call, while context.stt may be null.
void registerSessionRoutes(ApiRouter& router, ServiceContext& context)
{
    const auto sessions = std::make_shared<Sessions>(*context.store);
    const auto metrics = std::make_shared<std::deque<std::pair<QString, QJsonObject>>>();
    registerStartRoute(router, sessions, context.stt);
    registerEndRoute(router, sessions);
    registerBatchRoutes(router, sessions, metrics);
    registerSttKeyRoute(router, sessions, context.stt);
}

} // namespace service
