// Devices that follow a user's live picture without signing in: the QR code shown in the program
// (a link with a long secret) or the six-digit code beside it pairs a phone or tablet, which gets a
// token that may only follow (see RouteOptions::followTokens); the user lists and revokes them. And
// whether devices on the church's network can reach the service at all.

#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/follow/device_pairing.h"
#include "service/follow/network_follow.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace service {

namespace {

constexpr int maxDeviceNameLength = 60;
// A pairing post as the follow page makes it is a few dozen bytes.
constexpr qsizetype maxScreenedBodyBytes = 4 * 1024;

QString pairPath()
{
    return QStringLiteral("/api/v1/follow/pair");
}

// What a code or secret posted to the pairing route comes to.
DevicePairing::Redemption redeemEntry(
    DevicePairing& pairing, const QJsonObject& json, const QString& peerAddress)
{
    const QJsonValue code = json.value(u"code");
    const QJsonValue secret = json.value(u"secret");
    return secret.isUndefined()
        ? pairing.redeem(code.isString() ? code.toString() : QString(), peerAddress)
        : pairing.redeemLink(secret.isString() ? secret.toString() : QString());
}

// The answer to an entry that did not pair.
ApiResponse refusalOf(const DevicePairing::Redemption& redemption, const QJsonObject& json)
{
    if (redemption.outcome == DevicePairing::Outcome::tooManyAttempts) {
        ApiResponse response = ApiResponse::message(HttpStatus::TooManyRequests,
            QStringLiteral("Too many codes were tried. Try again later."));
        response.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(redemption.retryAfterSeconds)});
        return response;
    }
    return ApiResponse::message(HttpStatus::UnprocessableEntity,
        json.value(u"secret").isUndefined()
            ? QStringLiteral("That code is not valid. Ask for a new one.")
            : QStringLiteral("That QR code is no longer valid. Ask for a new one."));
}

QString followPagePath()
{
    return QStringLiteral("/web/#/follow/pair");
}

QJsonArray followUrlsOf(const NetworkFollow& network, const QString& linkSecret = {})
{
    // The secret rides in the fragment, which a browser never sends: it reaches no log and no
    // Referer, only the page's script, which posts it and drops it from the address.
    const QString tail = linkSecret.isEmpty() ? QString() : QLatin1Char('/') + linkSecret;
    QJsonArray urls;
    for (const QString& base : network.followBaseUrls())
        urls.append(base + followPagePath() + tail);
    return urls;
}

// What the device calls itself, else what its browser says it is.
QString pairedDeviceName(const ApiRequest& request)
{
    QString name = request.json.value(u"device_name").toString().simplified();
    // Controls, and the marks that reorder text around them: a name must read as it is written
    // wherever it is shown.
    static const QRegularExpression unshown(
        QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}\\x{61c}\\x{200e}\\x{200f}\\x{202a}-\\x{202e}"
                       "\\x{2066}-\\x{2069}]"));
    name.remove(unshown);
    name = name.simplified();
    if (!name.isEmpty())
        return name.left(maxDeviceNameLength);
    const QByteArray agent = request.header("user-agent");
    for (const char* known : {"iPhone", "iPad", "Android", "Windows", "Macintosh", "Linux"}) {
        if (agent.contains(known))
            return QStringLiteral("%1 browser").arg(QLatin1String(known));
    }
    return QStringLiteral("Browser");
}

QJsonObject networkFollowJson(const NetworkFollow& network)
{
    const NetworkFollowSettings settings = network.networkFollowSettings();
    QJsonArray addresses;
    for (const QHostAddress& address : network.networkAddresses())
        addresses.append(address.toString());
    return QJsonObject {
        {QStringLiteral("enabled"), settings.enabled},
        {QStringLiteral("listen_address"), settings.listenAddress},
        {QStringLiteral("addresses"), addresses},
        {QStringLiteral("follow_urls"), followUrlsOf(network)},
    };
}

} // namespace

void registerFollowRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    DevicePairing* pairing = context.pairing;
    NetworkFollow* network = context.networkFollow;
    RealtimeServer* realtime = context.realtime;
    if (!pairing || !network)
        return;

    router.add(HttpMethod::Post, QStringLiteral("/api/v1/follow/pairing-codes"), RouteAuth::Bearer,
        [pairing, network](const ApiRequest& request) {
            const DevicePairing::IssuedCode issued = pairing->issue(request.userId);
            const QJsonArray urls = followUrlsOf(*network);
            const QJsonArray pairUrls = followUrlsOf(*network, issued.linkSecret);
            return ApiResponse::json(
                QJsonObject {
                    {QStringLiteral("code"), issued.code},
                    {QStringLiteral("expires_at"),
                        QDateTime::fromMSecsSinceEpoch(issued.expiresAtWallMs, Qt::UTC)
                            .toString(Qt::ISODateWithMs)},
                    {QStringLiteral("expires_in"), int(DevicePairing::codeLifetimeMs / 1000)},
                    {QStringLiteral("follow_url"), urls.isEmpty() ? QJsonValue() : urls.first()},
                    {QStringLiteral("follow_urls"), urls},
                    {QStringLiteral("pair_url"),
                        pairUrls.isEmpty() ? QJsonValue() : pairUrls.first()},
                    {QStringLiteral("pair_urls"), pairUrls},
                },
                HttpStatus::Created);
        });

    // Whether the user's pairing is still open, and whether its six digits still work: they end
    // early when wrong codes used them up, while the QR code's link works on.
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/follow/pairing-codes"), RouteAuth::Bearer,
        [pairing](const ApiRequest& request) {
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("active"), pairing->hasPairing(request.userId)},
                {QStringLiteral("code_active"), pairing->hasCode(request.userId)},
            });
        });

    // The program's own follow page in a browser window on this computer signs in with this:
    // the program puts the secret after the "#" of the page's address, and the page posts it to
    // the pairing route below as a scanned QR code's. It pairs once and soon ends, and it
    // leaves the user's QR code and six digits as they are. Nothing here touches the network
    // setting: the window is on this computer, which the service always serves.
    router.add(HttpMethod::Post, QStringLiteral("/api/v1/follow/window-links"), RouteAuth::Bearer,
        [pairing](const ApiRequest& request) {
            const DevicePairing::IssuedCode issued = pairing->issueWindowLink(request.userId);
            return ApiResponse::json(
                QJsonObject {
                    {QStringLiteral("secret"), issued.linkSecret},
                    {QStringLiteral("expires_at"),
                        QDateTime::fromMSecsSinceEpoch(issued.expiresAtWallMs, Qt::UTC)
                            .toString(Qt::ISODateWithMs)},
                    {QStringLiteral("expires_in"), int(DevicePairing::windowLinkLifetimeMs / 1000)},
                },
                HttpStatus::Created);
        });

    router.add(HttpMethod::Delete, QStringLiteral("/api/v1/follow/pairing-codes"),
        RouteAuth::Bearer, [pairing](const ApiRequest& request) {
            pairing->withdraw(request.userId);
            return ApiResponse::noContent();
        });

    // Public: the device has nothing but the QR code's secret or the typed code. Its answer is
    // the only place the token is ever shown.
    router.add(
        HttpMethod::Post, pairPath(), RouteAuth::Public,
        [store, pairing, realtime](const ApiRequest& request) {
            const DevicePairing::Redemption redemption = request.redeemedPairing
                ? DevicePairing::Redemption {.outcome = DevicePairing::Outcome::paired,
                    .userId = request.redeemedPairing->userId,
                    .window = request.redeemedPairing->window,
                    .retryAfterSeconds = 0}
                : redeemEntry(*pairing, request.json, request.peerAddress);
            if (redemption.outcome != DevicePairing::Outcome::paired)
                return refusalOf(redemption, request.json);
            const IssuedToken token = store->issueToken(redemption.userId,
                redemption.window ? QStringLiteral("Browser window on this computer")
                                  : pairedDeviceName(request));
            store->database().execute(
                QStringLiteral("UPDATE personal_access_tokens SET scope = ? WHERE id = ?"),
                QString::fromLatin1(followTokenScope), token.id);
            // A device that was paired and pairs anew (a new QR code, the program opening its
            // window again) shows the token it held: that pairing ends, so the device is listed
            // once. Only a paired device's own token is taken here, never a session's.
            if (request.followOnly && request.tokenId > 0) {
                store->revokeToken(request.tokenId);
                if (realtime)
                    realtime->closeTokenConnections(request.tokenId);
            }
            return ApiResponse::json(
                QJsonObject {
                    {QStringLiteral("token"), token.plainText},
                    {QStringLiteral("user_id"), redemption.userId},
                    {QStringLiteral("channel"),
                        QStringLiteral("private-user.%1.session").arg(redemption.userId)},
                },
                HttpStatus::Created);
        },
        RouteOptions {.followTokens = true, .entry = true});

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/follow/devices"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            auto rows = store->database().statement(
                QStringLiteral(
                    "SELECT id, name, created_at, expires_at FROM personal_access_tokens "
                    "WHERE user_id = ? AND scope = ? ORDER BY id"),
                request.userId, QString::fromLatin1(followTokenScope));
            QJsonArray devices;
            while (rows.step()) {
                // A token is renewed on use: its expiry tells when it was last used.
                const QDateTime lastSeen
                    = parsedTime(rows.columnText(3)).addSecs(-store->tokenLifetimeSecs());
                devices.append(QJsonObject {
                    {QStringLiteral("id"), rows.columnInt64(0)},
                    {QStringLiteral("name"), rows.columnText(1)},
                    {QStringLiteral("paired_at"), rows.columnText(2)},
                    {QStringLiteral("last_seen_at"), storedTime(lastSeen)},
                });
            }
            return ApiResponse::json(QJsonObject {{QStringLiteral("data"), devices}});
        });

    router.add(HttpMethod::Delete, QStringLiteral("/api/v1/follow/devices/{id}"), RouteAuth::Bearer,
        [store, realtime](const ApiRequest& request) {
            bool ok = false;
            const qint64 id = request.param(QStringLiteral("id")).toLongLong(&ok);
            auto row = store->database().statement(
                QStringLiteral("SELECT 1 FROM personal_access_tokens WHERE id = ? AND user_id = ? "
                               "AND scope = ?"),
                id, request.userId, QString::fromLatin1(followTokenScope));
            if (!ok || !row.step())
                throw ApiError(HttpStatus::NotFound, QStringLiteral("No such paired device."));
            row = {};
            store->revokeToken(id);
            if (realtime)
                realtime->closeTokenConnections(id);
            return ApiResponse::noContent();
        });

    // Which addresses the machine has and the service listens on is the machine's business:
    // administrators only, to read as to change.
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/follow/network"), RouteAuth::Admin,
        [network](const ApiRequest&) { return ApiResponse::json(networkFollowJson(*network)); });

    router.add(HttpMethod::Put, QStringLiteral("/api/v1/follow/network"), RouteAuth::Admin,
        [network](const ApiRequest& request) {
            const QJsonValue enabled = request.json.value(u"enabled");
            const QJsonValue address = request.json.value(u"listen_address");
            if (!enabled.isBool()
                || !(address.isString() || address.isUndefined() || address.isNull())) {
                const QString message = QStringLiteral(
                    "The enabled field must be true or false, the listen address a text.");
                throw ApiError(HttpStatus::UnprocessableEntity, message);
            }
            const QString error = network->applyNetworkFollow(NetworkFollowSettings {
                .enabled = enabled.toBool(), .listenAddress = address.toString().trimmed()});
            if (!error.isEmpty())
                throw ApiError(HttpStatus::UnprocessableEntity, error,
                    {{QStringLiteral("errors"),
                        QJsonObject {{QStringLiteral("listen_address"), QJsonArray {error}}}}});
            return ApiResponse::json(networkFollowJson(*network));
        });
}

