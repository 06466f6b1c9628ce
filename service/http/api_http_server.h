#pragma once

#include "service/api/api_request.h"
#include "service/api/api_response.h"
#include "service/http/connection_budget.h"
#include "service/http/device_work.h"
#include "service/http/http_request_parser.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <queue>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

class ClockTimer;
class QSocketNotifier;

namespace service {

struct ConnectionBudget;
struct DispatchedReply;
struct DispatchedRequest;
class ReplyChannel;
class RequestDispatcher;

// Serves the HTTP connections of one thread: accepts from a listening socket that it may share
// with servers on other threads, reads requests, has the dispatcher answer them and writes the
// replies. Everything it watches sits in one epoll set, which the thread's event loop watches
// through one socket notifier, and one timer covers every connection's time-outs: an open
// connection costs the thread no object, notifier or timer of its own.
//
// Connections with work take turns: a turn takes a few of a connection's requests, in what one
// read of 32 KB at most brought or an earlier one left, before the next connection with work has
// its turn, and a connection whose turn ended with more to do waits behind every other one with
// work. Newcomers are accepted, a batch at a time, and given a first, short turn between turns of
// the others, and a few milliseconds of turns at most separate two looks for newcomers and for
// replies. So whatever a crowd sends, a phone that connects, or asks on a connection it holds, is
// served after one turn of each connection with work at most.
//
// While a connection waits for a reply, its later requests queue behind it, so replies keep the
// order of their requests. What a connection holds for its client, whoever answered (the routes,
// the follow page's files, a refusal), is bounded by HttpLimits::maxHeldBytesPerConnection: once
// the replies its client has not taken, the requests waiting behind them and what its parser
// keeps reach it, as allocated, no further request is taken from its parser and nothing more is
// read from it until the client takes its replies; then the rest is answered, in order. A
// connection is closed when
// - the request line is not HTTP (400);
// - the head passes HttpLimits::maxRequestHeadBytes or maxHeaderLines (431);
// - the request grows past the largest body any route accepts (413), or past what all unfinished
//   requests may hold together, or those of devices on the network (503);
// - the head of the next request has not arrived within the head time-out (closed quietly when
//   nothing of it came, else 408), or the body pauses longer than the stall time-out, or falls
//   behind the minimum rate once the head time-out is spent (408);
// - a device on the network sends a request with a body while the routes refuse it uploads
//   (ConnectionBudget::refuseUploadsFrom): 429 with Retry-After once its head is read;
// - (not closed) a device on the network without an account asks for more work than
//   ConnectionBudget::work leaves it or all such devices: 429 with Retry-After, without the
//   routes;
// - a connection the budget has no place for (ConnectionBudget::admit: the cap, its source's
//   share, the room kept for this computer's own clients) is answered 503 at once;
// - a newcomer from the network took its place while it waited on its client (idle, or its
//   request still arriving): closed quietly;
// - its client has taken none of its replies within the head time-out while they fill what it
//   may hold: closed quietly once they are out.
// A refusal for bytes that follow a request whose reply is still owed waits for that reply.
class ApiHttpServer : public QObject {
    Q_OBJECT
public:
    // Takes `listeningSocket` (a descriptor of its own, closed with the server).
    ApiHttpServer(RequestDispatcher& dispatcher, std::shared_ptr<ConnectionBudget> budget,
        int listeningSocket, QObject* parent = nullptr);
    ~ApiHttpServer() override;

    // Starts accepting on the calling thread; returns the reason it cannot when it cannot.
    QString start();
    // Where its requests' replies come back (set by start()): closed, nothing more does, from
    // any thread. The server closes it when it goes.
    const std::shared_ptr<ReplyChannel>& replyChannel() const { return m_channel; }

private:
    struct Pending {
        ApiRequest request;
        // What it holds, counted against the budget while it waits in `queued`.
        qint64 bytes = 0;
        bool closeAfter = false;
        bool headersOnly = false;
        bool keepAliveAnnounced = false;
        // What it was charged of the work devices without an account may make.
        WorkTicket work;
        // Answered here, without the routes.
        std::optional<ApiResponse> local;
    };
    struct Connection {
        quint64 id = 0;
        int fd = -1;
        sockaddr_storage peer {};
        QString peerAddress;
        QString localAddress; // made on the first request
        ConnectionPlace place;
        HttpRequestParser parser;
        // A reply is owed for `inFlight`; requests that came meanwhile wait in `queued`.
        bool busy = false;
        Pending inFlight;
        // Told to the route of `inFlight` when the client goes before its reply.
        std::shared_ptr<std::atomic<bool>> inFlightClientGone;
        std::deque<Pending> queued;
        qint64 queuedBytes = 0;
        // Requests were left unread in the parser while `queued`, or what the client may hold,
        // was full.
        bool heldBack = false;
        // Waits in the round for its next turn (ApiHttpServer::m_round).
        bool inRound = false;
        // Counted in ConnectionBudget::waitingOnClients.
        bool waitingOnClient = false;
        QByteArray out; // written from `outPos` on once the socket takes more
        qsizetype outPos = 0;
        bool continueSent = false;
        // No more requests are read: the last reply goes out and the connection ends.
        bool closing = false;
        // The last reply is out and the sending side shut: what the client still sends is
        // dropped until it closes.
        bool lingering = false;
        bool peerClosed = false;
        // Closing after a refusal: the client may still be sending.
        bool refused = false;
        bool dead = false;
        struct Rejection {
            HttpStatus status;
            QString message;
            int retryAfterSeconds = 0;
        };
        std::optional<Rejection> deferredRejection;
        qint64 idleSinceMs = 0; // connection start, or the last request read or answered
        qint64 bodySinceMs = 0; // the last bytes of the body being read
        qint64 bodyStartMs = -1; // the end of its head, -1: no body being read
        qint64 closingSinceMs = 0;
        qint64 countedBytes = 0; // held against the shared budget
        qint64 accountedBytes = 0; // told to ConnectionBudget::heldBytes
        quint32 events = 0; // epoll interest now
        qint64 scheduledMs = -1; // the time-out entry in force, -1: none
        quint32 scheduleToken = 0;
    };
    class Scope;
    struct Deadline {
        qint64 atMs;
        quint64 id;
        quint32 token;
        bool operator>(const Deadline& other) const { return atMs > other.atMs; }
    };

