#include "service/admin/event_log.h"
#include "service/admin/event_stats.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/bible_index_loader.h"
#include "service/passage/scripture_detection.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <algorithm>

namespace service {
namespace {

// The program sends its last twenty words; a few hundred characters at most.
constexpr qsizetype kMaxTextLength = 2000;
constexpr qint64 kMaxDetectBodyBytes = 16 * 1024;

QString textOf(const ApiRequest& request)
{
    const QJsonValue value = request.json.value(QStringLiteral("text"));
    if (!value.isString()) {
        const QString message = QStringLiteral("The text field is required.");
        throw ApiError(HttpStatus::UnprocessableEntity, message,
            QJsonObject {{QStringLiteral("errors"),
                QJsonObject {{QStringLiteral("text"), QJsonArray {message}}}}});
    }
    const QString text = value.toString();
    if (text.size() > kMaxTextLength)
        throw ApiError(HttpStatus::PayloadTooLarge,
            QStringLiteral("The text must not be greater than %1 characters.").arg(kMaxTextLength));
    return text;
}

// Each pass is logged as the outbound call a hosted detector would make, so the dashboard's
// latency and overhead panels have their figures; "provider" says it was answered here.
void logPass(EventLog* log, const ApiRequest& request, qint64 durationMs, const QString& status,
    std::optional<qint64> resultCount)
{
    if (!log)
        return;
    LogEntry entry;
    entry.category = QStringLiteral("external_call");
    entry.name = QString::fromLatin1(event_range::kDetectEvent);
    if (request.userId != 0)
        entry.userId = request.userId;
    entry.provider = QStringLiteral("local");
    entry.model = QStringLiteral("local scripture reader");
    entry.durationMs = durationMs;
    entry.status = status;
    if (resultCount)
        entry.metadata.insert(QStringLiteral("result_count"), *resultCount);
    log->append(entry);
}

QCoro::Task<ApiResponse> detectReply(
    QPointer<BibleIndexLoader> loader, EventLog* log, ApiRequest request)
{
    const QString text = textOf(request);
    QElapsedTimer elapsed;
    elapsed.start();
    if (ScriptureDetection::withoutMarkers(text).isEmpty()) {
        QJsonObject empty;
        empty.insert(QStringLiteral("detections"), QJsonArray());
        empty.insert(QStringLiteral("detector"), QStringLiteral("local"));
        logPass(log, request, elapsed.elapsed(), QStringLiteral("success"), 0);
        co_return ApiResponse::json(empty);
    }
    auto waiting = BibleIndexLoader::waitForIndex(loader);
    BibleIndex* index = co_await std::move(waiting);
    // The loader lives as long as the service that owns the log: without it, nobody is left
    // to log to.
    if (!loader)
        log = nullptr;
    if (!index || index->isEmpty()) {
        logPass(log, request, elapsed.elapsed(), QStringLiteral("error"), std::nullopt);
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The King James text is not installed on this service."));
    }
    QJsonObject reply;
    const QJsonArray detections = ScriptureDetection::detect(*index, text);
    logPass(log, request, elapsed.elapsed(), QStringLiteral("success"), detections.size());
    reply.insert(QStringLiteral("detections"), detections);
    // What answered: this service's rules, not a model.
    reply.insert(QStringLiteral("detector"), QStringLiteral("local"));
    co_return ApiResponse::json(reply);
}

} // namespace

// The scripture-detection stand-in (local): the program's spoken-reference rules and quoted
// verse text over the service's King James index; no model is asked.
void registerDetectRoutes(ApiRouter& router, ServiceContext& context)
{
    const QPointer<BibleIndexLoader> loader = context.bibleIndex;
    EventLog* log = context.events;
    router.addAsync(
        HttpMethod::Post, QStringLiteral("/api/v1/detect-gemini"), RouteAuth::Bearer,
        [loader, log](ApiRequest request) { return detectReply(loader, log, std::move(request)); },
        RouteOptions {.maxBodyBytes = std::min(kMaxDetectBodyBytes, router.maxBodyBytes())});
}

} // namespace service
