/*
 * Turns an authorization address into the HTTP requests a browser would send, ending them
 * differently according to `behaviour`. `open` records the address and hands the `visit` coroutine
 * to `launch` without awaiting it; `visit` then goes straight to the redirect address or first
 * lets `passProvider` work through the provider's pages with `get` and `post`. Those two overwrite
 * `finalStatus` and `finalBody` on every call, and `passProvider` reads both to choose its next
 * step, so the requests have to be awaited one after another.
 */
#include "test_browser.h"

#include "core/async/async.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

QUrl redirectTarget(const QUrl& authorizationUrl, const QList<QPair<QString, QString>>& items)
{
    // The redirect address sits percent-encoded inside the outer query, so it is decoded fully
    // before being parsed as a URL of its own.
    QUrl target(QUrlQuery(authorizationUrl)
                    .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery query;
    for (const auto& [key, value] : items)
        query.addQueryItem(key, value);
    // Replaces the whole query, so one already carried by the redirect address is dropped.
    target.setQuery(query);
    return target;
}

} // namespace

bool TestBrowser::open(const QUrl& url)
{
    // Recorded before the check for `ignore`, so a test can inspect the address even when nothing
    // is visited.
    authorizationUrl = url;
    if (behaviour != Behaviour::ignore)
        launch(visit(url), QStringLiteral("test-browser"));
    return true;
}

// Takes the address by value: the coroutine goes on after `open` has returned, when a reference
// could dangle.
QCoro::Task<void> TestBrowser::visit(QUrl url)
{
    const QString state
        = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    switch (behaviour) {
    case Behaviour::follow: {
        QUrl back;
        auto provider = passProvider(url, &back);
        co_await std::move(provider);
        // Without a redirect the browser stays where it is, and `finalStatus` and `finalBody`
        // still describe the provider's page.
        if (back.isValid()) {
            auto page = get(back, true, nullptr);
            co_await std::move(page);
        }
        break;
    }
    case Behaviour::decline: {
        // The provider is never contacted; the genuine state goes back, so only the error sets
        // this answer apart.
        auto page = get(
            redirectTarget(url, {{"error", "access_denied"}, {"state", state}}), true, nullptr);
        co_await std::move(page);
        break;
    }
    case Behaviour::forgeState: {
        auto page = get(
            redirectTarget(url, {{"code", "stolen"}, {"state", "someone-else"}}), true, nullptr);
        co_await std::move(page);
        break;
    }
    case Behaviour::tamperCode: {
        QUrl back;
        auto provider = passProvider(url, &back);
        co_await std::move(provider);
        // Only the code is swapped: the state and whatever else the provider sent stay as they
        // were.
        QUrlQuery query(back);
        query.removeAllQueryItems(QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("code"), QStringLiteral("guessed"));
        back.setQuery(query);
        auto page = get(back, true, nullptr);
        co_await std::move(page);
        break;
    }
    case Behaviour::ignore:
        break;
    }
}

QCoro::Task<void> TestBrowser::passProvider(QUrl url, QUrl* back)
{
    *back = QUrl();
    QUrl next;
    auto provider = get(url, false, &next);
    co_await std::move(provider);
    static const QRegularExpression ticketField(
        QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""));
    // A redirect ends the loop (302 / 100 is 3), a page keeps it going (200 / 100 is 2). Two
    // rounds are enough for a sign-in followed by a password change; an immediate redirect skips
    // the loop.
    for (int step = 0; step < 2 && finalStatus / 100 != 3; ++step) {
        // Read afresh in each round, because the previous `post` replaced `finalBody` with another
        // page.
        const auto ticket = ticketField.match(QString::fromUtf8(finalBody));
        if (!ticket.hasMatch())
            co_return;
        if (finalBody.contains("action=\"/oauth/password\"")) {
            auto changing = post(url.resolved(QUrl(QStringLiteral("/oauth/password"))),
                {{QStringLiteral("ticket"), ticket.captured(1)},
                    {QStringLiteral("password"), newPassword},
                    {QStringLiteral("repeat"), newPassword}},
                &next);
            co_await std::move(changing);
        } else {
            auto signingIn = post(url.resolved(QUrl(QStringLiteral("/oauth/authorize"))),
                {{QStringLiteral("ticket"), ticket.captured(1)}, {QStringLiteral("email"), email},
                    {QStringLiteral("password"), password}},
                &next);
            co_await std::move(signingIn);
        }
    }
    // `next` is filled in for pages too: without a Location header it resolves to the request's
    // own address. Only the status tells whether it is a redirect.
    if (finalStatus / 100 == 3)
        *back = next;
}

QCoro::Task<void> TestBrowser::post(QUrl url, QList<QPair<QString, QString>> form, QUrl* redirect)
{
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Leaves scheme, host and port. Browsers send this header with a form post, but Qt does not
    // add it by itself.
    request.setRawHeader("Origin", url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toEncoded());
    QUrlQuery body;
    // Values are encoded beforehand because `QUrlQuery` leaves a plus sign alone and form decoding
    // reads it as a blank: "a+b" has to travel as "a%2Bb".
    for (const auto& [key, value] : form)
        body.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.post(request, body.toString(QUrl::FullyEncoded).toUtf8()),
        [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    *redirect = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    // When no HTTP response came at all the attribute is invalid and this gives 0.
    finalStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    finalBody = reply->readAll();
}

QCoro::Task<void> TestBrowser::get(QUrl url, bool followRedirects, QUrl* redirect)
{
    QNetworkRequest request(url);
    // Followed redirects may not step down from https to http; with the manual policy the 3xx
    // reply itself is kept, so its Location can be read.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                        : QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    if (redirect)
        *redirect = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    finalStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    finalBody = reply->readAll();
}
