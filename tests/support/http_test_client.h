#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>

class QNetworkAccessManager;

// One HTTP exchange as a test sees it.
struct HttpResult {
    int status = 0; // 0 when no reply arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    QByteArray header(QByteArrayView name) const;
    // The body parsed as a JSON object; empty when it is not one.
    QJsonObject json() const;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Sends one request and waits for the whole reply.
QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager& network, QByteArray method, QUrl url,
    QByteArray body = {}, HttpHeaders headers = {});

// The request headers of the program's service client: JSON both ways, plus the bearer token.
HttpHeaders jsonHeaders(const QString& token = {});
