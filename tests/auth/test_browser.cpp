#include "test_browser.h"

#include "core/async/async.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {

QUrl redirectTarget(const QUrl& authorizationUrl, const QList<QPair<QString, QString>>& items)
{
    QUrl target(QUrlQuery(authorizationUrl)
                    .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery query;
    for (const auto& [key, value] : items)
        query.addQueryItem(key, value);
    target.setQuery(query);
    return target;
}

} // namespace

bool TestBrowser::open(const QUrl& url)
{
    authorizationUrl = url;
    if (behaviour != Behaviour::ignore)
        launch(visit(url), QStringLiteral("test-browser"));
    return true;
}

QCoro::Task<void> TestBrowser::visit(QUrl url)
{
    const QString state
        = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    switch (behaviour) {
    case Behaviour::follow: {
        auto page = get(url, true, nullptr);
        co_await std::move(page);
        break;
    }
    case Behaviour::decline: {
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
        auto provider = get(url, false, &back);
        co_await std::move(provider);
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

QCoro::Task<void> TestBrowser::get(QUrl url, bool followRedirects, QUrl* redirect)
{
    QNetworkRequest request(url);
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
