#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/api/user_profile.h"
#include "service/identity/local_identity_provider.h"
#include "service/identity/sign_in_routes.h"
#include "service/log/repeated_lines.h"
#include "service/store/service_store.h"

#include <QDebug>
#include <QJsonDocument>

namespace service {

namespace {

constexpr qint64 kMaxFormBytes = 16 * 1024;

// OAuth clients send the token request as a form; a "+" there is a blank.
QUrlQuery formBody(const QByteArray& body)
{
    return formFields(body);
}

// The account for a verified token: the one with its e-mail address, created on first sign-in
// the way a new Google user gets an account.
UserRecord accountFor(ServiceStore& store, const QJsonObject& claims)
{
    const QString email = claims.value(u"email").toString();
    if (auto user = store.findUserByEmail(email))
        return *user;
    NewAccount account;
    account.email = email;
    account.firstName = claims.value(u"given_name").toString();
    account.lastName = claims.value(u"family_name").toString();
    if (claims.value(u"picture").isString())
        account.avatar = claims.value(u"picture").toString();
    return store.createAccount(account);
}

} // namespace

void registerAuthRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    LocalIdentityProvider* identity = context.identity;

    // The local identity provider's two endpoints (the browser's and the program's).
    registerSignInRoutes(router, context);

    router.add(
        HttpMethod::Post, QStringLiteral("/oauth/token"), RouteAuth::Public,
        [identity](const ApiRequest& request) {
            if (request.body.size() > kMaxFormBytes)
                throw ApiError(
                    HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."));
            const auto reply = identity->exchangeCode(formBody(request.body));
            ApiResponse response = ApiResponse::json(reply.body, HttpStatus(reply.status));
            response.headers.append(
                {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
            return response;
        },
        RouteOptions {.body = RouteBody::Raw,
            .maxBodyBytes = 0,
            .contentType = QByteArrayLiteral("application/x-www-form-urlencoded"),
            .entry = true});

    // Trades a verified ID token for a bearer token of the service.
    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/auth/google"), RouteAuth::Public,
        [store, identity, repeatedLines = context.repeatedLines](const ApiRequest& request) {
            const QJsonValue idToken = request.json.value(u"id_token");
            if (!idToken.isString() || idToken.toString().isEmpty()) {
                throw ApiError(HttpStatus::UnprocessableEntity,
                    QStringLiteral("The id token field is required."),
                    QJsonObject {{QStringLiteral("errors"),
                        QJsonObject {{QStringLiteral("id_token"),
                            QJsonArray {QStringLiteral("The id token field is required.")}}}}});
            }
            QString reason;
            // An ID token is good for one exchange: a copy that leaked cannot be traded again.
            const auto claims = identity->redeemIdToken(idToken.toString(), &reason);
            if (!claims) {
                repeatedLines->write(
                    QStringLiteral("orlinde-service: sign-in token refused: %1").arg(reason),
                    request.peerAddress);
                throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Invalid sign-in token."));
            }
            const UserRecord user = accountFor(*store, *claims);
            const IssuedToken token = store->issueToken(user.id, QStringLiteral("google"));
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("token"), token.plainText},
                {QStringLiteral("user"), userJson(*store, user)},
            });
        },
        RouteOptions {.entry = true});

    // Ends the session of the token that asks: only that token stops working.
    router.add(HttpMethod::Post, QStringLiteral("/api/v1/auth/logout"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            store->revokeToken(request.tokenId);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("message"), QStringLiteral("Logged out.")}});
        });
}

} // namespace service
