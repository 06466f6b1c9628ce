#include "service/http/connection_guard.h"

#include <QTcpSocket>

namespace service {

ConnectionGuard::ConnectionGuard(QTcpSocket* socket, LimitSource maxRequestBytes)
    : QObject(socket)
    , m_socket(socket)
    , m_maxRequestBytes(std::move(maxRequestBytes))
{
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
}

ConnectionGuard* ConnectionGuard::of(QTcpSocket* socket)
{
    return socket ? socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void ConnectionGuard::onReadyRead()
{
    if (m_rejected) {
        // The reply is out; whatever the client still sends is not worth buffering.
        if (m_socket->bytesToWrite() == 0)
            m_socket->abort();
        return;
    }

    // Only unread bytes count: the HTTP server reads everything on each readyRead after us.
    m_bytesSinceRequest += m_socket->bytesAvailable();
    if (m_bytesSinceRequest > m_maxRequestBytes() + headerAllowanceBytes)
        reject();
}

void ConnectionGuard::reject()
{
    m_rejected = true;
    const QByteArray body = ApiResponse::message(
        HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."))
                                .body;
    const QByteArray reply = "HTTP/1.1 413 Payload Too Large\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: "
        + QByteArray::number(body.size())
        + "\r\nConnection: close\r\nServer: orlinde-service\r\n\r\n" + body;
    m_socket->write(reply);
    connect(
        m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater, Qt::UniqueConnection);
    m_socket->disconnectFromHost();
}

} // namespace service
