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

// The address the client reached the service by, so that a phone's page connects back the same
// way; only ever an address the realtime endpoint listens on. A host header naming one is
// answered with it; a name (the computer's name on the network, or anything a client made up)
// is answered with the address the request came in on, and loopback is the last resort.
QString realtimeHostFor(const ApiRequest& request, const RealtimeServer& realtime)
{
    const QString fallback = QStringLiteral("127.0.0.1");
    const QList<QHostAddress> listening = realtime.listeningAddresses();
    const auto served = [&listening](const QHostAddress& address) {
        for (const QHostAddress& listened : listening) {
            if (listened == address || listened == QHostAddress::Any
                || (listened == QHostAddress::AnyIPv4
                    && address.protocol() == QAbstractSocket::IPv4Protocol))
                return true;
        }
        return false;
    };
    const auto hostText = [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv6Protocol
            ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
            : address.toString();
    };
    const QString hostHeader = QString::fromLatin1(request.header("host")).trimmed().toLower();
    static const QRegularExpression literalPattern(
        QStringLiteral("^(?:\\[([0-9a-f:.]{2,45})\\]|([0-9.]{7,15}))(?::\\d{1,5})?$"));
    if (const QRegularExpressionMatch match = literalPattern.match(hostHeader); match.hasMatch()) {
        const QHostAddress literal(
            match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
        if (!literal.isNull() && served(literal))
            return hostText(literal);
    }
    QHostAddress local(request.localAddress);
    bool mapped = false;
    if (const quint32 ipv4 = local.toIPv4Address(&mapped); mapped)
        local = QHostAddress(ipv4);
    if (!local.isNull() && served(local))
        return hostText(local);
    return fallback;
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
