#include "api_client.h"

#include "core/json/ordered_json.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/net/reply_deadline.h"

#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <memory>
#include <stdexcept>

namespace {

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("Null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("num");
    case QJsonValue::String:
        return QStringLiteral("String");
    case QJsonValue::Object:
        return QStringLiteral("Map");
    case QJsonValue::Array:
        return QStringLiteral("List");
    default:
        return QStringLiteral("undefined");
    }
}

// The reply text in the charset its Content-Type names; UTF-8 when it names none. Returns
// nothing when the charset is unknown or the bytes are not valid in it.
std::optional<QString> replyText(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset = "UTF-8";
    for (const QByteArray& param : contentType.split(';')) {
        const QByteArray trimmed = param.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed().replace('"', "");
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// No complete reply arrived: the connection failed, or broke off before the whole body was in.
// Qt also turns HTTP error statuses into error codes (400 into a protocol error, 407 into a
// proxy one); those are replies, and only the network layer's own codes (below 100) mean the
// transfer itself failed. A connection closed early is not always flagged by Qt (an error
// status's own code can hide it), so a body shorter than its Content-Length counts as cut
// short too, unless it came compressed and the length is that of the compressed bytes.
bool isTransportFailure(QNetworkReply& reply, int status, const QByteArray& body)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (status == 0)
        return error != QNetworkReply::NoError;
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        return true;
    if (reply.hasRawHeader("Content-Encoding"))
        return false;
    bool known = false;
    const qint64 declared = reply.rawHeader("Content-Length").trimmed().toLongLong(&known);
    return known && body.size() < declared;
}

QString transportError(const QNetworkReply& reply, const QString& path)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply.error();
    if (error != QNetworkReply::NoError
        && (status == 0 || error < QNetworkReply::ProxyConnectionRefusedError))
        return reply.errorString();
    return QStringLiteral("The reply from %1 was cut short").arg(path);
}

std::optional<QJsonValue> parseJson(const QString& text)
{
    // QJsonDocument only takes an object or array at the top; wrap to accept any value.
    QJsonParseError error;
    const QJsonDocument doc
        = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

// The client went (with its network manager) while the request travelled: the caller learns it
// as a failure to reach the service, never reported, as nobody is left to report to.
TransportException clientEnded(const QString& path)
{
    return TransportException(TransportException::Kind::network,
        QStringLiteral("Request to %1 ended with the service client").arg(path));
}

} // namespace

ApiPath& ApiPath::segment(const QString& value)
{
    if (value == QLatin1String(".") || value == QLatin1String(".."))
        throw std::invalid_argument("a path segment cannot be \"" + value.toStdString() + '"');
    m_path += QLatin1Char('/') + encode(value, Part::segment);
    return *this;
}

ApiPath& ApiPath::segment(qint64 value)
{
    return segment(QString::number(value));
}

ApiPath& ApiPath::query(const QString& name, const QString& value)
{
    m_path += QLatin1Char(m_hasQuery ? '&' : '?') + encode(name, Part::query) + QLatin1Char('=')
        + encode(value, Part::query);
    m_hasQuery = true;
    return *this;
}

ApiPath& ApiPath::query(const QString& name, qint64 value)
{
    return query(name, QString::number(value));
}