    void onReady();
    void acceptSome();
    void pauseAccepting();
    void resumeAccepting();
    // The connection's turn: what it sent is read, `readBytes` at most, and its requests taken,
    // as far as a turn goes.
    void readFrom(Connection& connection, qint64 readBytes);
    // Gives the connection a turn after those already waiting for one.
    void runLater(Connection& connection);
    // A pass over the round once the event loop has turned, unless one is posted already.
    void postPass();
    void drainLingering(Connection& connection);
    // Takes the complete requests read, `requestsLeft` at most (counted down), and checks what
    // is left of the next one.
    void process(Connection& connection, int& requestsLeft);
    void take(Connection& connection, HttpRequest request);
    void start(Connection& connection, Pending pending);
    void onReplies(std::vector<DispatchedReply> replies);
    void finish(Connection& connection, const ApiResponse& response);
    // Answers what queued behind a reply, or a refusal that waited for it.
    void advance(Connection& connection);
    void send(Connection& connection, const ApiResponse& response, const Pending& request);
    void write(Connection& connection, QByteArrayView head, QByteArrayView body);
    void flush(Connection& connection);
    // `retryAfterSeconds` > 0 is told in a Retry-After header.
    void reject(Connection& connection, HttpStatus status, const QString& message,
        int retryAfterSeconds = 0);
    void beginClose(Connection& connection);
    void shutDownWhenWritten(Connection& connection);
    void drop(Connection& connection);
    // A newcomer from the network took the place of this idle or trickling connection.
    void onPlaceTaken(quint64 id);
    // Counts what the connection holds of unread requests against the shared budget; false
    // (after refusing it) when it grew past what may be held.
    bool countHeld(Connection& connection);
    // Gives back what its unfinished request held of the shared budget.
    void uncountBytes(Connection& connection);
    // What the client has not taken of its replies.
    static qsizetype unsent(const Connection& connection);
    // What it has allocated for its client: its replies' buffer with its room, the requests
    // waiting behind a reply and what its parser keeps (read and not taken, room included).
    static qint64 held(const Connection& connection);
    // What a connection costs whatever it holds: itself, its entry in the table and the epoll
    // set's, its parser, and the system's part of an idle socket that is not its send buffer.
    static constexpr qint64 connectionOverheadBytes = 2048;
    // Replies, or requests behind one, wait for the client.
    static bool owes(const Connection& connection);
    // What it owes its client, and holds, fills what it may hold: no room is left for another
    // request to wait behind its replies.
    bool full(const Connection& connection) const;
    // Its replies' buffer leaves room for another.
    bool roomForReplies(const Connection& connection) const;
    // Room at the end of its replies' buffer for `more` bytes.
    void makeRoom(Connection& connection, qsizetype more);
    // More of what the client sends may be read now.
    bool mayRead(const Connection& connection) const;
    // Tells the budget what the connection holds now (nothing once it is dropped).
    void noteHeld(Connection& connection);
    // A reply of `replyBytes` written now keeps what the connection holds within its bound.
    bool fits(const Connection& connection, qint64 replyBytes) const;
    void updateInterest(Connection& connection);
    // Sets the connection's time-out from its state.
    void schedule(Connection& connection);
    std::optional<qint64> deadlineOf(const Connection& connection) const;
    void onTimer();
    void expire(Connection& connection);
    void armTimer();
    void flushBatch();
    // Connections closed while in use are forgotten once nothing up the stack holds them.
    void reap();
    // What they gave back is handed to the system a while later, when it could not be now.
    void trimLater();

    Connection* find(quint64 id);
    qint64 nowMs() const;

    RequestDispatcher& m_dispatcher;
    std::shared_ptr<ConnectionBudget> m_budget;
    int m_listener;
    bool m_accepting = false;
    bool m_listenerNoDelay = false;
    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::shared_ptr<ReplyChannel> m_channel;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    quint64 m_nextId = 1;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_deadlines;
    std::unique_ptr<ClockTimer> m_timer;
    qint64 m_timerDueMs = -1;
    bool m_sweeping = false;
    std::unique_ptr<ClockTimer> m_resumeTimer;
    std::unique_ptr<ClockTimer> m_trimTimer;
    std::vector<DispatchedRequest> m_batch;
    // Connections with work, each waiting for its next turn, in the order they came to it; and
    // whether the event loop already has a pass of turns to run.
    std::deque<quint64> m_round;
    bool m_passPosted = false;
    std::vector<quint64> m_dropped;
    // What the dropped connections held, given back once they are forgotten.
    qint64 m_droppedBytes = 0;
    int m_depth = 0;
};

} // namespace service
