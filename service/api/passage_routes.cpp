#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/passage_lookup.h"

#include <QJsonArray>

namespace service {
namespace {

constexpr qsizetype kMaxQueryLength = 500;

QString queryOf(const ApiRequest& request)
{
    const QJsonValue q = request.json.value(QStringLiteral("q"));
    if (!q.isString())
        throw ApiError(HttpStatus::UnprocessableEntity, QStringLiteral("The q field is required."),
            QJsonObject {{QStringLiteral("errors"),
                QJsonObject {{QStringLiteral("q"),
                    QJsonArray {QStringLiteral("The q field is required.")}}}}});
    const QString query = q.toString().trimmed();
    if (query.size() > kMaxQueryLength)
        throw ApiError(HttpStatus::UnprocessableEntity,
            QStringLiteral("The q field must not be greater than %1 characters.")
                .arg(kMaxQueryLength));
    return query;
}

BibleIndex& bibleIndex(const SwordLibrary& library)
{
    BibleIndex* index = BibleIndex::forLibrary(library);
    if (!index || index->isEmpty())
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The King James text is not installed on this service."));
    return *index;
}

ApiResponse matchesReply(QJsonArray matches)
{
    return ApiResponse::json(QJsonObject {{QStringLiteral("matches"), matches}});
}

} // namespace

void registerPassageRoutes(ApiRouter& router, ServiceContext& context)
{
    const SwordLibrary* sword = context.sword;

    router.add(HttpMethod::Post, QStringLiteral("/api/v1/passage/lookup-fts"), RouteAuth::Bearer,
        [sword](const ApiRequest& request) {
            const QString query = queryOf(request);
            if (query.isEmpty())
                return matchesReply({});
            return matchesReply(lookupFtsMatches(bibleIndex(*sword), query));
        });

    router.add(HttpMethod::Post, QStringLiteral("/api/v1/passage/lookup"), RouteAuth::Bearer,
        [sword](const ApiRequest& request) {
            const QString query = queryOf(request);
            if (query.isEmpty())
                return matchesReply({});
            return matchesReply(lookupMatches(bibleIndex(*sword), query));
        });
}

} // namespace service
