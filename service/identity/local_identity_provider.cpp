/*
 * Runs an authorization-code flow with PKCE for local accounts, from checking the request to
 * signing, verifying and redeeming the ID token. checkRequest turns query parameters into a
 * Request, which is answered by deny or issueCode, or parked in a ticket by openTicket until
 * findTicket hands it back. issueCode stores a PendingCode; exchangeCode takes it out again and
 * signs claims built from it and the account. Codes, tickets and redeemed-token hashes are held in
 * memory and swept when they are next worked on, so no timer is involved. Two counter tables
 * mirror the ticket table, and whatever adds or removes a ticket must change all three.
 */
#include "service/identity/local_identity_provider.h"

#include "service/api/api_request.h"
#include "service/crypto/constant_time.h"
#include "service/http/client_source.h"
#include "service/store/service_store.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace service {

namespace {

// JWT segments and PKCE S256 challenges both use the URL alphabet without padding. With a trailing
// '=' the challenge computed in exchangeCode would no longer equal the one the client sent.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Source of the signing key, codes, ticket ids and cookie bindings, hence the system generator
// rather than a seeded one. bounded(256) yields 0 to 255, so each byte value can occur.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// The text is longer than the byte count: 32 bytes become 43 characters, 16 become 22. The
// alphabet needs no escaping in a URL or a cookie.
QString randomToken(int byteCount)
{
    return QString::fromLatin1(randomBytes(byteCount).toBase64(kBase64Url));
}

QByteArray encodeSegment(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

// Gives nothing for a character outside the URL alphabet, for text that is not JSON, and for JSON
// that is not an object, such as an array.
std::optional<QJsonObject> decodeSegment(const QString& segment)
{
    const auto bytes = QByteArray::fromBase64Encoding(segment.toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    // A parse error yields a null document, which is not an object, so the one test below covers
    // both cases.
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Native apps redirect to a listener of their own on the loopback interface (RFC 8252 7.3);
// nothing else may receive an authorization code from us.
bool isLoopbackRedirect(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0
        || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    // host() returns an IPv6 address without its square brackets, which is why the comparison is
    // with a plain ::1.
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
        || host == QLatin1String("localhost");
}

// Keeps the query the client's address already has and appends to it.
QUrl withParameters(QUrl url, const QList<QPair<QString, QString>>& parameters)
{
    QUrlQuery query(url);
    // Values are encoded before QUrlQuery sees them, because it leaves a plus sign alone and reads
    // %XX as already encoded. A state of a+b goes out as a%2Bb; sent raw, a client that decodes
    // forms would read a space.
    for (const auto& [key, value] : parameters)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

// A missing parameter and an empty one both come back as an empty string, so callers test only for
// emptiness. When a key is repeated, the first value counts.
QString parameter(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// The "exp" claim in seconds; signed claims may still carry any number, and converting a huge
// or NaN double to an integer is undefined.
qint64 expirySecs(const QJsonValue& expiry)
{
    const double value = expiry.toDouble();
    // Written as a negation because each comparison with NaN is false: value <= 0 would let NaN
    // through. A claim that is missing or not a number reads as 0 and ends here too, as long
    // expired.
    if (!(value > 0))
        return 0;
    // The cap is far inside the range of qint64, and fractions are cut off: 3599.9 becomes 3599.
    return value >= 1e15 ? qint64(1e15) : qint64(value);
}

// Builds the JSON error object OAuth clients expect from a token endpoint. The status stays 400
// except for a client mismatch, which passes 401.
LocalIdentityProvider::TokenReply tokenError(
    const char* error, const QString& description, int status = 400)
{
    return {status,
        QJsonObject {{QStringLiteral("error"), QLatin1String(error)},
            {QStringLiteral("error_description"), description}}};
}

} // namespace

// The list of client ids serves twice: it says who may ask for a code, and which audiences a token
// may be made for and accepted with.
LocalIdentityProvider::LocalIdentityProvider(ServiceStore& store)
    : m_store(store)
    , m_signingKey(randomBytes(32))
    , m_clientIds({QString::fromLatin1(kDesktopClientId), QString::fromLatin1(kServerClientId),
          QString::fromLatin1(kWebClientId)})
{ }

// The order of the checks decides how a failure is reported. Until both the client and the
// redirect address have passed, the answer is an error page; from then on it is a redirect through
// deny, which trusts the address it is given.
std::variant<LocalIdentityProvider::Request, LocalIdentityProvider::Redirect,
    LocalIdentityProvider::ErrorPage>
LocalIdentityProvider::checkRequest(const QUrlQuery& sent) const
{
    const QUrlQuery query = queryFields(sent);
    Request request;
    request.clientId = parameter(query, "client_id");
    if (!m_clientIds.contains(request.clientId))
        return ErrorPage {400, QStringLiteral("Unknown OAuth client.")};
    // Strict parsing makes a malformed address invalid, and so refused, where the tolerant mode
    // would repair it into something the client did not send.
    request.redirectUri = QUrl(parameter(query, "redirect_uri"), QUrl::StrictMode);
    if (!isAcceptedRedirect(request.redirectUri))
        return ErrorPage {
            400, QStringLiteral("The redirect address must be a loopback address with a port.")};
    // Read before the first call of deny, so that each error redirect carries the state back to
    // the client.
    request.state = parameter(query, "state");

    if (parameter(query, "response_type") != QLatin1String("code"))
        return deny(request, "unsupported_response_type",
            QStringLiteral("Only the authorization code flow is offered."));
    request.codeChallenge = parameter(query, "code_challenge");
    // A SHA-256 digest in unpadded base64url has 43 characters, so a shorter challenge could never
    // match in exchangeCode. A missing challenge has size 0 and is refused here as well.
    if (request.codeChallenge.size() < 43 || request.codeChallenge.size() > 128
        || parameter(query, "code_challenge_method") != QLatin1String("S256"))
        return deny(request, "invalid_request",
            QStringLiteral("A PKCE code challenge (S256) is required."));
    request.audience = parameter(query, "audience");
    // Without an audience the token is meant for the client itself. The desktop client may instead
    // name the service's id, and then the claims carry that as aud and the desktop's own id as
    // azp.
    if (request.audience.isEmpty())
        request.audience = request.clientId;
    else if (!m_clientIds.contains(request.audience))
        return deny(request, "invalid_request", QStringLiteral("Unknown audience."));
    request.nonce = parameter(query, "nonce");
    request.scope = parameter(query, "scope");
    return request;
}

// Until this is called the port is 0, and isAcceptedRedirect takes loopback addresses alone.
void LocalIdentityProvider::setNetworkPages(QList<QHostAddress> addresses, quint16 port)
{
    m_networkAddresses = std::move(addresses);
    m_servicePort = port;
}

bool LocalIdentityProvider::isAcceptedRedirect(const QUrl& url) const
{
    if (isLoopbackRedirect(url))
        return true;
    // Stricter than the loopback case: port and path must match exactly. The test for port 0 keeps
    // this branch shut while no network pages are set, even for an address that spells out port 0.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() != m_servicePort
        || m_servicePort == 0 || url.hasFragment() || !url.userInfo().isEmpty()
        || url.path() != QLatin1String("/web/"))
        return false;
    // A host name does not parse as an address and gives a null one, so names are refused without
    // a lookup. Comparing parsed addresses also makes two spellings of one IPv6 address equal.
    const QHostAddress host(url.host());
    return !host.isNull() && m_networkAddresses.contains(host);
}

// Does not check the redirect address itself, so it may be called only with a request whose
// address has been accepted. The state is left out when the client sent none.
LocalIdentityProvider::Redirect LocalIdentityProvider::deny(
    const Request& request, const char* error, const QString& description)
{
    QList<QPair<QString, QString>> parameters {{QStringLiteral("error"), QLatin1String(error)},
        {QStringLiteral("error_description"), description}};
    if (!request.state.isEmpty())
        parameters.append({QStringLiteral("state"), request.state});
    return Redirect {withParameters(request.redirectUri, parameters)};
}

// Takes the user id as proven: the caller must have established who is signing in, and the request
// must come from checkRequest.
LocalIdentityProvider::Redirect LocalIdentityProvider::issueCode(
    const Request& request, qint64 userId)
{
    // Sweeping on each issue keeps codes that were never exchanged from piling up.
    dropExpiredCodes();
    const QString code = randomToken(32);
    // The token request repeats only part of the authorization request, so the rest (audience,
    // nonce, scope, account) has to wait with the code. The address is stored as QUrl's text, the
    // form exchangeCode compares with.
    m_codes.insert(code,
        PendingCode {request.clientId, request.redirectUri.toString(), request.codeChallenge,
            request.audience, request.nonce, request.scope, userId,
            m_store.now().addSecs(kCodeLifetimeSecs)});

    QList<QPair<QString, QString>> parameters {{QStringLiteral("code"), code}};
    if (!request.state.isEmpty())
        parameters.append({QStringLiteral("state"), request.state});
    return Redirect {withParameters(request.redirectUri, parameters)};
}

bool LocalIdentityProvider::acceptsInstallationSecret(QByteArrayView presented) const
{
    // Both emptiness tests come first because an unset secret is an empty one, and an empty header
    // would otherwise be equal to it.
    return !m_installationSecret.isEmpty() && !presented.isEmpty()
        && constantTimeEquals(presented.toByteArray(), m_installationSecret);
}

std::optional<UserRecord> LocalIdentityProvider::installationAccount() const
{
    return m_store.findUserByEmail(QString::fromLatin1(kDefaultAccountEmail));
}

// Picks the one limit that applies, ends a page if that limit is reached, then adds the ticket and
// raises both counters. When it returns an empty id, the binding has not been written.
QString LocalIdentityProvider::openTicket(
    const Request& request, QByteArray* binding, const QString& address)
{
    // Expired pages must go first, or they would count towards the limits and push out live ones.
    dropExpiredTickets();
    // The group is derived from the same normalised address that the ticket stores. forgetTicket
    // derives it again from there, so both must start from the same text or the counters drift.
    const QString from = plainPeerAddress(address);
    const QString group = clientSourceOf(from);
    // Tickets are cheap to ask for; a flood of page loads must not grow this without end, nor
    // keep out anyone else: when the group or the service is full, the page that ends is the
    // oldest of whoever holds the most, if that is this address or two more than it holds.
    bool room = true;
    // The address's own share is tested first, so an address with 32 pages replaces its own oldest
    // even when its group or the service is full too, and stays at 32.
    if (m_ticketsByAddress.value(from) >= kTicketsPerAddress)
        room = closeOldestTicketOf(from);
    else if (m_ticketsByGroup.value(group) >= kTicketsPerGroup)
        room = closeOldestTicketOf(fullestAddress(group, m_ticketsByAddress.value(from)));
    else if (m_tickets.size() >= kMaxOpenTickets) {
        // Within a fuller group than the newcomer's, any of its addresses will do.
        const QString fullest = fullestGroup(group);
        // Passing -1 lowers the bar to one page (-1 + 2), since fullestGroup has already compared
        // the groups. Within the newcomer's own group the addresses still have to be two apart.
        room = closeOldestTicketOf(
            fullestAddress(fullest, fullest == group ? m_ticketsByAddress.value(from) : -1));
    }
    // Suppose a group is full with 256 addresses of one page each. A newcomer with none needs an
    // address holding two, finds none, has no page of its own to end, and gets an empty id.
    if (!room && !closeOldestTicketOf(from))
        return {};
    *binding = randomBytes(32).toBase64(kBase64Url);
    const QString id = randomToken(32);
    // Only the hash of the binding is kept; the value itself goes to the caller for the cookie.
    // Serials start at 1 and rise with each ticket.
    m_tickets.insert(id,
        Ticket {.request = request,
            .bindingHash = QCryptographicHash::hash(*binding, QCryptographicHash::Sha256),
            .expiresAt = m_store.now().addSecs(kTicketLifetimeSecs),
            .userId = 0,
            .address = from,
            .serial = ++m_ticketsOpened});
    ++m_ticketsByAddress[from];
    ++m_ticketsByGroup[group];
    return id;
}

// An unknown id is ignored, so closing a page that has expired or been pushed out meanwhile does
// no harm.
void LocalIdentityProvider::closeTicket(const QString& id)
{
    const auto found = m_tickets.constFind(id);
    if (found == m_tickets.cend())
        return;
    // Must come before the erase: the counters are lowered by the address inside the entry, which
    // is gone afterwards.
    forgetTicket(*found);
    m_tickets.erase(found);
}

// An empty result means no group is far enough ahead to give up a page. With 3 pages in the
// newcomer's group, another needs 5: the move leaves 4 and 4. At 4 against 3 the groups would only
// swap places and could take the page back and forth.
QString LocalIdentityProvider::fullestGroup(const QString& newcomer) const
{
    const int mine = m_ticketsByGroup.value(newcomer);
    QString fullest;
    int most = 0;
    for (auto it = m_ticketsByGroup.cbegin(); it != m_ticketsByGroup.cend(); ++it) {
        // Among equals the first one met stays, and the hash table's order is arbitrary.
        if (it.value() > most) {
            most = it.value();
            fullest = it.key();
        }
    }
    return fullest == newcomer || most >= mine + 2 ? fullest : QString();
}

// Addresses are not indexed by group, so this walks them all. The count is compared first, so the
// group is worked out only for an address that would beat the best so far.
QString LocalIdentityProvider::fullestAddress(const QString& group, int newcomerHolds) const
{
    if (group.isEmpty())
        return {};
    QString fullest;
    int most = 0;
    for (auto it = m_ticketsByAddress.cbegin(); it != m_ticketsByAddress.cend(); ++it) {
        if (it.value() > most && clientSourceOf(it.key()) == group) {
            most = it.value();
            fullest = it.key();
        }
    }
    return most >= newcomerHolds + 2 ? fullest : QString();
}

// Scans the whole ticket table, which the limits in openTicket keep to at most 4096 entries. The
// serial decides the age because two pages can share an expiry time but not a serial.
bool LocalIdentityProvider::closeOldestTicketOf(const QString& address)
{
    auto oldest = m_tickets.end();
    for (auto it = m_tickets.begin(); it != m_tickets.end(); ++it) {
        if (it->address == address && (oldest == m_tickets.end() || it->serial < oldest->serial))
            oldest = it;
    }
    if (oldest == m_tickets.end())
        return false;
    forgetTicket(*oldest);
    m_tickets.erase(oldest);
    return true;
}

// Lowers the counters and leaves the ticket in place; the caller removes it straight afterwards.
void LocalIdentityProvider::forgetTicket(const Ticket& ticket)
{
    const auto lower = [](QHash<QString, int>& counts, const QString& key) {
        const auto found = counts.find(key);
        // Counters that reach zero are removed, so the tables list only addresses and groups with
        // open pages and the searches for the fullest stay short.
        if (found != counts.end() && --*found <= 0)
            counts.erase(found);
    };
    lower(m_ticketsByAddress, ticket.address);
    lower(m_ticketsByGroup, clientSourceOf(ticket.address));
}

// The pointer leads into the ticket table. Opening, closing or finding another ticket can remove
// or move entries, so use it at once and do not keep it across such a call. The caller cannot tell
// an unknown, an expired and a wrongly bound ticket apart.
LocalIdentityProvider::Ticket* LocalIdentityProvider::findTicket(
    const QString& id, const QByteArray& binding)
{
    dropExpiredTickets();
    const auto found = m_tickets.find(id);
    if (found == m_tickets.end() || binding.isEmpty())
        return nullptr;
    if (!constantTimeEquals(
            QCryptographicHash::hash(binding, QCryptographicHash::Sha256), found->bindingHash))
        return nullptr;
    return &*found;
}

void LocalIdentityProvider::dropExpiredTickets()
{
    const QDateTime now = m_store.now();
    // The predicate also does the accounting, while the entry still exists. It changes only the
    // two counter tables, not the one being walked. A ticket whose expiry equals the present time
    // is already expired.
    m_tickets.removeIf([this, &now](const auto& entry) {
        if (entry.value().expiresAt > now)
            return false;
        forgetTicket(entry.value());
        return true;
    });
}

// The grant type is tested before the code is looked up, so a request of another type does not use
// the code up. Each later failure does.
LocalIdentityProvider::TokenReply LocalIdentityProvider::exchangeCode(const QUrlQuery& form)
{
    if (parameter(form, "grant_type") != QLatin1String("authorization_code"))
        return tokenError(
            "unsupported_grant_type", QStringLiteral("Only authorization codes are exchanged."));

    dropExpiredCodes();
    // A code is good for one attempt, right or wrong, so a stolen one cannot be tried twice.
    const auto found = m_codes.constFind(parameter(form, "code"));
    if (found == m_codes.constEnd())
        return tokenError(
            "invalid_grant", QStringLiteral("The authorization code is unknown, used or expired."));
    // A copy, because the erase that follows destroys the entry and the remaining checks still
    // need it.
    const PendingCode code = *found;
    m_codes.erase(found);

    if (parameter(form, "client_id") != code.clientId)
        return tokenError(
            "invalid_client", QStringLiteral("The code was issued to another client."), 401);
    // The form's address goes through QUrl as the stored one did, so both are compared in the same
    // text form.
    if (QUrl(parameter(form, "redirect_uri")).toString() != code.redirectUri)
        return tokenError("invalid_grant", QStringLiteral("The redirect address does not match."));
    // The client proves it began the flow: the hash of its verifier must equal the challenge it
    // sent with the authorization request. A missing verifier has size 0 and fails the length
    // test.
    const QByteArray verifier = parameter(form, "code_verifier").toLatin1();
    const QByteArray expected
        = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
    if (verifier.size() < 43 || !constantTimeEquals(expected, code.codeChallenge.toLatin1()))
        return tokenError(
            "invalid_grant", QStringLiteral("The code verifier does not match the challenge."));

    // The account may have been deleted in the up to 120 seconds since the code was issued.
    // Reading it now also gives the token the current name and address.
    const auto user = m_store.findUser(code.userId);
    if (!user)
        return tokenError("invalid_grant", QStringLiteral("The account no longer exists."));

    // The access token is random and is not recorded here; the ID token is the one verifyIdToken
    // can check later.
    QJsonObject body {
        {QStringLiteral("access_token"), randomToken(32)},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), kIdTokenLifetimeSecs},
        {QStringLiteral("id_token"), sign(claimsFor(*user, code))},
    };
    if (!code.scope.isEmpty())
        body.insert(QStringLiteral("scope"), code.scope);
    return {200, body};
}

QJsonObject LocalIdentityProvider::claimsFor(const UserRecord& user, const PendingCode& code) const
{
    // One reading of the clock serves both times, so exp is exactly 3600 seconds after iat.
    const qint64 now = m_store.now().toSecsSinceEpoch();
    // User 7 gets the subject local-7. The trim keeps a name with an empty first or last part from
    // carrying a stray space.
    QJsonObject claims {
        {QStringLiteral("iss"), QLatin1String(kIssuer)},
        {QStringLiteral("aud"), code.audience},
        {QStringLiteral("azp"), code.clientId},
        {QStringLiteral("sub"), QStringLiteral("local-%1").arg(user.id)},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("email_verified"), true},
        {QStringLiteral("name"), (user.firstName + QLatin1Char(' ') + user.lastName).trimmed()},
        {QStringLiteral("given_name"), user.firstName},
        {QStringLiteral("family_name"), user.lastName},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + kIdTokenLifetimeSecs},
        // Two sign-ins within one second must not yield the same token: each is redeemed once.
        {QStringLiteral("jti"), randomToken(16)},
    };
    if (user.avatar)
        claims.insert(QStringLiteral("picture"), *user.avatar);
    // Returned only when the client sent one, so that it can match the token to its own request.
    if (!code.nonce.isEmpty())
        claims.insert(QStringLiteral("nonce"), code.nonce);
    return claims;
}

