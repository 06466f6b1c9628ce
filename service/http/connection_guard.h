#pragma once

#include "service/api/api_response.h"

#include <QObject>
#include <functional>

class QTcpSocket;

namespace service {

// Watches one client connection beside the HTTP server, which buffers each request whole before
// anyone sees it: a request that grows past the largest body any route accepts is answered with
// 413 and the connection closed, instead of being buffered without end.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    using LimitSource = std::function<qint64()>;

    // Becomes a child of the socket. Must be created before the HTTP server connects to the
    // socket, so that it sees each chunk of data first.
    ConnectionGuard(QTcpSocket* socket, LimitSource maxRequestBytes);

    static ConnectionGuard* of(QTcpSocket* socket);

    // The HTTP server read a whole request: counting starts again for the next one.
    void requestHandled() { m_bytesSinceRequest = 0; }
    bool hasRejected() const { return m_rejected; }

    // Room for the request line and headers on top of the body limit.
    static constexpr qint64 headerAllowanceBytes = 128 * 1024;

private:
    void onReadyRead();
    void reject();

    QTcpSocket* m_socket;
    LimitSource m_maxRequestBytes;
    qint64 m_bytesSinceRequest = 0;
    bool m_rejected = false;
};

} // namespace service
