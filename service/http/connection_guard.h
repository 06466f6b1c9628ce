#pragma once

#include "service/api/api_response.h"
#include "service/http/http_limits.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clock;
class ClockTimer;
class QTcpSocket;

namespace service {

// What every connection of the service shares, whichever thread serves it. Held by the servers
// and by each guard, so that guards destroyed after their server (sockets are its children)
// still find it.
struct ConnectionBudget {
    HttpLimits limits;
    // Makes each guard's timer on the guard's own thread.
    Clock* clock = nullptr;
    // The largest request body any route accepts; called from every serving thread.
    std::function<qint64()> maxRequestBytes;
    // The connection limit in force: the configured one, or less where the process may not
    // open that many files.
    int connectionCap = 0;
    std::atomic<int> openConnections = 0;
    std::atomic<qint64> pendingRequestBytes = 0;
};

// Watches one client connection beside the HTTP server, which buffers each request whole before
// anyone sees it and keeps a connection open for as long as the client likes. The guard sees
// each chunk of data first and closes the connection when
// - the request line is not HTTP (400; the HTTP server's parser would close without a word);
// - the request grows past the largest body any route accepts (413), or past what all unfinished
//   requests may hold together (503);
// - the head of the next request has not arrived within the head time-out (closed quietly when
//   nothing of it came, else 408), or the body pauses longer than the stall time-out (408).
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // Becomes a child of the socket. Must be created before the HTTP server connects to the
    // socket, so that it sees each chunk of data first.
    // `waited`: how long the connection was open before (counts against the head time-out).
    ConnectionGuard(QTcpSocket* socket, std::shared_ptr<ConnectionBudget> budget,
        std::chrono::milliseconds waited = {});
    ~ConnectionGuard() override;

    static ConnectionGuard* of(QTcpSocket* socket);

    // The HTTP server read a whole request: counting and timing start again for the next one.
    void requestHandled();
    // While the service still owes the connection a reply, the client is not idle: the head
    // time-out waits until the reply has gone out, and so does any refusal of what follows.
    void setReplyPending(bool pending);
    bool hasRejected() const { return m_phase == Phase::closing; }

    // Room for the request line and headers on top of the body limit.
    static constexpr qint64 headerAllowanceBytes = 128 * 1024;

private:
    enum class Phase { idle, requestLine, headers, body, closing };

    void onReadyRead();
    void onTimeout();
    // Follows the request line and headers through `bytes`; false when the request line is not
    // HTTP. Moves to the body phase at the blank line that ends the head.
    bool scanHead(QByteArrayView bytes);
    void reject(HttpStatus status, const QString& message);
    void shutDown();
    void releasePendingBytes();

    QTcpSocket* m_socket;
    std::shared_ptr<ConnectionBudget> m_budget;
    std::unique_ptr<ClockTimer> m_timer;
    Phase m_phase = Phase::idle;
    qint64 m_bytesSinceRequest = 0;
    // Where the request line has got to, and the length of the header line being read.
    int m_lineState = 0;
    qint64 m_lineLength = 0;
    bool m_replyPending = false;
    // A refusal that waits for the reply still owed: replies go out in the order of requests.
    std::optional<std::pair<HttpStatus, QString>> m_deferredRejection;
};

} // namespace service