QString ApiPath::encode(const QString& value, Part part)
{
    QByteArray encoded = QUrl::toPercentEncoding(value);
    // The service reads its query the form way, where "+" is the blank ("+" itself is %2B).
    if (part == Part::query)
        encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

ApiClient::ApiClient(QString baseUrl, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_network(new QNetworkAccessManager(this))
    , m_clock(clock)
{
    // Time-outs are ours; Qt must not add an inactivity time-out of its own.
    m_network->setTransferTimeout(0);
}

ApiClient::~ApiClient() = default;

QNetworkRequest ApiClient::makeRequest(const QString& path, bool json) const
{
    QNetworkRequest request(QUrl(m_baseUrl + path, QUrl::StrictMode));
    if (json)
        request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    if (m_token)
        request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QCoro::Task<ApiClient::RawReply> ApiClient::send(
    QString path, QByteArray method, std::optional<QByteArray> body, Timeout timeout)
{
    Clock& clock = m_clock;
    const qint64 startMs = clock.steadyMs();
    QPointer<ApiClient> self(this);

    ReplyPtr reply(body ? m_network->sendCustomRequest(makeRequest(path, true), method, *body)
                        : m_network->sendCustomRequest(makeRequest(path, true), method));
    ReplyDeadline deadline(reply.get(), timeout, clock);

    ReplyAnswer answer(reply);
    if (!co_await answer)
        throw clientEnded(path);
    deadline.stop();
    const bool timedOut = deadline.timedOut();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray replyBody = timedOut ? QByteArray() : reply->readAll();
    const bool noReply = timedOut || isTransportFailure(*reply, status, replyBody);
    if (noReply) {
        ApiFailure failure {path, QString::fromLatin1(method), {}, 0, std::nullopt, std::nullopt};
        if (timedOut) {
            failure.failureName = QStringLiteral("http_timeout");
            failure.durationMs = timeout.count();
            failure.timeoutMs = timeout.count();
        } else {
            failure.failureName = QStringLiteral("http_network_error");
            failure.durationMs = clock.steadyMs() - startMs;
        }
        if (self)
            self->reportFailure(failure);
        if (timedOut) {
            throw TransportException(TransportException::Kind::timeout,
                QStringLiteral("Request to %1 timed out after %2 ms")
                    .arg(path, QString::number(timeout.count())));
        }
        throw TransportException(TransportException::Kind::network, transportError(*reply, path));
    }

    RawReply raw {
        status, replyBody, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    if (status >= 500 && self) {
        self->reportFailure({path, QString::fromLatin1(method), QStringLiteral("http_5xx"),
            clock.steadyMs() - startMs, status, std::nullopt});
    }
    co_return raw;
}

QJsonObject ApiClient::decode(const RawReply& reply)
{
    const std::optional<QString> text = replyText(reply.body, reply.contentType);
    const bool success = reply.status >= 200 && reply.status <= 299;
    QJsonValue value = QJsonObject();
    if (!text) {
        throw ApiException(
            reply.status, QStringLiteral("Invalid JSON response"), QString::fromUtf8(reply.body));
    }
    if (!text->isEmpty()) {
        const std::optional<QJsonValue> parsed = parseJson(*text);
        if (!parsed)
            throw ApiException(reply.status, QStringLiteral("Invalid JSON response"), *text);
        value = *parsed;
    }
    if (success) {
        if (value.isObject())
            return value.toObject();
        return QJsonObject {{QStringLiteral("data"), value}};
    }
    QString message = QStringLiteral("HTTP %1").arg(reply.status);
    // A "message" that is not text says nothing we could show; the status does.
    if (value.isObject() && value.toObject().value(QLatin1String("message")).isString())
        message = value.toObject().value(QLatin1String("message")).toString();
    throw ApiException(reply.status, message, value);
}

void ApiClient::reportFailure(const ApiFailure& failure) const
{
    if (failure.endpoint.contains(QLatin1String("/api/v1/client-events")))
        return;
    if (!m_onFailure)
        return;
    try {
        m_onFailure(failure);
    } catch (...) {
        // Reporting never changes what the caller of the request sees.
        UncaughtErrors::logSwallowed("[api] reporting a failed request");
    }
}

QCoro::Task<QJsonObject> ApiClient::get(QString path, Timeout timeout)
{
    const RawReply reply = co_await send(path, "GET", std::nullopt, timeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::post(
    QString path, std::optional<QJsonObject> body, Timeout timeout)
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    const RawReply reply = co_await send(path, "POST", bytes, timeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::postOrdered(
    QString path, const OrderedJson& body, Timeout timeout)
{
    // Encoded before the first suspension: the caller's body need not outlive the request.
    std::optional<QByteArray> bytes = body.toJson();
    const RawReply reply = co_await send(path, "POST", std::move(bytes), timeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::postJson(QString path, QByteArray jsonBody, Timeout timeout)
{
    const RawReply reply = co_await send(path, "POST", std::move(jsonBody), timeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::putOrdered(QString path, const OrderedJson& body)
{
    // Encoded before the first suspension: the caller's body need not outlive the request.
    std::optional<QByteArray> bytes = body.toJson();
    const RawReply reply = co_await send(path, "PUT", std::move(bytes), kDefaultTimeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::patchOrdered(QString path, const OrderedJson& body)
{
    std::optional<QByteArray> bytes = body.toJson();
    const RawReply reply = co_await send(path, "PATCH", std::move(bytes), kDefaultTimeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::put(QString path, QJsonObject body)
{
    const RawReply reply = co_await send(
        path, "PUT", QJsonDocument(body).toJson(QJsonDocument::Compact), kDefaultTimeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::patch(QString path, QJsonObject body)
{
    const RawReply reply = co_await send(
        path, "PATCH", QJsonDocument(body).toJson(QJsonDocument::Compact), kDefaultTimeout);
    co_return decode(reply);
}

QCoro::Task<QJsonObject> ApiClient::del(QString path)
{
    const RawReply reply = co_await send(path, "DELETE", std::nullopt, kDefaultTimeout);
    co_return decode(reply);
}

QCoro::Task<QJsonArray> ApiClient::getList(QString path)
{
    const RawReply reply = co_await send(path, "GET", std::nullopt, kDefaultTimeout);
    const QString raw
        = replyText(reply.body, reply.contentType).value_or(QString::fromUtf8(reply.body));
    if (reply.status < 200 || reply.status > 299)
        throw ApiException(reply.status, QStringLiteral("HTTP %1").arg(reply.status), raw);
    const std::optional<QJsonValue> parsed = parseJson(raw);
    if (!parsed)
        throw JsonFormatException(QStringLiteral("Unexpected reply from %1: not JSON").arg(path));
    if (!parsed->isArray()) {
        throw ApiException(
            reply.status, QStringLiteral("Expected JSON array, got ") + jsonTypeName(*parsed), raw);
    }
    co_return parsed->toArray();
}

QCoro::Task<QJsonObject> ApiClient::uploadFile(QString path, QByteArray bytes, QString fileName)
{
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    QString safeName = fileName;
    safeName.replace(QLatin1Char('"'), QLatin1Char('_'))
        .remove(QLatin1Char('\r'))
        .remove(QLatin1Char('\n'));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"image\"; filename=\"%1\"").arg(safeName));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    part.setBody(bytes);
    multipart->append(part);

    ReplyPtr reply(m_network->post(makeRequest(path, false), multipart.get()));
    multipart->setParent(reply.get());
    multipart.release();

    // The time-out covers sending and the start of the reply; the body is then read in full.
    ReplyDeadline deadline(reply.get(), kUploadTimeout, m_clock);
    deadline.stopWhenHeadersArrive();

    ReplyAnswer answer(reply);
    if (!co_await answer)
        throw clientEnded(path);
    deadline.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (deadline.timedOut()) {
        throw TransportException(TransportException::Kind::timeout,
            QStringLiteral("Upload to %1 timed out after %2 ms")
                .arg(path, QString::number(kUploadTimeout.count())));
    }
    const QByteArray replyBody = reply->readAll();
    if (isTransportFailure(*reply, status, replyBody))
        throw TransportException(TransportException::Kind::network, transportError(*reply, path));
    co_return decode(RawReply {
        status, replyBody, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()});
}
