#include "service/http/api_http_server.h"

#include "service/http/connection_guard.h"
#include "service/http/request_dispatcher.h"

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

ApiHttpServer::ApiHttpServer(RequestDispatcher& dispatcher, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_dispatcher(dispatcher)
{ }

ApiHttpServer::~ApiHttpServer() = default;

bool ApiHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ConnectionGuard* guard = ConnectionGuard::of(socket);
    if (guard) {
        if (guard->hasRejected())
            return true; // already answered and closing
        guard->requestHandled();
    }
    // Qt hands a WebSocket upgrade over, or closes it with our missing handler's reply, as soon
    // as this returns: a reply still on its way from the routes would find it gone. The API
    // serves no WebSocket (the realtime endpoint has its own port).
    if (request.value(QByteArrayLiteral("upgrade")).compare("websocket", Qt::CaseInsensitive) == 0)
        return false;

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
    const quint64 id = lineIdOf(socket);
    Line& line = m_lines[id];
    if (line.busy) {
        line.queued.push_back(
            Queued {makeResponder(request, socket), std::move(apiRequest), closeAfter});
        return true;
    }
    answer(id, line, makeResponder(request, socket), std::move(apiRequest), closeAfter);
    return true;
}

quint64 ApiHttpServer::lineIdOf(QTcpSocket* socket)
{
    if (const auto known = m_lineIds.find(socket); known != m_lineIds.end())
        return known->second;
    const quint64 id = m_nextLineId++;
    m_lineIds.emplace(socket, id);
    m_lines[id].socket = socket;
    connect(socket, &QObject::destroyed, this, [this, socket, id] {
        m_lines.erase(id);
        m_lineIds.erase(socket);
    });
    return id;
}

void ApiHttpServer::answer(
    quint64 id, Line& line, QHttpServerResponder responder, ApiRequest request, bool closeAfter)
{
    line.busy = true;
    line.responder.emplace(std::move(responder));
    line.closeAfter = closeAfter;
    line.headersOnly = request.methodText == "HEAD";
    m_dispatcher.dispatch(std::move(request), this,
        [this, id](const ApiResponse& response) { finish(id, response); });
    // Still owed: the client is not idle while it waits.
    if (line.busy) {
        if (ConnectionGuard* guard = ConnectionGuard::of(line.socket))
            guard->setReplyPending(true);
    }
}

void ApiHttpServer::finish(quint64 id, const ApiResponse& response)
{
    const auto found = m_lines.find(id);
    if (found == m_lines.end() || !found->second.busy)
        return;
    Line& line = found->second;
    QTcpSocket* socket = line.socket;
    {
        QHttpServerResponder responder = std::move(*line.responder);
        line.responder.reset();
        send(socket, responder, response, line.closeAfter, line.headersOnly);
    }
    line.busy = false;
    if (line.draining)
        return; // the loop further up answers the rest

    // Sockets are deleted later, never within this loop, so `line` stays.
    line.draining = true;
    while (
        !line.busy && !line.queued.empty() && socket->state() == QAbstractSocket::ConnectedState) {
        Queued next = std::move(line.queued.front());
        line.queued.pop_front();
        answer(id, line, std::move(next.responder), std::move(next.request), next.closeAfter);
    }
    line.draining = false;
    if (!line.busy) {
        if (ConnectionGuard* guard = ConnectionGuard::of(socket))
            guard->setReplyPending(false);
    }
}

void ApiHttpServer::send(QTcpSocket* socket, QHttpServerResponder& responder,
    const ApiResponse& response, bool closeAfter, bool headersOnly)
{
    if (!socket->isOpen())
        return;
    if (closeAfter) {
        ApiResponse closing = response;
        closing.headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
        writeResponse(responder, closing, headersOnly);
        // The HTTP server keeps every connection open; a client that asked otherwise waits for
        // EOF.
        socket->disconnectFromHost();
        return;
    }
    writeResponse(responder, response, headersOnly);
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
    writeResponse(responder, response, request.method() == QHttpServerRequest::Method::Head);
}

void ApiHttpServer::writeResponse(
    QHttpServerResponder& responder, const ApiResponse& response, bool headersOnly)
{
    responder.writeStatusLine(response.status);
    if (!response.contentType.isEmpty())
        responder.writeHeader(QByteArrayLiteral("Content-Type"), response.contentType);
    responder.writeHeader(QByteArrayLiteral("Server"), QByteArrayLiteral("orlinde-service"));
    for (const auto& [name, value] : response.headers)
        responder.writeHeader(name, value);
    responder.writeHeader(
        QByteArrayLiteral("Content-Length"), QByteArray::number(response.body.size()));
    responder.writeBody(headersOnly ? QByteArray() : response.body);
}

} // namespace service
