#include "service/http/api_http_server.h"

#include "platform/time/clock.h"
#include "service/http/connection_budget.h"
#include "service/http/request_dispatcher.h"
#include "service/http/static_files.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QUrl>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace service {

namespace {

// Epoll data of the listening socket; connections count from 1.
constexpr quint64 listenerId = 0;
// A connection whose requests wait for a route's reply is not read further until these go down
// (what they hold is bounded by HttpLimits::maxHeldBytesPerConnection).
constexpr size_t maxQueuedRequests = 16;
// A connection's turn: at most this many of its requests taken, and one read of at most this
// much, before the others with work get theirs. A crowd sending requests faster than they are
// answered then makes a newcomer, or a phone asking on a connection it holds, wait for one turn
// of each of them, however much each has sent. (A body in chunks of a byte costs far more to
// take than its size says: a turn is bounded in bytes as well as in requests.)
constexpr int maxRequestsPerTurn = 4;
constexpr qint64 maxReadPerTurn = 32 * 1024;
// A newcomer's first turn, taken as it is accepted, reads less: enough for the request a phone or
// a browser opens with, while a crowd connecting again and again, each time with as much as its
// socket takes, costs little before the others' turns. The rest comes in its turns.
constexpr qint64 firstTurnReadBytes = 4 * 1024;
// Between two looks at what the system has for this thread (newcomers, replies the routes sent
// back, time-outs): turns given at most, and the time they may take together. Turns differ in
// cost (a body in chunks of a byte takes longer than the bytes of one request), so the count
// alone could keep a reply waiting while a crowd's expensive turns run.
constexpr int maxTurnsPerPass = 256;
constexpr std::chrono::microseconds passBudget {2000};
// Looks at once for what the system has: each takes in up to the size of one batch of events.
constexpr int maxPollsPerPass = 8;

const QString notHttp = QStringLiteral("The request is not valid HTTP.");
const QString headTooLarge = QStringLiteral("The request head is too large.");

// What a request read off the wire holds until the routes have it. Its target is kept as text
// of two bytes a character, and its query as a list of pairs, each item costing what a kept
// header does: a query of a thousand empty items in 2 KB would otherwise hold 100 KB.
qint64 heldBy(const HttpRequest& request)
{
    const qsizetype query = request.target.indexOf('?');
    const qint64 queryItems = query < 0 ? 0 : request.target.count('&') + 1;
    qint64 bytes = request.method.size() + 2 * request.target.size() + request.body.size()
        + queryItems * HttpRequestParser::headerBookkeepingBytes;
    for (const auto& [name, value] : request.headers)
        bytes += name.size() + value.size() + HttpRequestParser::headerBookkeepingBytes;
    return bytes;
}

// What a reply made on this thread adds to what its connection holds: its body and a head.
qint64 replyBytes(const ApiResponse& response)
{
    constexpr qint64 headBytes = 256;
    qint64 bytes = headBytes + response.body.size();
    for (const auto& [name, value] : response.headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

std::optional<HttpMethod> apiMethod(QByteArrayView method)
{
    if (method == "GET")
        return HttpMethod::Get;
    if (method == "POST")
        return HttpMethod::Post;
    if (method == "PUT")
        return HttpMethod::Put;
    if (method == "PATCH")
        return HttpMethod::Patch;
    if (method == "DELETE")
        return HttpMethod::Delete;
    return std::nullopt;
}

QByteArrayView reasonPhrase(HttpStatus status)
{
    switch (int(status)) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace

// Connections closed while something up the call stack may still hold them are forgotten when
// the outermost call returns.
class ApiHttpServer::Scope {
public:
    explicit Scope(ApiHttpServer& server)
        : m_server(server)
    {
        ++m_server.m_depth;
    }
    ~Scope()
    {
        if (--m_server.m_depth == 0)
            m_server.reap();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    ApiHttpServer& m_server;
};

ApiHttpServer::ApiHttpServer(RequestDispatcher& dispatcher,
    std::shared_ptr<ConnectionBudget> budget, int listeningSocket, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_budget(std::move(budget))
    , m_listener(listeningSocket)
{
    static_assert(sizeof(Connection) + 256 <= connectionOverheadBytes);
}

ApiHttpServer::~ApiHttpServer()
{
    // Replies still on their way, and requests not yet run, end here: nothing reaches this
    // server once it has gone.
    if (m_channel)
        m_channel->close();
    delete m_notifier;
    ++m_depth;
    for (auto& [id, connection] : m_connections)
        drop(*connection);
    m_connections.clear();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString ApiHttpServer::start()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // Only one of the threads sharing the socket is woken for a connection.
    epoll_event event {};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = listenerId;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // Connections take the option from a listening socket that has it, saving a call for each.
    int noDelay = 0;
    socklen_t noDelayLength = sizeof(noDelay);
    m_listenerNoDelay
        = ::getsockopt(m_listener, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelayLength) == 0
        && noDelay != 0;
    m_accepting = true;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ApiHttpServer::onReady);
    m_channel = std::make_shared<ReplyChannel>(
        this, [this](std::vector<DispatchedReply> replies) { onReplies(std::move(replies)); });
    m_timer = m_budget->clock->createTimer(TimerMode::singleShot, [this] { onTimer(); });
    m_resumeTimer
        = m_budget->clock->createTimer(TimerMode::singleShot, [this] { resumeAccepting(); });
    m_trimTimer = m_budget->clock->createTimer(TimerMode::singleShot, [this] {
        if (m_budget->gaveBack(0))
            trimLater();
    });
    return {};
}

qint64 ApiHttpServer::nowMs() const
{
    return m_budget->clock->steadyMs();
}

ApiHttpServer::Connection* ApiHttpServer::find(quint64 id)
{
    const auto found = m_connections.find(id);
    return found == m_connections.end() || found->second->dead ? nullptr : found->second.get();
}

void ApiHttpServer::onReady()
{
    const Scope scope(*this);
    // First everything the system has news of, which costs little: newcomers are accepted (and
    // their first request read), replies go out, and a connection with more to read joins the
    // round. It is not read here: a connection the round holds is not watched for reading, so a
    // crowd with work never hides a newcomer from this look.
    epoll_event events[128];
    bool accepted = false;
    for (int poll = 0; poll < maxPollsPerPass; ++poll) {
        const int ready = ::epoll_wait(m_epoll, events, int(std::size(events)), 0);
        for (int i = 0; i < ready; ++i) {
            const quint64 id = events[i].data.u64;
            // One batch of newcomers a pass: a crowd connecting without end does not hold up the
            // turns of those already in.
            if (id == listenerId) {
                if (!std::exchange(accepted, true))
                    acceptSome();
                continue;
            }
            Connection* connection = find(id);
            if (!connection)
                continue;
            const quint32 happened = events[i].events;
            // Hung up both ways: nothing it is still owed can reach it, and what it sent is not
            // read while it holds all it may.
            if ((happened & EPOLLERR)
                || ((happened & EPOLLHUP) && (connection->peerClosed || !mayRead(*connection)))) {
                drop(*connection);
                continue;
            }
            if (happened & EPOLLOUT)
                flush(*connection);
            if (!connection->dead && (happened & (EPOLLIN | EPOLLHUP)))
                runLater(*connection);
        }
        if (ready < int(std::size(events)))
            break;
    }
    // The routes start on what newcomers asked while the round goes on.
    flushBatch();
    // Then the next turns of the round, in the order the connections joined it. Once each has
    // had one, what they asked of the routes goes there before anyone's next turn.
    size_t roundLeft = m_round.size();
    // The work is timed, not waited on: the steady clock is read directly.
    const auto passEnd = std::chrono::steady_clock::now() + passBudget;
    for (int turn = 0; turn < maxTurnsPerPass && !m_round.empty(); ++turn) {
        if (roundLeft-- == 0) {
            flushBatch();
            roundLeft = m_round.size() - 1;
        }
        const quint64 id = m_round.front();
        m_round.pop_front();
        Connection* connection = find(id);
        if (!connection)
            continue;
        connection->inRound = false;
        readFrom(*connection, maxReadPerTurn);
        if (std::chrono::steady_clock::now() >= passEnd)
            break;
    }
    flushBatch();
    // What is left of the round goes on once the event loop has turned.
    if (!m_round.empty())
        postPass();
}

void ApiHttpServer::postPass()
{
    if (std::exchange(m_passPosted, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_passPosted = false;
            onReady();
        },
        Qt::QueuedConnection);
}

void ApiHttpServer::runLater(Connection& connection)
{
    if (connection.dead || connection.inRound)
        return;
    connection.inRound = true;
    m_round.push_back(connection.id);
    updateInterest(connection);
    postPass();
}

void ApiHttpServer::acceptSome()
{
    // A few at a time: the other threads take their share of a crowd meanwhile.
    for (int accepted = 0; accepted < 32; ++accepted) {
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof(peer);
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
            SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return;
        }
        const QString peerAddress
            = QHostAddress(reinterpret_cast<const sockaddr*>(&peer)).toString();
        ConnectionPlace place = ConnectionBudget::admit(
            m_budget, ServicePort::api, m_budget->connectionCap, peerAddress);
        if (!place) {
            static constexpr QByteArrayView busy
                = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                  "Content-Length: 40\r\nConnection: close\r\nServer: orlinde-service\r\n\r\n"
                  R"({"message":"Too many open connections."})";
            // Best effort: a fresh connection takes this much without blocking.
            [[maybe_unused]] const auto sent
                = ::send(fd, busy.data(), size_t(busy.size()), MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        // A device that reads nothing would otherwise have the system keep megabytes of replies
        // for it in the socket's send buffer (which grows as it likes, unless set).
        if (place.fromNetwork() && m_budget->limits.networkSendBufferBytes > 0) {
            const int bytes = int(m_budget->limits.networkSendBufferBytes);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
        }
        // A reply that does not go out in one write would otherwise wait for the client's
        // delayed acknowledgement.
        if (!m_listenerNoDelay) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
        auto connection = std::make_unique<Connection>();
        connection->parser = HttpRequestParser(
            m_budget->limits.maxRequestHeadBytes, m_budget->limits.maxHeaderLines);
        connection->id = m_nextId++;
        connection->fd = fd;
        connection->peer = peer;
        connection->peerAddress = peerAddress;
        connection->place = std::move(place);
        // While the network's share is full, a newcomer may take the place of a connection
        // that waits on its client: this one is then closed on its own thread.
        connection->place.setYielding(true);
        connection->place.onTaken([this, id = connection->id] {
            QMetaObject::invokeMethod(
                this, [this, id] { onPlaceTaken(id); }, Qt::QueuedConnection);
        });
        connection->idleSinceMs = nowMs();
        connection->events = EPOLLIN;
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = connection->id;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        Connection& added
            = *m_connections.emplace(connection->id, std::move(connection)).first->second;
        // Most clients send their request with the connection.
        readFrom(added, firstTurnReadBytes);
    }
}

void ApiHttpServer::pauseAccepting()
{
    // Out of files: try again once connections had a moment to close.
    if (!m_accepting)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
    m_accepting = false;
    m_resumeTimer->start(std::chrono::seconds(1));
}

void ApiHttpServer::resumeAccepting()
{
    if (m_accepting)
        return;
    epoll_event event {};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = listenerId;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event) == 0)
        m_accepting = true;
    else
        m_resumeTimer->start(std::chrono::seconds(1));
}

void ApiHttpServer::readFrom(Connection& connection, qint64 readBytes)
{
    char buffer[maxReadPerTurn];
    qint64 total = 0;
    // The last read took all it asked for: more may be waiting.
    bool filled = false;
    int requestsLeft = maxRequestsPerTurn;
    // What an earlier turn left unread goes first; nothing more is read until it is taken.
    if (!connection.closing && connection.parser.hasUnreadBytes()) {
        process(connection, requestsLeft);
        if (connection.dead)
            return;
    }
    // Each piece is taken up before the next is read: once the replies fill what the client may
    // hold, or its turn is over, the rest of what it sent waits in its socket, not here.
    while (requestsLeft > 0 && total < readBytes && mayRead(connection)) {
        qint64 asked = std::min<qint64>(sizeof(buffer), readBytes - total);
        // While replies wait for the client, what is read behind them takes only the room left.
        if (owes(connection))
            asked = std::min(asked, m_budget->limits.maxHeldBytesPerConnection - held(connection));
        const ssize_t got = ::recv(connection.fd, buffer, size_t(asked), 0);
        filled = got == asked;
        if (got > 0) {
            total += got;
            // Once closing, whatever the client still sends is not worth keeping.
            if (!connection.closing) {
                connection.parser.append(buffer, got);
                noteHeld(connection);
                process(connection, requestsLeft);
                if (connection.dead)
                    return;
            }
            if (!filled)
                break;
            continue;
        }
        if (got == 0) {
            connection.peerClosed = true;
            if (connection.busy && connection.inFlightClientGone)
                connection.inFlightClientGone->store(true);
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        drop(connection);
        return;
    }
    if (connection.lingering && connection.peerClosed) {
        drop(connection);
        return;
    }
    if (connection.peerClosed && !connection.busy && connection.queued.empty()) {
        // Nothing more can come and nothing is owed; a reply still being written goes first.
        if (connection.outPos < connection.out.size())
            beginClose(connection);
        else
            drop(connection);
        return;
    }
    // Its turn ended with requests it sent still to take, or more to read: the others with work
    // go first. Else, with nothing of a request left to read, it keeps no buffer while it waits.
    if ((requestsLeft == 0 || filled) && !connection.closing)
        runLater(connection);
    else
        connection.parser.releaseIfIdle();
    updateInterest(connection);
    schedule(connection);
}

void ApiHttpServer::process(Connection& connection, int& requestsLeft)
{
    connection.heldBack = false;
    HttpRequest request;
    while (!connection.closing && !connection.dead && requestsLeft > 0) {
        // Requests sent faster than their replies are taken stay unread bytes in the parser,
        // where they cost what they weigh, until the client takes its replies or the queue goes
        // down: checked before each, since a request of a few bytes may be answered with many.
        if (connection.queued.size() >= maxQueuedRequests || full(connection)) {
            // Until the client takes its replies, only what it sent is kept, not room for more;
            // what that gives back may leave room for another request.
            if (connection.queued.size() >= maxQueuedRequests || !connection.parser.squeeze()
                || full(connection)) {
                connection.heldBack = connection.parser.hasUnreadBytes();
                break;
            }
        }
        const HttpRequestParser::Result result = connection.parser.next(request);
        if (result == HttpRequestParser::Result::request) {
            --requestsLeft;
            take(connection, std::move(request));
            continue;
        }
        if (result == HttpRequestParser::Result::invalid) {
            reject(connection, HttpStatus::BadRequest, notHttp);
            return;
        }
        if (result == HttpRequestParser::Result::headTooLarge) {
            reject(connection, HttpStatus::RequestHeaderFieldsTooLarge, headTooLarge);
            return;
        }
        break;
    }
    if (connection.closing || connection.dead || !countHeld(connection))
        return;
    if (connection.parser.inBody()) {
        connection.bodySinceMs = nowMs();
        if (connection.bodyStartMs < 0) {
            connection.bodyStartMs = connection.bodySinceMs;
            // A device the routes refuse uploads for now is told so before its body comes: a
            // crowd of them posting large bodies would otherwise cost the service every byte.
            if (connection.place.fromNetwork()) {
                if (const std::optional<qint64> until = m_budget->uploadsRefusedUntil(
                        connection.place.source(), connection.bodySinceMs)) {
                    reject(connection, HttpStatus::TooManyRequests,
                        QStringLiteral("Too many requests. Try again later."),
                        int((*until - connection.bodySinceMs + 999) / 1000));
                    return;
                }
            }
        }
        // Told only while nothing else is on its way to the client.
        if (connection.parser.expectsContinue() && !connection.continueSent && !connection.busy
            && connection.outPos == connection.out.size()) {
            connection.continueSent = true;
            write(connection, "HTTP/1.1 100 Continue\r\n\r\n", {});
        }
    }
}

bool ApiHttpServer::countHeld(Connection& connection)
{
    // The start of one request, and those read behind a reply still owed.
    const qint64 unfinished = connection.parser.unfinishedBytes();
    const qint64 held = unfinished + connection.queuedBytes;
    const bool grew = held > connection.countedBytes;
    const qint64 change = held - connection.countedBytes;
    connection.countedBytes = held;
    const qint64 pending = m_budget->pendingRequestBytes.fetch_add(change) + change;
    // Devices on the network never hold the part kept for this computer's own clients.
    const qint64 maxPending = m_budget->limits.maxPendingRequestBytes;
    const bool networkFull = connection.place.fromNetwork()
        && m_budget->networkPendingRequestBytes.fetch_add(change) + change
            > maxPending - maxPending / std::max(1, m_budget->limits.loopbackReserveShare);
    const qint64 allowed = m_budget->maxRequestBytes() + ConnectionBudget::headerAllowanceBytes;
    if (unfinished > allowed || connection.parser.announcedBodyLength().value_or(0) > allowed) {
        reject(connection, HttpStatus::PayloadTooLarge,
            QStringLiteral("The request body is too large."));
        return false;
    }
    if (grew && (pending > maxPending || networkFull)) {
        reject(connection, HttpStatus::ServiceUnavailable,
            QStringLiteral("The service is busy with other requests."));
        return false;
    }
    return true;
}

void ApiHttpServer::take(Connection& connection, HttpRequest request)
{
    connection.continueSent = false;
    connection.bodyStartMs = -1;
    connection.idleSinceMs = nowMs();
    Pending pending;
    pending.bytes = heldBy(request);
    pending.headersOnly = request.method == "HEAD";
    pending.closeAfter = !request.keepAlive;
    pending.keepAliveAnnounced
        = request.keepAlive && request.versionMajor == 1 && request.versionMinor == 0;
    if (request.websocketUpgrade) {
        // The API serves no WebSocket (the realtime endpoint has its own port).
        pending.local = ApiResponse::message(HttpStatus::NotFound, QStringLiteral("Not found."));
        pending.closeAfter = true;
    } else {
        ApiRequest& api = pending.request;
        api.method = apiMethod(request.method);
        api.methodText = std::move(request.method);
        const QUrl url = QUrl::fromEncoded(request.target);
        api.path = url.path(QUrl::FullyEncoded);
        api.query = QUrlQuery(url);
        api.headers = std::move(request.headers);
        api.body = std::move(request.body);
        // The follow page and its files are answered here, from memory: whoever loads them, and
        // however often, costs the service's thread nothing.
        if (m_budget->staticFiles)
            pending.local = m_budget->staticFiles->reply(api.methodText, api.path);
        if (pending.local) {
            pending.request = {};
            pending.bytes = 0;
        } else if (connection.localAddress.isEmpty()) {
            sockaddr_storage local {};
            socklen_t localLength = sizeof(local);
            if (::getsockname(connection.fd, reinterpret_cast<sockaddr*>(&local), &localLength)
                == 0)
                connection.localAddress
                    = QHostAddress(reinterpret_cast<const sockaddr*>(&local)).toString();
        }
        api.peerAddress = connection.peerAddress;
        api.localAddress = connection.localAddress;
        // Refused here, the request costs the service's thread nothing at all.
        if (!pending.local && m_budget->work && connection.place.fromNetwork()) {
            WorkClass kind = m_budget->work->classify(api);
            // Strangers' wrong ways in are answered here, and a right one goes first: neither
            // spends what the others need.
            if (kind == WorkClass::entry && m_budget->screenEntry) {
                EntryScreening screened = m_budget->screenEntry(api, connection.place.address());
                if (screened.answer) {
                    pending.request = {};
                    pending.bytes = 0;
                    pending.local = std::move(screened.answer);
                } else if (screened.admitted) {
                    kind = WorkClass::own;
                }
            }
            if (!pending.local) {
                const DeviceWork::Admission admission
                    = m_budget->work->admit(kind, connection.place.source());
                if (admission.admitted) {
                    pending.work = admission.ticket;
                } else {
                    pending.request = {};
                    pending.bytes = 0;
                    ApiResponse busy = ApiResponse::message(HttpStatus::TooManyRequests,
                        QStringLiteral("Too many requests. Try again later."));
                    busy.headers.append({QByteArrayLiteral("Retry-After"),
                        QByteArray::number(admission.retryAfterSeconds)});
                    pending.local = std::move(busy);
                }
            }
        }
    }
    // Behind those waiting for the client too, so that replies keep the order of requests; and
    // a reply made here that would take what the connection holds past its bound waits until
    // the client has taken those before it.
    if (connection.busy || !connection.queued.empty()
        || (pending.local && !fits(connection, replyBytes(*pending.local)))) {
        // Waiting, it holds itself and the reply made for it here too: a page file's body is
        // the table's, shared, and costs it nothing more.
        pending.bytes += qint64(sizeof(Pending))
            + (pending.local && pending.local->body.isDetached() ? pending.local->body.size() : 0);
        // The request's bytes are its own now: those the parser handed out are given back
        // rather than held twice.
        if (held(connection) + pending.bytes > m_budget->limits.maxHeldBytesPerConnection)
            connection.parser.squeeze();
        connection.queuedBytes += pending.bytes;
        connection.queued.push_back(std::move(pending));
        return;
    }
    start(connection, std::move(pending));
}

void ApiHttpServer::start(Connection& connection, Pending pending)
{
    if (pending.local) {
        send(connection, *pending.local, pending);
        if (pending.closeAfter)
            beginClose(connection);
        return;
    }
    connection.busy = true;
    connection.place.setYielding(false);
    connection.inFlightClientGone = std::make_shared<std::atomic<bool>>(false);
    pending.request.clientGone = connection.inFlightClientGone;
    m_batch.push_back(DispatchedRequest {
        .tag = connection.id, .request = std::move(pending.request), .work = pending.work});
    connection.inFlight = std::move(pending);
}

void ApiHttpServer::flushBatch()
{
    if (m_batch.empty())
        return;
    std::vector<DispatchedRequest> batch;
    batch.swap(m_batch);
    m_dispatcher.dispatch(std::move(batch), m_channel);
}

void ApiHttpServer::onReplies(std::vector<DispatchedReply> replies)
{
    const Scope scope(*this);
    for (DispatchedReply& reply : replies) {
        if (Connection* connection = find(reply.tag); connection && connection->busy)
            finish(*connection, reply.response);
    }
    flushBatch();
}

void ApiHttpServer::finish(Connection& connection, const ApiResponse& response)
{
    connection.busy = false;
    connection.place.setYielding(true);
    connection.inFlightClientGone.reset();
    send(connection, response, connection.inFlight);
    if (connection.dead)
        return;
    if (connection.inFlight.closeAfter) {
        beginClose(connection);
        return;
    }
    connection.idleSinceMs = nowMs();
    advance(connection);
}

void ApiHttpServer::advance(Connection& connection)
{
    // As far as the replies the client has not taken let them; the rest go once it takes them.
    while (!connection.busy && !connection.dead && !connection.queued.empty()
        && roomForReplies(connection)
        && (!connection.queued.front().local
            || fits(connection, replyBytes(*connection.queued.front().local)))) {
        Pending next = std::move(connection.queued.front());
        connection.queued.pop_front();
        connection.queuedBytes -= next.bytes;
        start(connection, std::move(next));
    }
    if (connection.dead)
        return;
    if (!connection.closing) {
        // The client may have sent them all already: nothing more comes to read them for. They
        // are taken in its turns, like anything else it sends.
        if (connection.heldBack)
            runLater(connection);
        else
            countHeld(connection);
        if (connection.dead)
            return;
    }
    if (!connection.busy && connection.queued.empty() && connection.deferredRejection) {
        const Connection::Rejection rejection
            = *std::exchange(connection.deferredRejection, std::nullopt);
        connection.closing = false;
        reject(connection, rejection.status, rejection.message, rejection.retryAfterSeconds);
        return;
    }
    if (!connection.busy && connection.queued.empty() && connection.peerClosed
        && !connection.closing) {
        beginClose(connection);
        return;
    }
    updateInterest(connection);
    schedule(connection);
}

void ApiHttpServer::send(
    Connection& connection, const ApiResponse& response, const Pending& request)
{
    // Every reply has a head: put together in one buffer, on the stack unless a route added long
    // headers.
    static constexpr QByteArrayView serverLine = "Server: orlinde-service\r\n";
    static constexpr qsizetype maxNumberChars = 20;
    const QByteArrayView reason = reasonPhrase(response.status);
    qsizetype bound
        = 96 + 2 * maxNumberChars + reason.size() + response.contentType.size() + serverLine.size();
    for (const auto& [name, value] : response.headers)
        bound += name.size() + value.size() + 4;
    QVarLengthArray<char, 512> head(bound);
    char* out = head.data();
    char* const end = head.data() + head.size();
    const auto put = [&out](QByteArrayView text) {
        if (!text.isEmpty()) {
            std::memcpy(out, text.data(), size_t(text.size()));
            out += text.size();
        }
    };
    const auto putNumber
        = [&out, end](qint64 number) { out = std::to_chars(out, end, number).ptr; };
    put("HTTP/1.1 ");
    putNumber(int(response.status));
    put(" ");
    put(reason);
    put("\r\n");
    if (!response.contentType.isEmpty()) {
        put("Content-Type: ");
        put(response.contentType);
        put("\r\n");
    }
    put(serverLine);
    for (const auto& [name, value] : response.headers) {
        put(name);
        put(": ");
        put(value);
        put("\r\n");
    }
    put("Content-Length: ");
    putNumber(response.body.size());
    put("\r\n");
    if (request.closeAfter)
        put("Connection: close\r\n");
    else if (request.keepAliveAnnounced)
        put("Connection: keep-alive\r\n");
    put("\r\n");
    // A reply to HEAD ends with its headers; a body would be read as the next reply.
    write(connection, QByteArrayView(head.data(), out - head.data()),
        request.headersOnly ? QByteArrayView() : QByteArrayView(response.body));
}

void ApiHttpServer::write(Connection& connection, QByteArrayView head, QByteArrayView body)
{
    if (connection.dead)
        return;
    if (connection.outPos < connection.out.size()) {
        makeRoom(connection, head.size() + body.size());
        connection.out.append(head);
        connection.out.append(body);
        noteHeld(connection);
        return;
    }
    iovec parts[2] = {{const_cast<char*>(head.data()), size_t(head.size())},
        {const_cast<char*>(body.data()), size_t(body.size())}};
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = body.isEmpty() ? 1 : 2;
    ssize_t sent = 0;
    do {
        // sendmsg rather than writev: a client gone away must not raise SIGPIPE.
        sent = ::sendmsg(connection.fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            drop(connection);
            return;
        }
        sent = 0;
    }
    const qsizetype total = head.size() + body.size();
    if (sent == total)
        return;
    // The rest goes out as the client takes it.
    connection.out = QByteArray();
    connection.outPos = 0;
    makeRoom(connection, total - sent);
    if (sent < head.size()) {
        connection.out.append(head.sliced(sent));
        connection.out.append(body);
    } else {
        connection.out.append(body.sliced(sent - head.size()));
    }
    noteHeld(connection);
    updateInterest(connection);
}

void ApiHttpServer::flush(Connection& connection)
{
    while (connection.outPos < connection.out.size()) {
        const ssize_t sent = ::send(connection.fd, connection.out.constData() + connection.outPos,
            size_t(connection.out.size() - connection.outPos), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            drop(connection);
            return;
        }
        connection.outPos += sent;
    }
    if (connection.outPos == connection.out.size()) {
        connection.out = QByteArray();
        connection.outPos = 0;
    } else if (connection.outPos > 0 && unsent(connection) < connection.out.capacity() / 4
        && connection.out.capacity() > 16 * 1024) {
        // What the client took is room no longer held for it.
        connection.out
            = QByteArray(connection.out.constData() + connection.outPos, unsent(connection));
        connection.outPos = 0;
    }
    // The client took some of its replies: what waited for room goes on.
    if (!connection.busy && (connection.heldBack || !connection.queued.empty())
        && roomForReplies(connection)) {
        advance(connection);
        if (connection.dead)
            return;
    }
    if (connection.outPos == connection.out.size() && connection.closing && !connection.busy
        && connection.queued.empty() && !connection.deferredRejection) {
        shutDownWhenWritten(connection);
        return;
    }
    updateInterest(connection);
    schedule(connection);
}

void ApiHttpServer::reject(
    Connection& connection, HttpStatus status, const QString& message, int retryAfterSeconds)
{
    if (connection.closing || connection.dead)
        return;
    connection.closing = true;
    connection.refused = true;
    connection.heldBack = false; // nothing after the refusal is answered
    connection.closingSinceMs = nowMs();
    uncountBytes(connection);
    if (connection.busy || !connection.queued.empty()) {
        // Replies go out in the order of requests (advance() sends it once they are out).
        connection.deferredRejection = Connection::Rejection {
            .status = status, .message = message, .retryAfterSeconds = retryAfterSeconds};
        schedule(connection);
        return;
    }
    Pending refusal;
    refusal.closeAfter = true;
    ApiResponse response = ApiResponse::message(status, message);
    if (retryAfterSeconds > 0)
        response.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(retryAfterSeconds)});
    send(connection, response, refusal);
    beginClose(connection);
}

void ApiHttpServer::beginClose(Connection& connection)
{
    if (connection.dead)
        return;
    connection.closing = true;
    connection.closingSinceMs = nowMs();
    connection.heldBack = false;
    connection.queued.clear();
    connection.queuedBytes = 0;
    uncountBytes(connection);
    if (!connection.busy)
        shutDownWhenWritten(connection);
    if (!connection.dead) {
        updateInterest(connection);
        schedule(connection);
    }
}

void ApiHttpServer::shutDownWhenWritten(Connection& connection)
{
    if (connection.outPos < connection.out.size() || connection.lingering)
        return; // flush() comes back here
    if (connection.peerClosed) {
        drop(connection);
        return;
    }
    // A client that asked to close and sent nothing more gets a plain end of stream at once.
    if (!connection.refused && !connection.parser.hasPartialRequest()) {
        char probe = 0;
        const ssize_t got = ::recv(connection.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            drop(connection);
            return;
        }
    }
    // Closing now, with the client's bytes unread, would reset the connection and could take
    // the reply with it: the sending side is shut and the client's end awaited.
    ::shutdown(connection.fd, SHUT_WR);
    connection.lingering = true;
    connection.closingSinceMs = nowMs();
    updateInterest(connection);
    schedule(connection);
}

void ApiHttpServer::onPlaceTaken(quint64 id)
{
    const Scope scope(*this);
    if (Connection* connection = find(id))
        drop(*connection);
}

void ApiHttpServer::drop(Connection& connection)
{
    if (connection.dead)
        return;
    connection.dead = true;
    if (connection.busy && connection.inFlightClientGone)
        connection.inFlightClientGone->store(true);
    uncountBytes(connection);
    if (std::exchange(connection.waitingOnClient, false))
        m_budget->waitingOnClients.fetch_sub(1, std::memory_order_relaxed);
    ::close(connection.fd); // leaves the epoll set with it
    connection.fd = -1;
    m_droppedBytes += connection.accountedBytes;
    noteHeld(connection); // gives back all it was counted to hold
    connection.place.release();
    m_dropped.push_back(connection.id);
}

void ApiHttpServer::uncountBytes(Connection& connection)
{
    const qint64 counted = std::exchange(connection.countedBytes, 0);
    m_budget->pendingRequestBytes.fetch_sub(counted);
    if (connection.place.fromNetwork())
        m_budget->networkPendingRequestBytes.fetch_sub(counted);
}

void ApiHttpServer::reap()
{
    for (const quint64 id : m_dropped)
        m_connections.erase(id);
    m_dropped.clear();
    if (m_droppedBytes > 0 && m_budget->gaveBack(std::exchange(m_droppedBytes, 0)))
        trimLater();
}

void ApiHttpServer::trimLater()
{
    if (m_trimTimer && !m_trimTimer->isActive())
        m_trimTimer->start(ConnectionBudget::trimEvery);
}

qsizetype ApiHttpServer::unsent(const Connection& connection)
{
    return connection.out.size() - connection.outPos;
}

qint64 ApiHttpServer::held(const Connection& connection)
{
    return connectionOverheadBytes + connection.out.capacity() + connection.queuedBytes
        + connection.parser.heldBytes();
}

bool ApiHttpServer::owes(const Connection& connection)
{
    return unsent(connection) > 0 || !connection.queued.empty();
}

bool ApiHttpServer::full(const Connection& connection) const
{
    // With nothing owed, a request still arriving is held to its own bounds, and reading on is
    // how it ends. Else a request taken may have to wait behind the others: room is left for
    // its place in the queue and a reply made for it here.
    constexpr qint64 queuedAtLeast = qint64(sizeof(Pending)) + 512;
    return owes(connection)
        && held(connection) + queuedAtLeast > m_budget->limits.maxHeldBytesPerConnection;
}

bool ApiHttpServer::roomForReplies(const Connection& connection) const
{
    return connection.out.capacity() < m_budget->limits.maxHeldBytesPerConnection;
}

bool ApiHttpServer::fits(const Connection& connection, qint64 replyBytes) const
{
    // Alone, a reply goes out whatever its size: the socket takes what it can, and the rest is
    // all the connection holds of replies.
    if (unsent(connection) == 0)
        return true;
    const QByteArray& out = connection.out;
    const qint64 grownTo = out.capacity() - out.size() >= replyBytes
        ? out.capacity()
        : unsent(connection) + replyBytes;
    return held(connection) - out.capacity() + grownTo
        <= m_budget->limits.maxHeldBytesPerConnection;
}

void ApiHttpServer::makeRoom(Connection& connection, qsizetype more)
{
    QByteArray& out = connection.out;
    if (out.capacity() - out.size() >= more)
        return;
    // Grown as a vector grows, but never past what the connection may hold beside what else it
    // holds, unless this reply needs it: its room is never what takes it past the bound. What
    // the client took goes.
    const qsizetype left = unsent(connection);
    const qsizetype needed = left + more;
    const qint64 roomLeft
        = m_budget->limits.maxHeldBytesPerConnection - (held(connection) - out.capacity());
    QByteArray grown;
    grown.reserve(qsizetype(std::max<qint64>(needed, std::min<qint64>(2 * needed, roomLeft))));
    grown.append(out.constData() + connection.outPos, left);
    out = std::move(grown);
    connection.outPos = 0;
}

bool ApiHttpServer::mayRead(const Connection& connection) const
{
    if (connection.dead || connection.peerClosed)
        return false;
    if (connection.lingering)
        return true;
    return !connection.heldBack && !full(connection)
        && connection.queued.size() < maxQueuedRequests;
}

void ApiHttpServer::noteHeld(Connection& connection)
{
    const qint64 held = connection.dead ? 0 : ApiHttpServer::held(connection);
    if (const qint64 change = held - std::exchange(connection.accountedBytes, held); change != 0) {
        m_budget->heldBytes.fetch_add(change, std::memory_order_relaxed);
        if (connection.place.fromNetwork()) {
            const qint64 network
                = m_budget->networkHeldBytes.fetch_add(change, std::memory_order_relaxed) + change;
            qint64 peakNetwork = m_budget->peakNetworkHeldBytes.load(std::memory_order_relaxed);
            while (network > peakNetwork
                && !m_budget->peakNetworkHeldBytes.compare_exchange_weak(
                    peakNetwork, network, std::memory_order_relaxed)) { }
        }
    }
    if (connection.dead)
        return;
    qint64 peak = m_budget->peakHeldBytes.load(std::memory_order_relaxed);
    while (held > peak
        && !m_budget->peakHeldBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void ApiHttpServer::updateInterest(Connection& connection)
{
    if (connection.dead)
        return;
    noteHeld(connection);
    // Busy, it waits for its route's reply, not for its client. Replies made here hold little
    // while they wait (a page file's body is shared): the queue may fill before the bound.
    const bool waiting = !connection.busy
        && (full(connection)
            || (owes(connection) && connection.queued.size() >= maxQueuedRequests));
    if (waiting != connection.waitingOnClient) {
        connection.waitingOnClient = waiting;
        m_budget->waitingOnClients.fetch_add(waiting ? 1 : -1, std::memory_order_relaxed);
    }
    quint32 wanted = 0;
    // Its turn in the round comes anyway: watched meanwhile, it would be told of at every look.
    if (mayRead(connection) && !connection.inRound)
        wanted |= EPOLLIN;
    if (unsent(connection) > 0)
        wanted |= EPOLLOUT;
    if (wanted == connection.events)
        return;
    epoll_event event {};
    event.events = wanted;
    event.data.u64 = connection.id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
    connection.events = wanted;
}

std::optional<qint64> ApiHttpServer::deadlineOf(const Connection& connection) const
{
    const qint64 headMs = m_budget->limits.requestHeadTimeout.count();
    if (connection.dead)
        return std::nullopt;
    if (connection.lingering)
        return connection.closingSinceMs + headMs;
    // Replies wait for the client to take those before them.
    const bool waitingOnClient
        = !connection.busy && (connection.heldBack || !connection.queued.empty());
    if (connection.closing) {
        // A refusal waits for the reply still owed.
        if (connection.busy)
            return std::nullopt;
        if (waitingOnClient)
            return connection.idleSinceMs + headMs;
        return connection.closingSinceMs + headMs; // the client does not take the last reply
    }
    if (connection.parser.inBody()) {
        // Whichever comes first: a pause too long, or a body too slow on the whole.
        const qint64 rate = std::max<qint64>(1, m_budget->limits.minBodyBytesPerSecond);
        return std::min(connection.bodySinceMs + m_budget->limits.bodyStallTimeout.count(),
            connection.bodyStartMs + headMs + connection.parser.bodyBytesReceived() * 1000 / rate);
    }
    if (waitingOnClient || connection.parser.hasPartialRequest())
        return connection.idleSinceMs + headMs;
    if (connection.busy)
        return std::nullopt; // the client is not idle while it waits for its reply
    return connection.idleSinceMs + headMs;
}

void ApiHttpServer::schedule(Connection& connection)
{
    const std::optional<qint64> due = deadlineOf(connection);
    if (!due)
        return;
    // An entry already due earlier checks again when it comes.
    if (connection.scheduledMs >= 0 && connection.scheduledMs <= *due)
        return;
    connection.scheduledMs = *due;
    ++connection.scheduleToken;
    m_deadlines.push(
        Deadline {.atMs = *due, .id = connection.id, .token = connection.scheduleToken});
    if (!m_sweeping && (m_timerDueMs < 0 || *due < m_timerDueMs))
        armTimer();
}

void ApiHttpServer::armTimer()
{
    while (!m_deadlines.empty()) {
        const Deadline& top = m_deadlines.top();
        const Connection* connection = find(top.id);
        if (connection && connection->scheduleToken == top.token)
            break;
        m_deadlines.pop();
    }
    if (m_deadlines.empty()) {
        m_timer->stop();
        m_timerDueMs = -1;
        return;
    }
    const qint64 due = m_deadlines.top().atMs;
    if (due == m_timerDueMs && m_timer->isActive())
        return;
    m_timerDueMs = due;
    m_timer->start(std::chrono::milliseconds(std::max<qint64>(0, due - nowMs())));
}

void ApiHttpServer::onTimer()
{
    const Scope scope(*this);
    const qint64 now = nowMs();
    // Nothing re-arms the timer until the due entries are through.
    m_sweeping = true;
    while (!m_deadlines.empty() && m_deadlines.top().atMs <= now) {
        const Deadline entry = m_deadlines.top();
        m_deadlines.pop();
        Connection* connection = find(entry.id);
        if (!connection || connection->scheduleToken != entry.token)
            continue;
        connection->scheduledMs = -1;
        const std::optional<qint64> due = deadlineOf(*connection);
        if (due && *due <= now)
            expire(*connection);
        if (!connection->dead)
            schedule(*connection);
    }
    m_sweeping = false;
    m_timerDueMs = -1;
    armTimer();
    flushBatch();
}

void ApiHttpServer::expire(Connection& connection)
{
    if (connection.lingering || connection.closing) {
        drop(connection);
        return;
    }
    // Its requests are all here: it is the client that does not take its replies.
    if (!connection.parser.inBody() && !connection.busy
        && (connection.heldBack || !connection.queued.empty())) {
        beginClose(connection);
        return;
    }
    if (connection.parser.inBody() || connection.parser.hasPartialRequest()) {
        reject(connection, HttpStatus::RequestTimeout,
            QStringLiteral("The request took too long to arrive."));
        return;
    }
    // Idle: closed without a word, once what it was sent has gone out.
    if (connection.outPos < connection.out.size())
        beginClose(connection);
    else
        drop(connection);
}

} // namespace service
