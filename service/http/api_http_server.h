#pragma once

#include <QtHttpServer/QAbstractHttpServer>

namespace service {

class ApiRouter;
struct ApiResponse;

// Hands every complete HTTP request to the router and writes its reply.
class ApiHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ApiHttpServer(const ApiRouter& router, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void write(const QHttpServerRequest& request, QTcpSocket* socket, const ApiResponse& response);

    const ApiRouter& m_router;
};

} // namespace service
