#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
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
// run of the service. The service checks those tokens before it issues a bearer token.
//
// Nobody is signed in without proving who they are. The program on this computer presents the
// installation secret (a file in the service's data folder that only its OS user can read) in a
// header the browser never sees, and gets the installation's own account without a question.
// Everyone else gets the sign-in page (see sign_in_routes.cpp): e-mail and password, checked by
// PasswordSignIn; the page's state between its steps is a ticket kept here.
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
    // The parameters of an authorization request, checked.
    struct Request {
        QString clientId;
        QUrl redirectUri;
        QString state;
        QString codeChallenge;
        QString audience;
        QString nonce;
        QString scope;
    };
    // Checks a request: the request itself, an error redirect to the client (the client and its
    // redirect address are good, something else is not) or an error page.
    std::variant<Request, Redirect, ErrorPage> checkRequest(const QUrlQuery& query) const;
    // The way back to the client with a fresh code for the account, or with an error.
    Redirect issueCode(const Request& request, qint64 userId);
    static Redirect deny(const Request& request, const char* error, const QString& description);
    // A loopback listener of a native client (any port), or the service's own follow page on an
    // address it listens on.
    bool isAcceptedRedirect(const QUrl& url) const;

    // The network addresses the service listens on besides loopback, and its port: the follow
    // page opened in a browser by one of them comes back to "http://<address>:<port>/web/" on
    // it. Nothing else but a loopback listener is ever redirected to.
    void setNetworkPages(QList<QHostAddress> addresses, quint16 port);

    // The installation secret; empty (the default): no secret is accepted.
    void setInstallationSecret(const QByteArray& secret) { m_installationSecret = secret; }
    bool acceptsInstallationSecret(QByteArrayView presented) const;
    // The account the installation secret signs in: the local account, the administrator.
    std::optional<UserRecord> installationAccount() const;

    // The sign-in page's steps share a ticket: the request it answers, bound to a cookie of the
    // browser that opened the page (so another site cannot post its own ticket through a
    // visitor's browser), and, once the password was right but must be changed, the account.
    struct Ticket {
        Request request;
        QByteArray bindingHash;
        QDateTime expiresAt;
        qint64 userId = 0;
        QString address; // of the browser that opened the page
        quint64 serial = 0; // the order pages were opened in
        int refusedChoices = 0; // new passwords refused for being the given one
    };
    static constexpr qint64 kTicketLifetimeSecs = 15 * 60;
    // Pages open at once. Each address has a share of its own: a new page from an address at
    // its share ends that address's oldest page. Every loopback address, and every IPv6 /64
    // network, shares one further limit as a group (one program may pick a fresh loopback
    // address for each request, one device fill its /64). When the group is full, a new page
    // ends the oldest page of the address in it holding the most, and when the service is
    // full, of that address in the group holding the most; but only from one holding at least
    // two more than the newcomer (else the newcomer ends its own oldest, or gets none when it
    // has none). So a few addresses that open page after page take pages only from each other,
    // and a person beside them gets one. A person opens a few tabs; a church's devices together
    // never come near the group's or the service's limit.
    static constexpr int kTicketsPerAddress = 32;
    static constexpr int kTicketsPerGroup = 256;
    static constexpr int kMaxOpenTickets = 4096;
    // A new ticket for the request from `address`; `binding` receives the cookie value it is
    // bound to. Empty when there is no room for it (see above).
    QString openTicket(const Request& request, QByteArray* binding, const QString& address);
    // The ticket, when it is known, current and bound to `binding`; null otherwise.
    Ticket* findTicket(const QString& id, const QByteArray& binding);
    void closeTicket(const QString& id);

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
    void dropExpiredTickets();
    void forgetTicket(const Ticket& ticket);
    // Ends the address's oldest page; false when it has none.
    bool closeOldestTicketOf(const QString& address);
    // The group holding the most pages, when it is `newcomer` or holds at least two more.
    QString fullestGroup(const QString& newcomer) const;
    // The address of `group` holding the most pages, when it holds at least two more than
    // `newcomerHolds`; empty otherwise.
    QString fullestAddress(const QString& group, int newcomerHolds) const;
    void dropExpiredRedemptions();

    ServiceStore& m_store;
    QByteArray m_signingKey;
    QStringList m_clientIds;
    QHash<QString, PendingCode> m_codes;
    QHash<QString, Ticket> m_tickets;
    QHash<QString, int> m_ticketsByAddress;
    QHash<QString, int> m_ticketsByGroup;
    quint64 m_ticketsOpened = 0;
    QByteArray m_installationSecret;
    QList<QHostAddress> m_networkAddresses;
    quint16 m_servicePort = 0;
    QHash<QByteArray, qint64> m_redeemedIdTokens; // token hash -> its expiry (s since epoch)
};

} // namespace service
