#pragma once

#include "service/api/api_request.h"
#include "service/api/api_response.h"
#include "service/api/api_router.h"

#include <QCoroTask>
#include <QPointer>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>
#include <deque>
#include <unordered_map>

namespace service {

class ApiRouter;

// Hands every complete HTTP request to the router and writes its reply. While a connection waits
// for the reply of an async route, its later requests queue behind it, so replies keep the
// order of their requests.
class ApiHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ApiHttpServer(const ApiRouter& router, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Queued {
        QHttpServerResponder responder;
        ApiRequest request;
        bool closeAfter = false;
    };

    void write(const QHttpServerRequest& request, QTcpSocket* socket, const ApiResponse& response);
    // A reply to HEAD (`headersOnly`) ends with its headers; a body would be read as the next
    // reply.
    static void writeResponse(
        QHttpServerResponder& responder, const ApiResponse& response, bool headersOnly = false);
    void answer(
        QTcpSocket* socket, QHttpServerResponder responder, ApiRequest request, bool closeAfter);
    void send(QTcpSocket* socket, QHttpServerResponder& responder, const ApiResponse& response,
        bool closeAfter, bool headersOnly);
    // The pending reply of `socket` went out: answers what queued behind it.
    void answerQueued(QTcpSocket* socket);
    // What the event log is told once the reply has gone out.
    struct Trace {
        RouteMatch match;
        QString path;
        QByteArray userAgent;
        qint64 startedNs = 0;
    };
    void report(const Trace& trace, const ApiResponse& response) const;
    static QCoro::Task<> finishLater(QPointer<ApiHttpServer> server, QPointer<QTcpSocket> socket,
        QHttpServerResponder responder, QCoro::Task<ApiResponse> pending, bool closeAfter,
        bool headersOnly, Trace trace);

    // A connection that has had an async reply: whether one is pending, and the requests that
    // arrived meanwhile.
    struct Line {
        bool busy = false;
        std::deque<Queued> queued;
    };

    const ApiRouter& m_router;
    std::unordered_map<QTcpSocket*, Line> m_lines;
};

} // namespace service
