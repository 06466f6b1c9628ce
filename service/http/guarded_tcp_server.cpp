#include "service/http/guarded_tcp_server.h"

#include <QTcpSocket>
#include <unistd.h>

namespace service {

GuardedTcpServer::GuardedTcpServer(ConnectionGuard::LimitSource maxRequestBytes, QObject* parent)
    : QTcpServer(parent)
    , m_maxRequestBytes(std::move(maxRequestBytes))
{ }

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    new ConnectionGuard(socket, m_maxRequestBytes); // owned by the socket
    addPendingConnection(socket);
}

} // namespace service
