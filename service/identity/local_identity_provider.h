#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <optional>
#include <variant>

namespace service {

class ServiceStore;
struct UserRecord;

// A small OAuth 2.0 / OpenID Connect provider for local accounts, standing in for Google's:
// the authorization endpoint (code flow, PKCE required, loopback redirects only) and the token
// endpoint, which issues an ID token signed with HMAC-SHA256 under a key made fresh for each
// run of the service. It signs in without asking: every account of the local service is the
// person at this machine. The service checks those tokens before it issues a bearer token.
class LocalIdentityProvider {
public:
    static constexpr auto kIssuer = "orlinde-local-identity";
    // The clients the program is configured with by default (its desktop client and the
    // service's own, the usual audience of the ID token).
    static constexpr auto kDesktopClientId = "orlinde-desktop";
    static constexpr auto kServerClientId = "orlinde-service";
    // The service's own follow page in a browser.
    static constexpr auto kWebClientId = "orlinde-web";
    static constexpr auto kDefaultAccountEmail = "local@orlinde.local";
    static constexpr qint64 kCodeLifetimeSecs = 120;
    static constexpr qint64 kIdTokenLifetimeSecs = 3600;

    explicit LocalIdentityProvider(ServiceStore& store);

    QStringList clientIds() const { return m_clientIds; }

    // What the authorization endpoint answers: a redirect to the client, or an error page for
    // requests whose redirect address cannot be trusted (those are never redirected).
    struct Redirect {
        QUrl location;
    };
    struct ErrorPage {
        int status = 400;
        QString message;
    };
    std::variant<Redirect, ErrorPage> authorize(const QUrlQuery& query);

    // The token endpoint: a JSON reply, with the HTTP status to send it with.
    struct TokenReply {
        int status = 200;
        QJsonObject body;
    };
    TokenReply exchangeCode(const QUrlQuery& form);

    // Checks signature, issuer, audience and expiry of an ID token; returns its claims, or
    // nothing with the reason in `reason`.
    std::optional<QJsonObject> verifyIdToken(const QString& token, QString* reason = nullptr) const;

    // verifyIdToken, and the token is used up: the same token is refused ever after. A used
    // token is remembered until its own expiry, after which verifying refuses it anyway.
    std::optional<QJsonObject> redeemIdToken(const QString& token, QString* reason = nullptr);

    // Signs claims as an ID token. Tests use it to make tokens that are expired or meant for
    // another audience.
    QString sign(const QJsonObject& claims) const;

private:
    struct PendingCode {
        QString clientId;
        QString redirectUri;
        QString codeChallenge;
        QString audience;
        QString nonce;
        QString scope;
        qint64 userId = 0;
        QDateTime expiresAt;
    };

    QJsonObject claimsFor(const UserRecord& user, const PendingCode& code) const;
    void dropExpiredCodes();
    void dropExpiredRedemptions();

    ServiceStore& m_store;
    QByteArray m_signingKey;
    QStringList m_clientIds;
    QHash<QString, PendingCode> m_codes;
    QHash<QByteArray, qint64> m_redeemedIdTokens; // token hash -> its expiry (s since epoch)
};

} // namespace service
