/*
 * Sends a request through Qt's network manager and copies status, body, headers and error into an
 * HttpResult, so that nothing in it depends on the reply object.
 */
#include "http_test_client.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <memory>

QByteArray HttpResult::header(QByteArrayView name) const
{
    // Names match in any letter case, and the first match wins; a missing header gives an empty
    // value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject HttpResult::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager& network, QByteArray method, QUrl url,
    QByteArray body, HttpHeaders headers)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network.sendCustomRequest(request, method, body),
        [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();

    HttpResult result;
    // Without a response there is no status attribute, and the conversion gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    result.error = reply->error();
    co_return result;
}

HttpHeaders jsonHeaders(const QString& token)
{
    HttpHeaders headers {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // Only a null token leaves the header out; an empty but non-null one still sends it.
    if (!token.isNull())
        headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return headers;
}