// Signs whatever claims it is given, without checking them. The signature covers the encoded text,
// not the JSON, so a verifier must hash the segments as received and not encode them anew.
QString LocalIdentityProvider::sign(const QJsonObject& claims) const
{
    const QByteArray header
        = encodeSegment(QJsonObject {{QStringLiteral("alg"), QStringLiteral("HS256")},
            {QStringLiteral("typ"), QStringLiteral("JWT")}});
    const QByteArray signingInput = header + '.' + encodeSegment(claims);
    const QByteArray signature
        = QMessageAuthenticationCode::hash(signingInput, m_signingKey, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + signature.toBase64(kBase64Url));
}

std::optional<QJsonObject> LocalIdentityProvider::verifyIdToken(
    const QString& token, QString* reason) const
{
    auto reject = [reason](const QString& why) -> std::optional<QJsonObject> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Empty parts are kept by the split, so a..b has three parts and fails later, when its
    // segments are decoded.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return reject(QStringLiteral("not a signed token"));
    const auto header = decodeSegment(parts[0]);
    // Only our algorithm: a token that names another (or "none") is refused before anything else.
    if (!header || header->value(u"alg").toString() != QLatin1String("HS256"))
        return reject(QStringLiteral("unsupported signing algorithm"));
    const auto signature = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray expected
        = QMessageAuthenticationCode::hash((parts[0] + QLatin1Char('.') + parts[1]).toLatin1(),
            m_signingKey, QCryptographicHash::Sha256);
    // A signature that does not decode is refused before it is dereferenced. The claims are
    // decoded only after this point, so nothing in them is read from a token with a bad signature.
    if (!signature || !constantTimeEquals(*signature, expected))
        return reject(QStringLiteral("bad signature"));
    const auto claims = decodeSegment(parts[1]);
    if (!claims)
        return reject(QStringLiteral("unreadable claims"));
    if (claims->value(u"iss").toString() != QLatin1String(kIssuer))
        return reject(QStringLiteral("wrong issuer"));
    // An audience given as an array reads as an empty string here and is refused.
    if (!m_clientIds.contains(claims->value(u"aud").toString()))
        return reject(QStringLiteral("wrong audience"));
    const qint64 now = m_store.now().toSecsSinceEpoch();
    const QJsonValue expiry = claims->value(u"exp");
    // An exp equal to the present second counts as expired, and one written as a string is refused
    // by the type test.
    if (!expiry.isDouble() || expirySecs(expiry) <= now)
        return reject(QStringLiteral("expired"));
    if (claims->value(u"email").toString().isEmpty() || !claims->value(u"email_verified").toBool())
        return reject(QStringLiteral("no verified e-mail address"));
    return claims;
}

