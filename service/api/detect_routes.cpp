#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/bible_index_loader.h"
#include "service/passage/scripture_detection.h"

#include <QJsonArray>
#include <algorithm>

namespace service {
namespace {

// The program sends its last twenty words; a few hundred characters at most.
constexpr qsizetype kMaxTextLength = 2000;
constexpr qint64 kMaxBodyBytes = 16 * 1024;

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

QCoro::Task<ApiResponse> detectReply(QPointer<BibleIndexLoader> loader, ApiRequest request)
{
    const QString text = textOf(request);
    if (ScriptureDetection::withoutMarkers(text).isEmpty()) {
        QJsonObject empty;
        empty.insert(QStringLiteral("detections"), QJsonArray());
        empty.insert(QStringLiteral("detector"), QStringLiteral("local"));
        co_return ApiResponse::json(empty);
    }
    auto waiting = BibleIndexLoader::waitForIndex(loader);
    BibleIndex* index = co_await std::move(waiting);
    if (!index || index->isEmpty())
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The King James text is not installed on this service."));
    QJsonObject reply;
    reply.insert(QStringLiteral("detections"), ScriptureDetection::detect(*index, text));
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
    router.addAsync(
        HttpMethod::Post, QStringLiteral("/api/v1/detect-gemini"), RouteAuth::Bearer,
        [loader](ApiRequest request) { return detectReply(loader, std::move(request)); },
        RouteOptions {.maxBodyBytes = std::min(kMaxBodyBytes, router.maxBodyBytes())});
}

} // namespace service
