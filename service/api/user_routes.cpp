#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/api/user_profile.h"
#include "service/store/service_store.h"

namespace service {

namespace {
// The preferences document is a few kilobytes; anything near this is not one.
constexpr qint64 kMaxDocumentBytes = 1024 * 1024;
} // namespace

void registerUserRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    ensureUserProfileColumns(store->database());

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/user"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            // The program asks for this on every start and poll: shaped once per change of
            // the user's row.
            if (auto body = store->userMemo(request.userId)) {
                ApiResponse response;
                response.body = std::move(*body);
                return response;
            }
            const auto user = userJson(*store, request.userId);
            // Tokens go with their account; this only guards a data file edited by hand.
            if (!user)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            ApiResponse response = ApiResponse::json(QJsonObject {{QStringLiteral("user"), *user}});
            store->setUserMemo(request.userId, response.body);
            return response;
        });

    // The whole user-preferences document, replaced as one; the reply carries the user with it.
    router.add(HttpMethod::Put, QStringLiteral("/api/v1/user/display-settings"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            // Checked here rather than as the route's limit, which would raise the limit of
            // every connection when the service's own is lower.
            if (request.body.size() > kMaxDocumentBytes)
                throw ApiError(
                    HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."));
            if (!storeDisplaySettings(*store, request.userId, request.json))
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            const auto user = userJson(*store, request.userId);
            if (!user)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            return ApiResponse::json(QJsonObject {{QStringLiteral("user"), *user}});
        });
}

} // namespace service