std::optional<QJsonObject> LocalIdentityProvider::redeemIdToken(
    const QString& token, QString* reason)
{
    // Verified first, so only tokens we signed ever take room here.
    auto claims = verifyIdToken(token, reason);
    if (!claims)
        return std::nullopt;
    dropExpiredRedemptions();
    // The hash is a key of 32 bytes whatever the token's length, and the token itself is not kept
    // in memory.
    const QByteArray key = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    if (m_redeemedIdTokens.contains(key)) {
        if (reason)
            *reason = QStringLiteral("already used");
        return std::nullopt;
    }
    // Stored through the same expirySecs that verifying uses. With exp 1000, the entry is still
    // there at 999 and is dropped at 1000, the very second from which verifyIdToken refuses the
    // token, so there is no gap between the two.
    m_redeemedIdTokens.insert(key, expirySecs(claims->value(u"exp")));
    return claims;
}

void LocalIdentityProvider::dropExpiredRedemptions()
{
    const qint64 now = m_store.now().toSecsSinceEpoch();
    for (auto it = m_redeemedIdTokens.begin(); it != m_redeemedIdTokens.end();) {
        if (it.value() <= now)
            it = m_redeemedIdTokens.erase(it);
        else
            ++it;
    }
}

// A code issued at second 0 can be exchanged during second 119 and is gone at 120.
void LocalIdentityProvider::dropExpiredCodes()
{
    const QDateTime now = m_store.now();
    for (auto it = m_codes.begin(); it != m_codes.end();) {
        if (it->expiresAt <= now)
            it = m_codes.erase(it);
        else
            ++it;
    }
}

} // namespace service
