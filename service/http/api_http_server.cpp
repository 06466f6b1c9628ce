#include "service/http/api_http_server.h"

#include "service/api/api_router.h"
#include "service/http/connection_guard.h"

#include <QMetaEnum>
#include <QTcpSocket>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

namespace service {

namespace {

std::optional<HttpMethod> apiMethod(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return HttpMethod::Get;
    case QHttpServerRequest::Method::Post:
        return HttpMethod::Post;
    case QHttpServerRequest::Method::Put:
        return HttpMethod::Put;
    case QHttpServerRequest::Method::Patch:
        return HttpMethod::Patch;
    case QHttpServerRequest::Method::Delete:
        return HttpMethod::Delete;
    default:
        return std::nullopt;
    }
}

QByteArray methodText(QHttpServerRequest::Method method)
{
    const char* key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    return key ? QByteArray(key).toUpper() : QByteArrayLiteral("UNKNOWN");
}

} // namespace

ApiHttpServer::ApiHttpServer(const ApiRouter& router, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_router(router)
{ }

bool ApiHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ConnectionGuard* guard = ConnectionGuard::of(socket);
    if (guard) {
        if (guard->hasRejected())
            return true; // already answered and closing
        guard->requestHandled();
    }

    ApiRequest apiRequest;
    apiRequest.method = apiMethod(request.method());
    apiRequest.methodText = methodText(request.method());
    apiRequest.path = request.url().path(QUrl::FullyEncoded);
    apiRequest.query = request.query();
    apiRequest.headers = request.headers();
    apiRequest.body = request.body();
    apiRequest.peerAddress = request.remoteAddress().toString();
    const bool closeAfter
        = apiRequest.header("connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
    ApiResponse response = m_router.dispatch(std::move(apiRequest));
    if (closeAfter)
        response.headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    write(request, socket, response);
    // The HTTP server keeps every connection open; a client that asked otherwise waits for EOF.
    if (closeAfter)
        socket->disconnectFromHost();
    return true;
}

void ApiHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    write(
        request, socket, ApiResponse::message(HttpStatus::NotFound, QStringLiteral("Not found.")));
}

void ApiHttpServer::write(
    const QHttpServerRequest& request, QTcpSocket* socket, const ApiResponse& response)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(response.status);
    if (!response.contentType.isEmpty())
        responder.writeHeader(QByteArrayLiteral("Content-Type"), response.contentType);
    responder.writeHeader(QByteArrayLiteral("Server"), QByteArrayLiteral("orlinde-service"));
    for (const auto& [name, value] : response.headers)
        responder.writeHeader(name, value);
    responder.writeHeader(
        QByteArrayLiteral("Content-Length"), QByteArray::number(response.body.size()));
    // A reply to HEAD ends with its headers; a body would be read as the next reply.
    responder.writeBody(
        request.method() == QHttpServerRequest::Method::Head ? QByteArray() : response.body);
}

} // namespace service
