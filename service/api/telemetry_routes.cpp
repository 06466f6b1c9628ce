// Error reports and telemetry records from the program, kept for the maintainers and the
// administrators' dashboard. Both are accepted with or without a signed-in user: the program
// also reports what goes wrong before anyone has signed in. Since anyone on the machine can post
// them, posts without a user are rate-limited per client and only the newest rows are kept; what
// they store is held within a share of bytes per source and in all, the oldest going first.

#include "service/admin/event_log.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/rate_limiter.h"
#include "service/api/service_context.h"
#include "service/http/client_source.h"
#include "service/store/service_store.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <algorithm>
#include <cmath>

namespace service {

namespace {

constexpr qint64 maxErrorReportBytes = 256 * 1024;
constexpr qint64 maxEventBatchBytes = 2 * 1024 * 1024;
constexpr qsizetype maxEventsPerBatch = 100;
// Compact JSON; what the program records is a few short members.
constexpr qsizetype maxMetadataBytes = 16 * 1024;

// Collects what is wrong with a body, field by field, and answers 422 with all of it.
class Validation {
public:
    void fail(const QString& field, const QString& problem)
    {
        m_errors[field].append(QStringLiteral("The %1 field %2.").arg(field, problem));
    }

    // A required text of at most maxLength characters; allowEmpty lets "" through.
    std::optional<QString> text(const QJsonObject& object, const QString& key, const QString& field,
        qsizetype maxLength, bool allowEmpty = false)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(field, QStringLiteral("is required"));
            return std::nullopt;
        }
        return checkedText(value, field, maxLength, allowEmpty);
    }

    // An optional text: absent and null both mean none.
    std::optional<QString> optionalText(
        const QJsonObject& object, const QString& key, const QString& field, qsizetype maxLength)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return checkedText(value, field, maxLength, true);
    }

    // A required UTC or offset time in ISO 8601, kept as sent.
    std::optional<QString> time(const QJsonObject& object, const QString& key, const QString& field)
    {
        const std::optional<QString> value = text(object, key, field, 64);
        if (!value)
            return std::nullopt;
        if (!QDateTime::fromString(*value, Qt::ISODateWithMs).isValid()) {
            fail(field, QStringLiteral("must be an ISO 8601 time"));
            return std::nullopt;
        }
        return value;
    }

    std::optional<qint64> optionalCount(
        const QJsonObject& object, const QString& key, const QString& field)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const double number = value.toDouble(-1);
        // Whole, non-negative and within what a 64-bit integer and a double both hold exactly.
        if (!value.isDouble() || !std::isfinite(number) || number < 0 || number > 9007199254740991.0
            || std::floor(number) != number) {
            fail(field, QStringLiteral("must be a whole number of at least 0"));
            return std::nullopt;
        }
        return qint64(number);
    }

    bool ok() const { return m_errors.isEmpty(); }

    ApiResponse response() const
    {
        QJsonObject errors;
        QString first;
        int count = 0;
        for (auto it = m_errors.cbegin(); it != m_errors.cend(); ++it) {
            errors.insert(it.key(), QJsonArray::fromStringList(it.value()));
            if (first.isEmpty())
                first = it.value().first();
            count += int(it.value().size());
        }
        if (count > 1)
            first += QStringLiteral(" (and %1 more error%2)")
                         .arg(count - 1)
                         .arg(count > 2 ? "s" : "");
        return ApiResponse::message(
            HttpStatus::UnprocessableEntity, first, {{QStringLiteral("errors"), errors}});
    }

private:
    std::optional<QString> checkedText(
        const QJsonValue& value, const QString& field, qsizetype maxLength, bool allowEmpty)
    {
        if (!value.isString()) {
            fail(field, QStringLiteral("must be a string"));
            return std::nullopt;
        }
        const QString text = value.toString();
        if (!allowEmpty && text.trimmed().isEmpty()) {
            fail(field, QStringLiteral("is required"));
            return std::nullopt;
        }
        if (text.size() > maxLength) {
            fail(field, QStringLiteral("must not be longer than %1 characters").arg(maxLength));
            return std::nullopt;
        }
        return text;
    }

    QMap<QString, QStringList> m_errors;
};

// These routes read their bodies themselves, so that a body that is not a JSON object is a
// validation failure (422) like any other malformed body.
std::optional<QJsonObject> jsonObjectBody(const ApiRequest& request, Validation& validation)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        validation.fail(QStringLiteral("body"), QStringLiteral("must be a JSON object"));
        return std::nullopt;
    }
    return document.object();
}

std::optional<qint64> ownerOf(const ApiRequest& request)
{
    return request.isAuthenticated() ? std::optional<qint64>(request.userId) : std::nullopt;
}

QString storedNow(const ServiceStore& store)
{
    return store.now().toUTC().toString(Qt::ISODateWithMs);
}

struct ClientEvent {
    QString clientCreatedAt;
    QString category;
    QString name;
    std::optional<QString> sessionId;
    std::optional<qint64> durationMs;
    std::optional<QString> status;
    QByteArray metadata;
};

