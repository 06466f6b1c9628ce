/*
 * Plays an HTTP server on a free loopback port for tests. Bytes that arrive gather per socket in
 * onReadyRead() until a request is complete; it is then recorded and handed to the script, whose
 * answer is to reply, reset the connection or stall. A stalled request stays open until the test
 * answers it through respond() or respondTo(). Requests and sockets are kept in two lists with
 * matching indexes, so an index into one finds its partner in the other.
 */
#include "scripted_http_server.h"

#include "wait_until.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool ScriptedHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Until a test sets another script, requests get a 200 with an empty JSON object.
    answerAlways(reply(200, "{}"));
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

void ScriptedHttpServer::answerAlways(Answer answer)
{
    m_script = [answer](const Request&) { return answer; };
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

qsizetype ScriptedHttpServer::countPath(const QByteArray& path) const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
        [&](const Request& request) { return request.path == path; });
}

qsizetype ScriptedHttpServer::answeredCount() const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
        [](const Request& request) { return request.answered; });
}

bool ScriptedHttpServer::waitForRequests(qsizetype count, int timeoutMs)
{
    return waitUntil([&] { return m_requests.size() >= count; }, timeoutMs);
}

void ScriptedHttpServer::respond(
    qsizetype index, int status, QByteArray body, const QByteArray& contentType)
{
    // The index must belong to a recorded request. It counts as answered even when there is no
    // socket left to write to.
    m_requests[index].answered = true;
    if (QTcpSocket* socket = m_sockets.value(index))
        writeReply(socket, status, body, contentType);
}

bool ScriptedHttpServer::respondTo(const QByteArray& path, int status, QByteArray body,
    const std::function<bool(const Request&)>& where)
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const Request& request = m_requests[i];
        // Takes the oldest open request for the path, so with two stalled requests for one path,
        // two calls answer them in order of arrival.
        if (!request.answered && request.path == path && (!where || where(request))) {
            respond(i, status, std::move(body));
            return true;
        }
    }
    return false;
}

ScriptedHttpServer::Answer ScriptedHttpServer::reply(
    int status, QByteArray body, QByteArray contentType)
{
    return Answer {Answer::Kind::reply, status, std::move(body), std::move(contentType)};
}

ScriptedHttpServer::Answer ScriptedHttpServer::stall()
{
    return Answer {Answer::Kind::stall, 0, {}, {}};
}

ScriptedHttpServer::Answer ScriptedHttpServer::reset()
{
    return Answer {Answer::Kind::reset, 0, {}, {}};
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket)
{
    // TCP may deliver a request in pieces, so what came earlier is kept on the socket and joined
    // with the new bytes.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Splitting at the line feed leaves a carriage return at the end, which trimmed() removes. A
    // missing part of the request line reads as empty.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({key, value});
        if (key.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 40 and a Content-Length of 10,
    // the request is complete at 54 bytes; without that header the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return; // wait for the rest of the body
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // Bytes past this request stay in the buffer as the start of the next one on the same
    // connection.
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + contentLength));
    // Recorded before the script runs, so the script's own request is already counted when it
    // looks at the server.
    m_requests.append(request);
    m_sockets.append(socket);

    const Answer answer = m_script(request);
    switch (answer.kind) {
    case Answer::Kind::stall:
        // Left unanswered on purpose, which is what lets respondTo() find it later.
        return;
    case Answer::Kind::reset:
        // A reset counts as answered too, so respondTo() passes over it.
        m_requests.last().answered = true;
        socket->abort();
        return;
    case Answer::Kind::reply:
        m_requests.last().answered = true;
        writeReply(socket, answer.status, answer.body, answer.contentType);
        return;
    }
}

void ScriptedHttpServer::writeReply(
    QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // The connection stays open after the reply, so the client needs the length to know where the
    // body ends.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += body;
    socket->write(out);
}
