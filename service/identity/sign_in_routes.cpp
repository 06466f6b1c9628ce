/*
 * Serves the browser side of sign-in: a GET that checks an authorization request and opens a page,
 * and two form posts that finish it. The GET ties a ticket in the form to a binding value in a
 * cookie, and both must come back together with each post. A right password either ends in a code
 * and a redirect or, for a first password, marks the ticket with the user and asks for a new one.
 * Both posts suspend while hashes are computed, so they look the ticket up again afterwards and
 * never use the earlier pointer.
 */
#include "service/identity/sign_in_routes.h"

#include "service/api/api_router.h"
#include "service/api/service_context.h"
#include "service/identity/local_identity_provider.h"
#include "service/identity/password_sign_in.h"
#include "service/identity/sign_in_page.h"
#include "service/log/repeated_lines.h"

#include <QDebug>

namespace service {

namespace {

// Leaves room for the longest password typed twice: 1024 bytes, each written as %XX, make 3072
// characters, so two fields take 6144 of the 16384.
constexpr qint64 kMaxSignInFormBytes = 16 * 1024;
constexpr auto kTicketCookiePrefix = "orlinde_signin_";
// A full set of sign-in pages frees up as pages are used or expire.
constexpr int kTicketsFullRetryAfterSecs = 60;
// New passwords refused on one page for being the given one: each costs two hashes, so a page
// that keeps posting it is ended and its browser sent back to sign in again.
constexpr int kRefusedChoicesPerTicket = 5;

using Identity = LocalIdentityProvider;

// Common answer for the HTML pages and, through redirectTo, for redirects. The style needs
// 'unsafe-inline' because page() puts it in a style element, which default-src 'none' would block.
// frame-ancestors and base-uri do not fall back to default-src, so they are named one by one.
ApiResponse signInHtml(HttpStatus status, QByteArray html)
{
    ApiResponse response;
    response.status = status;
    response.contentType = QByteArrayLiteral("text/html; charset=utf-8");
    response.body = std::move(html);
    // The page has no script and loads nothing; nobody may frame it to trick a click.
    response.headers.append({QByteArrayLiteral("Content-Security-Policy"),
        QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
                          "base-uri 'none'")});
    // Says the same as frame-ancestors to browsers that do not know that directive.
    response.headers.append({QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY")});
    // The body can hold a ticket and an e-mail, and a redirect's Location a code; none of them
    // should stay in a cache.
    response.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
    // Keeps the authorization URL out of the Referer sent to other sites. With no-referrer
    // instead, browsers would send "Origin: null" with the form posts.
    response.headers.append(
        {QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("same-origin")});
    return response;
}

// The status depends on the method answered: Found after a GET, SeeOther after a form post, so
// that the browser fetches the target with GET and does not send the password on. The notice is
// only seen where the redirect is not followed.
ApiResponse redirectTo(const Identity::Redirect& redirect, HttpStatus status)
{
    ApiResponse response = signInHtml(status,
        sign_in_page::notice(
            QStringLiteral("Signing in"), QStringLiteral("Returning to Orlinde…")));
    response.headers.append({QByteArrayLiteral("Location"), redirect.location.toEncoded()});
    return response;
}

// One answer for a cross-site post and for a ticket that is absent, unknown, used up or without
// its cookie, so the page does not tell which it was.
ApiResponse expiredPage()
{
    return signInHtml(HttpStatus::BadRequest,
        sign_in_page::notice(QStringLiteral("This sign-in page has expired"),
            QStringLiteral("Go back to Orlinde and sign in again.")));
}

// Takes only the first 16 characters, so the name does not give the whole ticket:
// 0123456789abcdefXYZ leads to orlinde_signin_0123456789abcdef. Setting and reading the cookie
// both go through here and so agree on the name.
QByteArray ticketCookieName(const QString& ticket)
{
    // A cookie of its own for each open page, so two tabs do not undo each other.
    return QByteArray(kTicketCookiePrefix) + ticket.left(16).toLatin1();
}

QByteArray cookieValue(const ApiRequest& request, const QByteArray& name)
{
    return request.cookie(name);
}

QUrlQuery postedSignInForm(const QByteArray& body)
{
    return formFields(body);
}

// A missing field gives an empty string, and of a repeated one the first value counts.
// FullyDecoded matters for passwords: Qt's default form may leave some percent sequences encoded,
// which would change what was typed.
QString signInField(const QUrlQuery& form, const char* key)
{
    return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// Browsers say where a request comes from; a post from another site is refused. (The router
// already refuses a foreign Origin.)
bool isCrossSite(const ApiRequest& request)
{
    const QByteArray site = request.header("sec-fetch-site").trimmed().toLower();
    // A request without the header passes, as not every client sends it. "same-site", say from
    // another subdomain, is refused like "cross-site"; "none" means the person started the request
    // directly.
    return !site.isEmpty() && site != "same-origin" && site != "none";
}

// The ticket a form names, bound to the cookie of the browser that opened it.
Identity::Ticket* ticketOf(
    Identity* identity, const ApiRequest& request, const QUrlQuery& form, QString* id)
{
    *id = signInField(form, "ticket");
    // Bounds what is looked up and put into a cookie name. The id is already written by then, so
    // the caller's string is set even when the result is null.
    if (id->isEmpty() || id->size() > 64)
        return nullptr;
    return identity->findTicket(*id, cookieValue(request, ticketCookieName(*id)));
}

// The request is taken by value because a coroutine keeps only its own copies of parameters across
// co_await; a reference could dangle by the time the hash is done. Both pointers must outlive the
// task.
QCoro::Task<ApiResponse> postSignIn(
    Identity* identity, PasswordSignIn* passwords, ApiRequest request)
{
    if (isCrossSite(request))
        co_return expiredPage();
    const QUrlQuery form = postedSignInForm(request.body);
    QString ticketId;
    // Checked before the password, so a post without an open page costs no hash. The pointer is
    // not kept, as it may not last through the wait.
    if (!ticketOf(identity, request, form, &ticketId))
        co_return expiredPage();
    // Spaces around an e-mail are dropped, but the password is left as typed, since spaces may
    // belong to it.
    const QString email = signInField(form, "email").trimmed();
    const QString password = signInField(form, "password");

    auto checking = passwords->check(email, password, request.peerAddress, request.clientGone);
    const PasswordSignIn::Outcome outcome = co_await std::move(checking);
    // Nobody is left to read the answer (or the service is going away).
    if (outcome.verdict == PasswordSignIn::Verdict::abandoned)
        co_return signInHtml(HttpStatus::ServiceUnavailable, QByteArray());

    // The ticket may have expired or been used while the password was checked.
    Identity::Ticket* ticket = ticketOf(identity, request, form, &ticketId);
    // If one page is posted twice with the right password, the first post closes the ticket and
    // the second ends here: one ticket gives at most one code.
    if (!ticket)
        co_return expiredPage();
    // Only signedIn leaves the switch and reaches the code below, so a new verdict needs a case
    // that returns.
    switch (outcome.verdict) {
    case PasswordSignIn::Verdict::addressLimited: {
        // Minutes are rounded up, so nobody is told to come back too early: 60 seconds give 119 /
        // 60 = 1, and 61 give 120 / 60 = 2. Retry-After carries the exact seconds.
        ApiResponse response = signInHtml(HttpStatus::TooManyRequests,
            sign_in_page::signInForm(ticketId, email,
                QStringLiteral("Too many failed sign-ins from this device. Try again in %1 "
                               "minutes.")
                    .arg((outcome.retryAfterSecs + 59) / 60)));
        response.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(outcome.retryAfterSecs)});
        co_return response;
    }
    case PasswordSignIn::Verdict::sourceBusy:
    case PasswordSignIn::Verdict::serviceBusy: {
        // Decides both status and wording: 429 when the person's own source has used its share,
        // 503 when the whole service is full.
        const bool mine = outcome.verdict == PasswordSignIn::Verdict::sourceBusy;
        ApiResponse response = signInHtml(
            mine ? HttpStatus::TooManyRequests : HttpStatus::ServiceUnavailable,
            sign_in_page::signInForm(ticketId, email,
                mine ? QStringLiteral("Other sign-ins from this device are still being checked. "
                                      "Try again in a few seconds.")
                     : QStringLiteral("Orlinde is busy checking other sign-ins. Try again in a "
                                      "few seconds.")));
        response.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(outcome.retryAfterSecs)});
        co_return response;
    }
    case PasswordSignIn::Verdict::abandoned:
        co_return expiredPage(); // answered above
    case PasswordSignIn::Verdict::refused:
        co_return signInHtml(HttpStatus::Unauthorized,
            sign_in_page::signInForm(
                ticketId, email, QString::fromLatin1(sign_in_page::kFailedMessage)));
    case PasswordSignIn::Verdict::mustChangePassword:
        // Lets this ticket through to postNewPassword, which turns away a userId of 0. The ticket
        // stays open and no code is issued until a new password is stored.
        ticket->userId = outcome.userId;
        co_return signInHtml(HttpStatus::Ok, sign_in_page::changePasswordForm(ticketId, QString()));
    case PasswordSignIn::Verdict::signedIn:
        break;
    }
    // Copied before the ticket is closed, because the pointer must not be read afterwards.
    const Identity::Request authorization = ticket->request;
    identity->closeTicket(ticketId);
    co_return redirectTo(identity->issueCode(authorization, outcome.userId), HttpStatus::SeeOther);
}

