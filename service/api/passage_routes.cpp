/*
 * Answers two bearer-authenticated POST routes that search the King James index, one by full text
 * and one by passage. Both handlers pass the loader, the request and the kind of lookup to one
 * coroutine, which checks the query, waits for the index and wraps the matches as JSON. A bad
 * query leaves as a 422 error, and a missing or empty index as a 503.
 */
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/bible_index_loader.h"
#include "service/passage/passage_lookup.h"

#include <QJsonArray>

namespace service {
namespace {

constexpr qsizetype kMaxQueryLength = 500;

QString queryOf(const ApiRequest& request)
{
    // An absent key gives an undefined value, which fails the string test just as null or a number
    // does.
    const QJsonValue q = request.json.value(QStringLiteral("q"));
    if (!q.isString())
        throw ApiError(HttpStatus::UnprocessableEntity, QStringLiteral("The q field is required."),
            QJsonObject {{QStringLiteral("errors"),
                QJsonObject {{QStringLiteral("q"),
                    QJsonArray {QStringLiteral("The q field is required.")}}}}});
    // Trimmed before it is measured, so blanks around the text do not count: exactly 500 UTF-16
    // units pass, 501 do not.
    const QString query = q.toString().trimmed();
    if (query.size() > kMaxQueryLength)
        throw ApiError(HttpStatus::UnprocessableEntity,
            QStringLiteral("The q field must not be greater than %1 characters.")
                .arg(kMaxQueryLength));
    return query;
}

ApiResponse matchesReply(QJsonArray matches)
{
    return ApiResponse::json(QJsonObject {{QStringLiteral("matches"), matches}});
}

enum class Lookup { fullText, passage };

// Waits for the index without holding up the service; everything by value across the wait.
QCoro::Task<ApiResponse> lookupReply(
    QPointer<BibleIndexLoader> loader, ApiRequest request, Lookup lookup)
{
    const QString query = queryOf(request);
    // A blank query gets an empty list before the wait, so it succeeds even when no index is
    // installed.
    if (query.isEmpty())
        co_return matchesReply({});
    auto waiting = BibleIndexLoader::waitForIndex(loader);
    BibleIndex* index = co_await std::move(waiting);
    if (!index || index->isEmpty())
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The King James text is not installed on this service."));
    co_return matchesReply(lookup == Lookup::fullText ? lookupFtsMatches(*index, query)
                                                      : lookupMatches(*index, query));
}

} // namespace

void registerPassageRoutes(ApiRouter& router, ServiceContext& context)
{
    const QPointer<BibleIndexLoader> loader = context.bibleIndex;

    router.addAsync(HttpMethod::Post, QStringLiteral("/api/v1/passage/lookup-fts"),
        RouteAuth::Bearer, [loader](ApiRequest request) {
            return lookupReply(loader, std::move(request), Lookup::fullText);
        });

    router.addAsync(HttpMethod::Post, QStringLiteral("/api/v1/passage/lookup"), RouteAuth::Bearer,
        [loader](ApiRequest request) {
            return lookupReply(loader, std::move(request), Lookup::passage);
        });
}

} // namespace service
