#include "service/http/api_http_server.h"

#include "service/api/api_router.h"
#include "service/http/connection_guard.h"

#include <QCoroTask>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <chrono>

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

// Handling time is measured, never waited on, so it reads the steady clock directly.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Detached: runs until the reply is ready, then writes it if server and connection still exist.
// Everything it uses lives in its own frame.
QCoro::Task<> ApiHttpServer::finishLater(QPointer<ApiHttpServer> server,
    QPointer<QTcpSocket> socket, QHttpServerResponder responder, QCoro::Task<ApiResponse> pending,
    bool closeAfter, bool headersOnly, Trace trace)
{
    const ApiResponse response = co_await std::move(pending);
    if (!server || !socket)
        co_return;
    server->send(socket, responder, response, closeAfter, headersOnly);
    server->report(trace, response);
    server->answerQueued(socket);
}

void ApiHttpServer::report(const Trace& trace, const ApiResponse& response) const
{
    m_router.reportHandled(trace.match, trace.path, int(response.status),
        (steadyNowNs() - trace.startedNs) / 1'000'000, trace.userAgent);
}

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
    if (const auto line = m_lines.find(socket); line != m_lines.end() && line->second.busy) {
        line->second.queued.push_back(
            Queued {makeResponder(request, socket), std::move(apiRequest), closeAfter});
        return true;
    }
    answer(socket, makeResponder(request, socket), std::move(apiRequest), closeAfter);
    return true;
}

void ApiHttpServer::answer(
    QTcpSocket* socket, QHttpServerResponder responder, ApiRequest request, bool closeAfter)
{
    const bool headersOnly = request.methodText == "HEAD";
    Trace trace {.match = {},
        .path = request.path,
        .userAgent = request.header("user-agent"),
        .startedNs = steadyNowNs()};
    ApiRouter::Reply reply = m_router.handle(std::move(request), &trace.match);
    if (auto* response = std::get_if<ApiResponse>(&reply)) {
        send(socket, responder, *response, closeAfter, headersOnly);
        report(trace, *response);
        return;
    }
    if (!m_lines.contains(socket))
        connect(socket, &QObject::destroyed, this, [this, socket] { m_lines.erase(socket); });
    m_lines[socket].busy = true;
    if (ConnectionGuard* guard = ConnectionGuard::of(socket))
        guard->setReplyPending(true);
    // Runs on by itself once this handle is gone.
    auto detached = finishLater(this, socket, std::move(responder),
        std::get<QCoro::Task<ApiResponse>>(std::move(reply)), closeAfter, headersOnly,
        std::move(trace));
}

void ApiHttpServer::answerQueued(QTcpSocket* socket)
{
    const auto line = m_lines.find(socket);
    if (line == m_lines.end())
        return;
    line->second.busy = false;
    std::deque<Queued> queued = std::exchange(line->second.queued, {});
    while (!queued.empty() && socket->state() == QAbstractSocket::ConnectedState) {
        Queued next = std::move(queued.front());
        queued.pop_front();
        answer(socket, std::move(next.responder), std::move(next.request), next.closeAfter);
        if (m_lines[socket].busy) {
            // It waits in turn: the rest stay queued behind it, ahead of anything newer.
            std::deque<Queued>& rest = m_lines[socket].queued;
            for (auto it = queued.rbegin(); it != queued.rend(); ++it)
                rest.push_front(std::move(*it));
            return;
        }
    }
    if (ConnectionGuard* guard = ConnectionGuard::of(socket))
        guard->setReplyPending(false);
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