// Second step after a first password. The account comes from the ticket, never from the form, and
// the ticket is closed only on success or after too many refused choices; other answers leave it
// open for another try.
QCoro::Task<ApiResponse> postNewPassword(
    Identity* identity, PasswordSignIn* passwords, ApiRequest request)
{
    if (isCrossSite(request))
        co_return expiredPage();
    const QUrlQuery form = postedSignInForm(request.body);
    QString ticketId;
    const Identity::Ticket* ticket = ticketOf(identity, request, form, &ticketId);
    // Only a ticket whose password was right moves on to this step.
    if (!ticket || ticket->userId == 0)
        co_return expiredPage();
    // Kept by value, as the ticket may be gone or changed after the wait; the later lookup is
    // compared with it.
    const qint64 userId = ticket->userId;
    const QString password = signInField(form, "password");
    auto again = [&](const QString& message) {
        return signInHtml(
            HttpStatus::UnprocessableEntity, sign_in_page::changePasswordForm(ticketId, message));
    };
    // This and the comparison of the two entries come before the queue, so a slip in typing costs
    // no hash and takes no place.
    if (const auto problem = PasswordSignIn::passwordProblem(password))
        co_return again(*problem);
    if (signInField(form, "repeat") != password)
        co_return again(QStringLiteral("The two passwords are not the same."));

    auto choosing
        = passwords->hashNewPassword(userId, password, request.peerAddress, request.clientGone);
    const PasswordSignIn::NewPassword chosen = co_await std::move(choosing);
    using Chosen = PasswordSignIn::NewPassword::Verdict;
    if (chosen.verdict == Chosen::abandoned)
        co_return signInHtml(HttpStatus::ServiceUnavailable, QByteArray());
    if (chosen.verdict == Chosen::failed)
        throw ApiError(
            HttpStatus::ServiceUnavailable, QStringLiteral("The password could not be stored."));
    if (chosen.verdict == Chosen::sourceBusy || chosen.verdict == Chosen::serviceBusy) {
        // Only the status differs between the two cases here; the text is the same. A busy answer
        // does not count as a refused choice.
        const bool mine = chosen.verdict == Chosen::sourceBusy;
        ApiResponse response
            = signInHtml(mine ? HttpStatus::TooManyRequests : HttpStatus::ServiceUnavailable,
                sign_in_page::changePasswordForm(ticketId,
                    QStringLiteral("Orlinde is busy checking other sign-ins. Try again in a few "
                                   "seconds.")));
        response.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(chosen.retryAfterSecs)});
        co_return response;
    }

    Identity::Ticket* current = ticketOf(identity, request, form, &ticketId);
    // The sign-in form of the same ticket may have been posted again for another account
    // meanwhile, which overwrites its userId. The hash was made for the earlier user, so a
    // mismatch ends the attempt.
    if (!current || current->userId != userId)
        co_return expiredPage();
    if (chosen.verdict == Chosen::sameAsBefore) {
        // The count lives in the ticket and so carries over from post to post. Starting at 0, four
        // refusals show the form again and the fifth closes the ticket.
        if (++current->refusedChoices >= kRefusedChoicesPerTicket) {
            identity->closeTicket(ticketId);
            co_return expiredPage();
        }
        co_return again(QStringLiteral("Choose a password other than the one you were given."));
    }
    // Stored before the ticket is closed and the code issued: should storing throw, no code goes
    // out and the page can be posted again. Passing false ends the demand for a change at the next
    // sign-in.
    passwords->storePassword(userId, chosen.hash, false);
    const Identity::Request authorization = current->request;
    identity->closeTicket(ticketId);
    co_return redirectTo(identity->issueCode(authorization, userId), HttpStatus::SeeOther);
}

} // namespace

