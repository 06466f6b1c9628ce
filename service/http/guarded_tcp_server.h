#pragma once

#include "service/http/connection_guard.h"

#include <QTcpServer>

namespace service {

// A TCP server that puts a ConnectionGuard on every connection before handing it on.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(ConnectionGuard::LimitSource maxRequestBytes, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard::LimitSource m_maxRequestBytes;
};

} // namespace service
