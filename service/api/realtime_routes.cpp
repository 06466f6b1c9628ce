// Where the program finds the realtime endpoint, and the signatures that let a connection into
// a private channel. Each user may join only their own session channel; the administration
// feed is for administrators.

#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace service {

namespace {

void requireText(const QJsonObject& body, const QString& key, const QString& field)
{
    const QJsonValue value = body.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        const QString message = QStringLiteral("The %1 field is required.").arg(field);
        throw ApiError(HttpStatus::UnprocessableEntity, message,
            {{QStringLiteral("errors"), QJsonObject {{key, QJsonArray {message}}}}});
    }
}

bool mayJoin(const UserRecord& user, const QString& channel, bool followOnly)
{
    if (channel == QStringLiteral("private-user.%1.session").arg(user.id))
        return true;
    return !followOnly && user.isAdmin && channel == QLatin1String("private-admin.events");
}

// The host the client reached the service by, so that a phone's page connects back to the same
// address; the loopback address when the request names none the realtime endpoint serves.
QString realtimeHostFor(const ApiRequest& request, const RealtimeServer& realtime)
{
    const QString fallback = QStringLiteral("127.0.0.1");
    const QString hostHeader = QString::fromLatin1(request.header("host")).trimmed().toLower();
    static const QRegularExpression hostPattern(QStringLiteral(
        "^(\\[[0-9a-f:.]{2,45}\\]|[a-z0-9](?:[a-z0-9.-]{0,251}[a-z0-9])?)(?::\\d{1,5})?$"));
    const QRegularExpressionMatch match = hostPattern.match(hostHeader);
    if (!match.hasMatch())
        return fallback;
    const QString host = match.captured(1);
    const QList<QHostAddress> listening = realtime.listeningAddresses();
    QHostAddress literal;
    if (literal.setAddress(
            host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host)) {
        for (const QHostAddress& address : listening) {
            if (address == literal || address == QHostAddress::Any
                || (address == QHostAddress::AnyIPv4
                    && literal.protocol() == QAbstractSocket::IPv4Protocol))
                return host;
        }
        return fallback;
    }
    // A name (the computer's name on the network) is taken as the device used it, once the
    // endpoint serves the network at all.
    return listening.size() > 1 ? host : fallback;
}

} // namespace

void registerRealtimeRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    RealtimeServer* realtime = context.realtime;
    if (!realtime)
        return;

    router.add(
        HttpMethod::Get, QStringLiteral("/api/v1/config/realtime"), RouteAuth::Bearer,
        [realtime](const ApiRequest& request) {
            if (!realtime->isListening())
                throw ApiError(HttpStatus::ServiceUnavailable,
                    QStringLiteral("The realtime endpoint is not running."));
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("key"), realtime->appKey()},
                {QStringLiteral("host"), realtimeHostFor(request, *realtime)},
                {QStringLiteral("port"), int(realtime->port())},
                {QStringLiteral("scheme"), QStringLiteral("http")},
            });
        },
        RouteOptions {.followTokens = true});

    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/broadcasting/auth"), RouteAuth::Bearer,
        [store, realtime](const ApiRequest& request) {
            requireText(request.json, QStringLiteral("socket_id"), QStringLiteral("socket id"));
            requireText(
                request.json, QStringLiteral("channel_name"), QStringLiteral("channel name"));
            const QString socketId = request.json.value(u"socket_id").toString();
            const QString channel = request.json.value(u"channel_name").toString();
            static const QRegularExpression socketIdPattern(
                QStringLiteral("^\\d{1,20}\\.\\d{1,20}$"));
            if (!socketIdPattern.match(socketId).hasMatch()) {
                const QString message = QStringLiteral("The socket id field is malformed.");
                throw ApiError(HttpStatus::UnprocessableEntity, message,
                    {{QStringLiteral("errors"),
                        QJsonObject {{QStringLiteral("socket_id"), QJsonArray {message}}}}});
            }
            const std::optional<UserRecord> user = store->findUser(request.userId);
            if (!user)
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
            if (!mayJoin(*user, channel, request.followOnly))
                throw ApiError(
                    HttpStatus::Forbidden, QStringLiteral("This action is unauthorized."));
            // A connection is its first subscriber's: nobody else gets a signature for it, so
            // nobody else's block or demotion can stand for its owner's.
            if (!realtime->claimSocket(
                    socketId, channel, user->id, request.tokenId, request.followOnly))
                throw ApiError(
                    HttpStatus::Forbidden, QStringLiteral("This action is unauthorized."));
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("auth"), realtime->signature(socketId, channel)}});
        },
        // The protocol's stock clients post a form. A page of another site could post one too,
        // but never with the bearer token, and the router refuses its origin.
        RouteOptions {.body = RouteBody::JsonOrForm, .followTokens = true});
}

} // namespace service
