/*
 * Registers the route by which a signed-in user picks a transcription engine. The handler checks
 * the value for presence, type and membership in the known list, then writes it with one UPDATE
 * and rereads the user for the reply. The columns are ensured at registration, before any request
 * can reach that UPDATE.
 */
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/api/user_profile.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <QStringList>

namespace service {

namespace {

// The engines this service can apply.
const QStringList& knownEngines()
{
    // New user rows default to 'cloud1' in ensureUserProfileColumns; dropping it here would leave
    // them with an engine this route refuses.
    static const QStringList engines {QStringLiteral("cloud1")};
    return engines;
}

[[noreturn]] void invalidEngine(const QString& message)
{
    // The text goes out twice, as the main message and under errors.engine.
    throw ApiError(HttpStatus::UnprocessableEntity, message,
        {{QStringLiteral("errors"),
            QJsonObject {{QStringLiteral("engine"), QJsonArray {message}}}}});
}

} // namespace

void registerTranscriptionEngineRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    ensureUserProfileColumns(store->database());

    // The user's transcription engine; the reply carries the user with the stored engine.
    router.add(HttpMethod::Put, QStringLiteral("/api/v1/user/transcription-engine"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            const QJsonValue engine = request.json.value(u"engine");
            if (engine.isUndefined() || engine.isNull())
                invalidEngine(QStringLiteral("The engine field is required."));
            if (!engine.isString())
                invalidEngine(QStringLiteral("The engine field must be a string."));
            if (!knownEngines().contains(engine.toString()))
                invalidEngine(QStringLiteral("The selected engine is invalid."));
            // SQLite counts a row even when it is set to the value it already has, so 0 means that
            // no user has this id, not that the engine was unchanged.
            if (store->database().execute(
                    QStringLiteral("UPDATE users SET transcription_engine = ? WHERE id = ?"),
                    engine.toString(), request.userId)
                == 0)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            const auto user = userJson(*store, request.userId);
            if (!user)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            return ApiResponse::json(QJsonObject {{QStringLiteral("user"), *user}});
        });
}

} // namespace service