EntryScreening screenPairingPost(
    const ApiRouter& router, DevicePairing& pairing, ApiRequest& request, const QString& address)
{
    if (request.method != HttpMethod::Post
        || router.routePattern(request.method, request.path) != pairPath())
        return {};
    // What the router would turn away before the pairing is the route's to tell is left to it:
    // a body other than a small JSON one, or a post from a page of another site (a page of the
    // service's own has the origin of the address it was loaded from).
    QByteArray type = request.header("content-type");
    type = type.left(type.contains(';') ? type.indexOf(';') : type.size()).trimmed().toLower();
    const QByteArray origin = request.header("origin").trimmed().toLower();
    if (request.body.size() > maxScreenedBodyBytes || type != "application/json"
        || (!origin.isEmpty() && origin != "http://" + request.header("host").trimmed().toLower()))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return EntryScreening {.answer = ApiResponse::message(HttpStatus::BadRequest,
                                   error.error != QJsonParseError::NoError
                                       ? QStringLiteral("The request body is not valid JSON.")
                                       : QStringLiteral("The request body must be a JSON object.")),
            .admitted = false};
    }
    const QJsonObject json = document.object();
    const DevicePairing::Redemption redemption = redeemEntry(pairing, json, address);
    if (redemption.outcome != DevicePairing::Outcome::paired)
        return EntryScreening {.answer = refusalOf(redemption, json), .admitted = false};
    request.redeemedPairing
        = ApiRequest::RedeemedPairing {.userId = redemption.userId, .window = redemption.window};
    return EntryScreening {.answer = std::nullopt, .admitted = true};
}

} // namespace service