std::optional<ClientEvent> readEvent(const QJsonValue& value, qsizetype index, Validation& v)
{
    const QString prefix = QStringLiteral("events.%1.").arg(index);
    if (!value.isObject()) {
        v.fail(QStringLiteral("events.%1").arg(index), QStringLiteral("must be an object"));
        return std::nullopt;
    }
    const QJsonObject event = value.toObject();
    const auto createdAt
        = v.time(event, QStringLiteral("client_created_at"), prefix + "client_created_at");
    const auto category = v.text(event, QStringLiteral("category"), prefix + "category", 64);
    const auto name = v.text(event, QStringLiteral("name"), prefix + "name", 128);
    const auto sessionId
        = v.optionalText(event, QStringLiteral("session_id"), prefix + "session_id", 128);
    const auto durationMs
        = v.optionalCount(event, QStringLiteral("duration_ms"), prefix + "duration_ms");
    const auto status = v.optionalText(event, QStringLiteral("status"), prefix + "status", 32);
    const QJsonValue metadata = event.value(QStringLiteral("metadata"));
    if (!metadata.isUndefined() && !metadata.isNull() && !metadata.isObject())
        v.fail(prefix + "metadata", QStringLiteral("must be an object"));
    QByteArray metadataJson = QJsonDocument(metadata.toObject()).toJson(QJsonDocument::Compact);
    if (metadataJson.size() > maxMetadataBytes) {
        v.fail(prefix + "metadata",
            QStringLiteral("must not be larger than %1 bytes").arg(maxMetadataBytes));
    }
    if (!createdAt || !category || !name || metadataJson.size() > maxMetadataBytes)
        return std::nullopt;
    return ClientEvent {
        .clientCreatedAt = *createdAt,
        .category = *category,
        .name = *name,
        .sessionId = sessionId,
        .durationMs = durationMs,
        .status = status,
        .metadata = std::move(metadataJson),
    };
}

