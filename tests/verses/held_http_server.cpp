/*
 * Accepts loopback connections, collects each request until it is complete and holds it until a
 * reply is given. Everything runs in event loop callbacks, so requests arrive only while the loop
 * turns, as it does inside waitUntil. onReadyRead stores a request and its socket at the same
 * index in two lists, and respond uses that index to write back. A rule, when set, may answer
 * straight from onReadyRead.
 */
#include "held_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTimer wake; // ends the wait for events at the deadline
        wake.setSingleShot(true);
        wake.start(int(deadline.remainingTime()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

HeldHttpServer::HeldHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, hence the loop.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HeldHttpServer::~HeldHttpServer() = default;

QString HeldHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

qsizetype HeldHttpServer::countPath(const QByteArray& path) const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
        [&](const Request& request) { return request.path == path; });
}

qsizetype HeldHttpServer::answeredCount() const
{
    return std::count_if(m_requests.cbegin(), m_requests.cend(),
        [](const Request& request) { return request.answered; });
}

bool HeldHttpServer::waitForRequests(qsizetype count)
{
    return waitUntil([&] { return m_requests.size() >= count; });
}

void HeldHttpServer::respond(qsizetype index, int status, QByteArray body)
{
    // The index must exist already; nothing here checks it.
    Request& request = m_requests[index];
    QTcpSocket* socket = m_sockets.value(index);
    // Marked even when the client has gone, so respondTo moves on to the next request.
    request.answered = true;
    if (!socket)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Held\r\n";
    out += "Content-Type: application/json\r\n";
    // The connection stays open, so the client needs the length to find the end of the body.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += body;
    socket->write(out);
}

bool HeldHttpServer::respondTo(const QByteArray& path, int status, QByteArray body,
    const std::function<bool(const Request&)>& where)
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const Request& request = m_requests[i];
        if (!request.answered && request.path == path && (!where || where(request))) {
            respond(i, status, std::move(body));
            return true;
        }
    }
    return false;
}

void HeldHttpServer::onReadyRead(QTcpSocket* socket)
{
    // A request may arrive in pieces; the bytes so far are kept on the socket itself.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0
            && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line's length: with headerEnd 60 and a 10-byte body, 74 bytes are needed.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + contentLength));
    // Both lists grow together, before the rule runs, because respond looks up the new last index.
    m_requests.append(request);
    m_sockets.append(socket);

    if (m_rule) {
        if (const auto reply = m_rule(request))
            respond(m_requests.size() - 1, reply->status, reply->body);
    }
}
