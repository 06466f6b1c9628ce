#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/store/service_store.h"

namespace service {

void registerUserRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/user"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            const auto user = store->findUser(request.userId);
            // Tokens go with their account; this only guards a data file edited by hand.
            if (!user)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            return ApiResponse::json(QJsonObject {{QStringLiteral("user"), userToJson(*user)}});
        });
}

} // namespace service