void createTables(SqlConnection& db)
{
    db.executeScript(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS client_errors (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
            error_code TEXT NOT NULL,
            message TEXT NOT NULL,
            platform TEXT NOT NULL,
            app_version TEXT NOT NULL,
            client_ts TEXT NOT NULL,
            context TEXT,
            received_at TEXT NOT NULL
        );
    )"));
    const QString table = QStringLiteral("client_errors");
    db.addColumnIfMissing(table, QStringLiteral("source"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(table, QStringLiteral("stored_bytes"), QStringLiteral("INTEGER"));
    EventLog::createTable(db);
}

// About what a report takes in the file.
qint64 storedBytesOf(const QStringList& texts)
{
    qint64 bytes = 128;
    for (const QString& text : texts)
        bytes += text.toUtf8().size();
    return bytes;
}

// Deletes the oldest reports of callers without an account past what `source` may keep, then
// past what all of them may. The table holds a thousand reports at most, so it is summed as it
// stands.
void holdReportShares(SqlConnection& db, const QString& source, const TelemetryLimits& limits)
{
    db.execute(QStringLiteral("DELETE FROM client_errors WHERE id IN (SELECT id FROM ("
                              "SELECT id, SUM(stored_bytes) OVER (ORDER BY id DESC) AS newer "
                              "FROM client_errors WHERE source = ?) WHERE newer > ?)"),
        source, limits.sharedErrorReportBytesPerSource);
    db.execute(QStringLiteral("DELETE FROM client_errors WHERE id IN (SELECT id FROM ("
                              "SELECT id, SUM(stored_bytes) OVER (ORDER BY id DESC) AS newer "
                              "FROM client_errors WHERE source IS NOT NULL) WHERE newer > ?)"),
        limits.sharedErrorReportBytesInAll);
}

// Drops all but the newest `keep` rows. Rows are only ever added with growing ids, so the
// newest are those within `keep` of the largest id.
void keepNewest(SqlConnection& db, const QString& table, int keep)
{
    db.execute(QStringLiteral("DELETE FROM %1 WHERE id <= (SELECT MAX(id) FROM %1) - ?").arg(table),
        qint64(keep));
}

// 429 when a post without a signed-in user is over its source's limit.
std::optional<ApiResponse> refusedByRate(
    RateLimiter& limiter, const QString& source, const ApiRequest& request)
{
    if (request.isAuthenticated())
        return std::nullopt;
    if (limiter.allow(source))
        return std::nullopt;
    ApiResponse response = ApiResponse::message(
        HttpStatus::TooManyRequests, QStringLiteral("Too many requests. Try again later."));
    response.headers.append(
        {QByteArrayLiteral("Retry-After"), QByteArray::number(limiter.retryAfterSeconds(source))});
    return response;
}

} // namespace

void registerTelemetryRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    createTables(store->database());
    // Tighter than the service-wide limit, never looser: a service started with a small limit
    // keeps it everywhere.
    const qint64 reportLimit = std::min(maxErrorReportBytes, router.maxBodyBytes());
    const qint64 batchLimit = std::min(maxEventBatchBytes, router.maxBodyBytes());
    const TelemetryLimits limits = context.telemetry;
    // Every loopback address is one source (any program here could pick a fresh one per post).
    const auto sourceOf = context.sourceOf ? context.sourceOf : std::function(clientSourceOf);
    // Events and reports share one count per client.
    const auto limiter = std::make_shared<RateLimiter>(
        limits.anonymousPostsPerMinute, std::chrono::minutes(1), *context.clock);

    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/client-errors"), RouteAuth::Public,
        [store, limiter, limits, sourceOf](const ApiRequest& request) {
            const QString source = sourceOf(request.peerAddress);
            if (auto refused = refusedByRate(*limiter, source, request))
                return *refused;
            Validation v;
            const std::optional<QJsonObject> body = jsonObjectBody(request, v);
            if (!body)
                return v.response();
            const auto code
                = v.text(*body, QStringLiteral("error_code"), QStringLiteral("error_code"), 64);
            const auto message
                = v.text(*body, QStringLiteral("message"), QStringLiteral("message"), 100000, true);
            const auto platform
                = v.text(*body, QStringLiteral("platform"), QStringLiteral("platform"), 32);
            const auto version
                = v.text(*body, QStringLiteral("app_version"), QStringLiteral("app_version"), 64);
            const auto clientTs
                = v.time(*body, QStringLiteral("client_ts"), QStringLiteral("client_ts"));
            const auto reportContext = v.optionalText(
                *body, QStringLiteral("context"), QStringLiteral("context"), 10000);
            if (!v.ok())
                return v.response();

            const std::optional<qint64> owner = ownerOf(request);
            const std::optional<QString> sharedSource
                = owner ? std::nullopt : std::optional(source);
            const QString receivedAt = storedNow(*store);
            const qint64 bytes = storedBytesOf({*code, *message, *platform, *version, *clientTs,
                reportContext.value_or(QString()), receivedAt, source});
            SqlConnection& db = store->database();
            SqlTransaction transaction(db);
            db.execute(
                QStringLiteral("INSERT INTO client_errors (user_id, error_code, message, platform, "
                               "app_version, client_ts, context, received_at, source, "
                               "stored_bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                owner, *code, *message, *platform, *version, *clientTs, reportContext, receivedAt,
                sharedSource, bytes);
            const qint64 id = db.lastInsertRowId();
            keepNewest(db, QStringLiteral("client_errors"), limits.storedErrorReports);
            if (sharedSource)
                holdReportShares(db, *sharedSource, limits);
            transaction.commit();
            return ApiResponse::json(QJsonObject {{QStringLiteral("id"), id}}, HttpStatus::Created);
        },
        RouteOptions {.body = RouteBody::Raw, .maxBodyBytes = reportLimit});

    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/client-events"), RouteAuth::Public,
        [limiter, sourceOf, eventLog = context.events](const ApiRequest& request) {
            const QString source = sourceOf(request.peerAddress);
            if (auto refused = refusedByRate(*limiter, source, request))
                return *refused;
            Validation v;
            const std::optional<QJsonObject> body = jsonObjectBody(request, v);
            if (!body)
                return v.response();
            const QJsonValue eventsValue = body->value(QStringLiteral("events"));
            if (!eventsValue.isArray() || eventsValue.toArray().isEmpty()) {
                v.fail(QStringLiteral("events"),
                    QStringLiteral("must be a list of at least one event"));
                return v.response();
            }
            const QJsonArray events = eventsValue.toArray();
            if (events.size() > maxEventsPerBatch) {
                v.fail(QStringLiteral("events"),
                    QStringLiteral("must not have more than %1 items").arg(maxEventsPerBatch));
                return v.response();
            }
            std::vector<ClientEvent> accepted;
            for (qsizetype i = 0; i < events.size(); ++i) {
                if (auto event = readEvent(events.at(i), i, v))
                    accepted.push_back(std::move(*event));
            }
            if (!v.ok())
                return v.response();

            // A batch is kept whole or not at all, and joins the event log.
            const std::optional<qint64> owner = ownerOf(request);
            const QByteArray userAgent = request.header("user-agent");
            std::vector<LogEntry> entries;
            entries.reserve(accepted.size());
            for (ClientEvent& event : accepted) {
                LogEntry entry;
                entry.category = event.category;
                entry.name = event.name;
                entry.userId = owner;
                entry.sessionId = event.sessionId;
                entry.durationMs = event.durationMs;
                entry.status = event.status;
                if (!userAgent.isEmpty())
                    entry.userAgent = QString::fromUtf8(userAgent.left(512));
                entry.metadata = QJsonDocument::fromJson(event.metadata).object();
                entry.clientCreatedAt = event.clientCreatedAt;
                // Without an account the records take the source's share of the log.
                if (!owner)
                    entry.source = source;
                entries.push_back(std::move(entry));
            }
            eventLog->append(entries);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("stored"), qint64(accepted.size())}},
                HttpStatus::Created);
        },
        // The upload itself is not an event of the log: its records are.
        RouteOptions {.body = RouteBody::Raw, .maxBodyBytes = batchLimit, .logged = false});
}

} // namespace service
