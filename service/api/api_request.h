#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <atomic>
#include <memory>
#include <optional>

namespace service {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

QByteArray methodName(HttpMethod method);

// One request as a route handler sees it. The HTTP layer fills the first block; the router adds
// the path parameters, the parsed body and the caller's identity before calling the handler.
struct ApiRequest {
    ApiRequest() = default;
    ApiRequest(const ApiRequest&) = default;
    ApiRequest& operator=(const ApiRequest&) = default;
    // QUrlQuery's move is not declared noexcept, which would make a growing vector of requests
    // copy every one of them instead of moving it.
    ApiRequest(ApiRequest&&) noexcept = default;
    ApiRequest& operator=(ApiRequest&&) noexcept = default;
    ~ApiRequest() = default;

    std::optional<HttpMethod> method; // absent for methods the API never serves (HEAD, ...)
    QByteArray methodText;
    QString path; // as sent, still percent-encoded
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString peerAddress; // the client's IP address
    QString localAddress; // the address of this machine the client reached
    // Set by the serving thread once the client has closed its connection before its reply;
    // null for a request that did not come over a connection. Long work may look at it.
    std::shared_ptr<const std::atomic<bool>> clientGone;

    QHash<QString, QString> params; // "{name}" segments of the route's pattern, decoded
    QJsonObject json; // the body of a JSON route; empty when it had none
    qint64 userId = 0; // the bearer token's owner; 0 when none was accepted
    qint64 tokenId = 0;
    // The token is a paired device's, which may only follow (see RouteOptions::followTokens).
    bool followOnly = false;
    // A pairing code or QR secret the serving thread redeemed as it read the request
    // (screenPairingPost): whom it pairs with. The route then redeems nothing itself.
    struct RedeemedPairing {
        qint64 userId = 0;
        bool window = false;
    };
    std::optional<RedeemedPairing> redeemedPairing;

    // Case-insensitive; empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The value of the cookie `name` in the Cookie headers, the first one sent; empty when
    // absent.
    QByteArray cookie(QByteArrayView name) const;
    QString param(const QString& name) const { return params.value(name); }
    bool isAuthenticated() const { return userId != 0; }
};

// What a "+" in form-encoded text stands for: a blank in a form's body, itself in a query that
// the program writes (QUrlQuery leaves a "+" of a value as it is).
enum class PlusSign { blank, plus };

// The fields of form-encoded text, each read back as the browser had it before encoding it:
// "%XX" is a byte and the bytes are UTF-8 (a malformed sequence reads as U+FFFD, as browsers
// read it). A field without "=" has an empty value; empty pieces between "&"s are no fields.
QList<QPair<QString, QString>> decodeFormFields(QByteArrayView encoded, PlusSign plus);

// The fields of a form-encoded body (application/x-www-form-urlencoded; "+" is a blank), read
// back exactly through queryItemValue(key, QUrl::FullyDecoded) and queryItems(FullyDecoded).
QUrlQuery formFields(const QByteArray& body);
// A request's query decoded the same way ("+" stays a "+"), for reading with FullyDecoded.
QUrlQuery queryFields(const QUrlQuery& query);
// The first value of `key` in a request's query, decoded the same way; empty when absent.
QString queryFieldValue(const QUrlQuery& query, QStringView key, PlusSign plus);

} // namespace service