// The handlers capture pointers copied out of the context, not the context itself, so what these
// point to must live as long as the router can call them.
void registerSignInRoutes(ApiRouter& router, ServiceContext& context)
{
    Identity* identity = context.identity;
    PasswordSignIn* passwords = context.passwords;

    router.add(
        HttpMethod::Get, QStringLiteral("/oauth/authorize"), RouteAuth::Public,
        [identity, repeatedLines = context.repeatedLines](const ApiRequest& request) {
            auto checked = identity->checkRequest(request.query);
            if (const auto* page = std::get_if<Identity::ErrorPage>(&checked))
                return signInHtml(HttpStatus(page->status),
                    sign_in_page::notice(QStringLiteral("Sign-in refused"), page->message));
            if (const auto* redirect = std::get_if<Identity::Redirect>(&checked))
                return redirectTo(*redirect, HttpStatus::Found);
            // Refers into checked, which lives until the handler returns. The two other
            // alternatives have returned by now; std::get would throw on them.
            const Identity::Request& authorization = std::get<Identity::Request>(checked);

            // The program on this computer: its secret comes in a header, which no page can
            // make a browser send to us (that would need a cross-origin preflight we never
            // allow).
            if (const QByteArray secret = request.header(kInstallationSecretHeader);
                !secret.isEmpty()) {
                // Once the header is there it decides alone: a wrong secret is refused and does
                // not fall through to the sign-in page. An empty header counts as none.
                if (!identity->acceptsInstallationSecret(secret)) {
                    repeatedLines->write(
                        QStringLiteral("orlinde-service: a sign-in with a wrong installation "
                                       "secret was refused"),
                        request.peerAddress);
                    return signInHtml(HttpStatus::Unauthorized,
                        sign_in_page::notice(QStringLiteral("Sign-in refused"),
                            QStringLiteral("This computer's sign-in secret was not accepted.")));
                }
                const auto account = identity->installationAccount();
                if (!account)
                    return redirectTo(Identity::deny(authorization, "access_denied",
                                          QStringLiteral("There is no local account.")),
                        HttpStatus::Found);
                return redirectTo(
                    identity->issueCode(authorization, account->id), HttpStatus::Found);
            }

            // Everyone else proves who they are on the sign-in page. A "login_hint" names an
            // account but proves nothing: it is not taken.
            QByteArray binding;
            // Yields two values that travel apart: the ticket in the form's hidden field, the
            // binding in the cookie. An empty ticket means no page could be opened.
            const QString ticket
                = identity->openTicket(authorization, &binding, request.peerAddress);
            if (ticket.isEmpty()) {
                ApiResponse busy = signInHtml(HttpStatus::ServiceUnavailable,
                    sign_in_page::notice(QStringLiteral("Too many sign-in pages are open"),
                        QStringLiteral("Close the sign-in pages you do not need, or try again "
                                       "in a few minutes.")));
                busy.headers.append({QByteArrayLiteral("Retry-After"),
                    QByteArray::number(kTicketsFullRetryAfterSecs)});
                return busy;
            }
            ApiResponse response
                = signInHtml(HttpStatus::Ok, sign_in_page::signInForm(ticket, {}, {}));
            // Path=/oauth covers both form routes. SameSite=Strict keeps the cookie off posts from
            // other sites, and Max-Age lets it end with the ticket.
            response.headers.append({QByteArrayLiteral("Set-Cookie"),
                ticketCookieName(ticket) + '=' + binding
                    + "; Path=/oauth; HttpOnly; SameSite=Strict; Max-Age="
                    + QByteArray::number(Identity::kTicketLifetimeSecs)});
            return response;
        },
        RouteOptions {.entry = true});

    // Raw hands over the body unparsed, as the post handlers split the form fields themselves.
    const RouteOptions formRoute {.body = RouteBody::Raw,
        .maxBodyBytes = kMaxSignInFormBytes,
        .contentType = QByteArrayLiteral("application/x-www-form-urlencoded"),
        .entry = true};
    // The lambda is no coroutine: it moves the request into postSignIn's own frame and returns the
    // task, so nothing depends on its captures during the wait.
    router.addAsync(
        HttpMethod::Post, QStringLiteral("/oauth/authorize"), RouteAuth::Public,
        [identity, passwords](
            ApiRequest request) { return postSignIn(identity, passwords, std::move(request)); },
        formRoute);
    router.addAsync(
        HttpMethod::Post, QStringLiteral("/oauth/password"), RouteAuth::Public,
        [identity, passwords](ApiRequest request) {
            return postNewPassword(identity, passwords, std::move(request));
        },
        formRoute);
}

} // namespace service
