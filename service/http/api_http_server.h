#pragma once

#include "service/api/api_request.h"
#include "service/api/api_response.h"

#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>
#include <deque>
#include <optional>
#include <unordered_map>

namespace service {

class RequestDispatcher;

// Hands every complete HTTP request of its connections to the dispatcher and writes the reply.
// It runs on the thread that serves its connections; the routes run wherever the dispatcher
// does. While a connection waits for a reply, its later requests queue behind it, so replies
// keep the order of their requests.
class ApiHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ApiHttpServer(RequestDispatcher& dispatcher, QObject* parent = nullptr);
    ~ApiHttpServer() override;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Queued {
        QHttpServerResponder responder;
        ApiRequest request;
        bool closeAfter = false;
    };
    // One connection's requests: the one whose reply is awaited, and those that arrived
    // meanwhile.
    struct Line {
        QTcpSocket* socket = nullptr;
        bool busy = false;
        // Answering what queued up, further in the call stack.
        bool draining = false;
        std::optional<QHttpServerResponder> responder;
        bool closeAfter = false;
        bool headersOnly = false;
        std::deque<Queued> queued;
    };

    // The connection's line, made on its first request.
    quint64 lineIdOf(QTcpSocket* socket);
    void answer(quint64 id, Line& line, QHttpServerResponder responder, ApiRequest request,
        bool closeAfter);
    // The reply for the awaited request of connection `id`: writes it and answers what queued
    // behind it.
    void finish(quint64 id, const ApiResponse& response);
    void send(QTcpSocket* socket, QHttpServerResponder& responder, const ApiResponse& response,
        bool closeAfter, bool headersOnly);
    void write(const QHttpServerRequest& request, QTcpSocket* socket, const ApiResponse& response);
    // A reply to HEAD (`headersOnly`) ends with its headers; a body would be read as the next
    // reply.
    static void writeResponse(
        QHttpServerResponder& responder, const ApiResponse& response, bool headersOnly = false);

    RequestDispatcher& m_dispatcher;
    // By an id of their own, not the socket: a reply may come back after its socket is gone and
    // another took its address.
    std::unordered_map<quint64, Line> m_lines;
    std::unordered_map<QTcpSocket*, quint64> m_lineIds;
    quint64 m_nextLineId = 1;
};

} // namespace service
