#include "service/realtime/realtime_server.h"

#include "platform/net/pusher_data.h"
#include "platform/time/clock.h"
#include "service/crypto/constant_time.h"
#include "service/http/connection_budget.h"
#include "service/http/device_work.h"
#include "service/http/source_table.h"
#include "service/http/websocket_wire.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unordered_map>

namespace service {

namespace {

// Pusher's close codes: 4000-4099 tell the client not to come back as it is.
constexpr int kCodeUnknownApp = 4001;
constexpr int kCodeOverQuota = 4004;
constexpr int kCodeUnsupportedProtocol = 4007;
constexpr int kCodeUnauthorized = 4009;
// 4100-4199: come back after backing off.
constexpr int kCodeOverCapacity = 4100;
constexpr int kCodePongNotReceived = 4201;
constexpr int kCodeClosedAfterInactivity = 4202;
// 4300-4399: any other error.
constexpr int kCodeRateLimited = 4301;
constexpr int kProtocolVersion = 7;

QString frame(const QString& event, const QJsonValue& data, const QString& channel = {})
{
    QJsonObject object {{QStringLiteral("event"), event}, {QStringLiteral("data"), data}};
    if (!channel.isEmpty())
        object.insert(QStringLiteral("channel"), channel);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString errorFrame(const QJsonValue& code, const QString& message)
{
    return frame(QStringLiteral("pusher:error"),
        QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

bool isValidChannelName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_\\-=@,.;]{1,164}$"));
    return pattern.match(name).hasMatch();
}

// A connection the budget has no place for is turned away before its handshake is read: the
// client sees its opening refused and tries again later, as it does after 4100.
void refuseUnread(QTcpSocket* socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
    socket->disconnectFromHost();
}

// The same for a device without an account past the work it may make.
void refuseUnreadBusy(QTcpSocket* socket, int retryAfterSeconds)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(
        "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + QByteArray::number(retryAfterSeconds)
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

// The token a handshake's head brings, if any: as a subprotocol the browser offers besides the
// one the service answers with, or as a bearer token.
std::optional<QString> tokenOfHandshake(QByteArrayView head)
{
    const QByteArray protocolPrefix = QByteArrayLiteral("orlinde-token.");
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    for (QByteArray line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "sec-websocket-protocol") {
            for (const QByteArray& offered : value.split(',')) {
                const QByteArray protocol = offered.trimmed();
                if (protocol.startsWith(protocolPrefix))
                    return QString::fromLatin1(protocol.mid(protocolPrefix.size()));
            }
        } else if (name == "authorization" && value.size() > 7
            && value.left(7).toLower() == "bearer ") {
            return QString::fromLatin1(value.mid(7).trimmed());
        }
    }
    return std::nullopt;
}

// What a connection may still send: refills at a steady rate up to a burst.
struct Allowance {
    double left = 0;
    qint64 atMs = 0;

    void fill(double burst, qint64 nowMs)
    {
        left = burst;
        atMs = nowMs;
    }
    bool take(double cost, double perSecond, double burst, qint64 nowMs)
    {
        left = std::min(burst, left + double(std::max<qint64>(0, nowMs - atMs)) * perSecond / 1000);
        atMs = nowMs;
        if (left < cost)
            return false;
        left -= cost;
        return true;
    }
};

} // namespace

// Rides on a connection's TCP socket (as its child) from its start until its handshake is
// through: holds its place in the budget, and cuts it off when the handshake has not arrived
// whole within the request head time-out, however slowly it keeps coming.
class HandshakeGuard : public QObject {
public:
    HandshakeGuard(QTcpSocket* socket, ConnectionPlace place, const ConnectionBudget& budget)
        : QObject(socket)
        , place(std::move(place))
        , m_deadline(
              budget.clock->createTimer(TimerMode::singleShot, [socket] { socket->abort(); }))
    {
        m_deadline->start(budget.limits.requestHeadTimeout);
        // A handshake yields its place to a newcomer while the network's share is full.
        this->place.setYielding(true);
        this->place.onTaken([this] {
            QMetaObject::invokeMethod(
                this, [this] { static_cast<QTcpSocket*>(parent())->abort(); },
                Qt::QueuedConnection);
        });
        // Until the WebSocket server has it: a client that goes away takes its socket with it.
        QObject::connect(
            socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
    }

    ConnectionPlace place;
    // Its head brought a token the service honours: what it does until it subscribes is its
    // owner's, not a stranger's getting in.
    bool knownToken = false;

private:
    std::unique_ptr<ClockTimer> m_deadline;
};

namespace {

// Holds a refused connection's place until its socket goes.
class PlaceHolder : public QObject {
public:
    PlaceHolder(QObject* owner, ConnectionPlace place)
        : QObject(owner)
        , m_place(std::move(place))
    { }

private:
    ConnectionPlace m_place;
};

} // namespace

struct RealtimeServer::Connection {
    // Its place in the service's connection budget, held while it lives.
    ConnectionPlace place;
    QWebSocket* socket = nullptr;
    QString socketId;
    // 0 until it subscribes with a signature the auth route handed out; then fixed.
    qint64 userId = 0;
    // The token whose signature it subscribed with, and whether that token may only follow.
    qint64 tokenId = 0;
    bool followOnly = false;
    // Until then, who asked the auth route to sign each channel for it.
    struct Claim {
        qint64 userId = 0;
        qint64 tokenId = 0;
        bool followOnly = false;
    };
    QHash<QString, Claim> signatureAskedBy;
    QSet<QString> channels;
    // Closed for falling behind: nothing more is queued, and the socket is cut after the grace.
    bool closing = false;
    // Has had a signed subscription: from then on it keeps its place.
    bool subscribed = false;
    // Opened with a token the service honours (HandshakeGuard::knownToken).
    bool knownToken = false;
    std::unique_ptr<ClockTimer> subscribeTimer;
    std::unique_ptr<ClockTimer> activityTimer;
    std::unique_ptr<ClockTimer> pongTimer;
    std::unique_ptr<ClockTimer> graceTimer;
};

// What a sender may still send: each address on the network, or each paired device's token on
// this computer, however many connections it opens one after another.
struct Sender {
    Allowance bytes;
    Allowance messages;
    Allowance clientEvents;
    // When it was last told that a client event was rejected (-1: never).
    qint64 rateErrorAtMs = -1;
    qint64 lastMs = 0;
};

struct RealtimeServer::Private {
    Clock* clock = nullptr;
    QHash<QString, Sender> senders;
    SourceTableBound sendersBound;
    // Accepts the connections, which the WebSocket server only handshakes: each is counted
    // against its source before a byte of it is read.
    QTcpServer server;
    QWebSocketServer handshakes {
        QStringLiteral("orlinde-service"), QWebSocketServer::NonSecureMode};
    // Connections handshaking, by the client's address and port.
    QHash<QPair<QString, quint16>, QPointer<HandshakeGuard>> handshaking;
    // What watches each connection's frames until the WebSocket server hands it over, by the
    // same.
    QHash<QPair<QString, quint16>, QPointer<WebSocketWire>> wires;
    std::unordered_map<QWebSocket*, std::unique_ptr<Connection>> connections;
    QHash<QString, QList<Connection*>> subscribers;
    quint64 sequence = 0;
    QString error;
    // Network addresses served besides the main one, on its port.
    std::vector<std::unique_ptr<QTcpServer>> otherServers;
};

RealtimeServer::RealtimeServer(ServiceStore& store, RealtimeOptions options, QObject* parent)
    : QObject(parent)
    , m_credentials(RealtimeCredentials::loadOrCreate(store))
    , m_options(options)
    , m_d(std::make_unique<Private>())
{
    m_d->clock = options.clock ? options.clock : &systemClock();
    m_d->server.setMaxPendingConnections(1024);
    m_d->handshakes.setMaxPendingConnections(1024);
    // The follow page offers this one, and its token as another that is never chosen.
    m_d->handshakes.setSupportedSubprotocols({QString::fromLatin1(kFollowSubprotocol)});
    QObject::connect(
        &m_d->server, &QTcpServer::newConnection, this, [this] { admit(m_d->server); });
    QObject::connect(
        &m_d->handshakes, &QWebSocketServer::newConnection, this, [this] { accept(); });
}

RealtimeServer::~RealtimeServer()
{
    close();
}

bool RealtimeServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_d->server.listen(address, port)) {
        m_d->error = m_d->server.errorString();
        return false;
    }
    // Frames go out without waiting on Nagle's algorithm. The WebSocket server keeps its
    // connections' sockets to itself, but on Linux an accepted socket takes this option from
    // the listening one.
    const int lowDelay = 1;
    ::setsockopt(
        int(m_d->server.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &lowDelay, sizeof lowDelay);
    m_d->error.clear();
    return true;
}

bool RealtimeServer::listenAlso(const QHostAddress& address)
{
    if (!m_d->server.isListening()) {
        m_d->error = QStringLiteral("not listening");
        return false;
    }
    auto server = std::make_unique<QTcpServer>();
    server->setMaxPendingConnections(1024);
    if (!server->listen(address, m_d->server.serverPort())) {
        m_d->error = server->errorString();
        return false;
    }
    const int lowDelay = 1;
    ::setsockopt(
        int(server->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &lowDelay, sizeof lowDelay);
    QTcpServer* raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, this, [this, raw] { admit(*raw); });
    m_d->otherServers.push_back(std::move(server));
    m_d->error.clear();
    return true;
}

void RealtimeServer::closeOtherAddress(const QHostAddress& address)
{
    auto& servers = m_d->otherServers;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        if ((*it)->serverAddress() != address)
            continue;
        (*it)->close();
        servers.erase(it);
        break;
    }
    QList<QWebSocket*> closing;
    for (auto& [socket, connection] : m_d->connections) {
        if (socket->localAddress() == address)
            closing.append(socket);
    }
    closeConnections(closing);
    // Those still handshaking came in through it too: one let through later would be served on
    // an address the setting no longer serves.
    QList<QPointer<QTcpSocket>> handshaking;
    for (const QPointer<HandshakeGuard>& guard : std::as_const(m_d->handshaking)) {
        if (guard)
            handshaking.append(static_cast<QTcpSocket*>(guard->parent()));
    }
    for (const QPointer<WebSocketWire>& wire : std::as_const(m_d->wires)) {
        if (wire)
            handshaking.append(static_cast<QTcpSocket*>(wire->parent()));
    }
    for (const QPointer<QTcpSocket>& socket : std::as_const(handshaking)) {
        if (socket && socket->localAddress() == address)
            socket->abort();
    }
}

QList<QHostAddress> RealtimeServer::listeningAddresses() const
{
    QList<QHostAddress> addresses;
    if (m_d->server.isListening())
        addresses.append(m_d->server.serverAddress());
    for (const auto& server : m_d->otherServers)
        addresses.append(server->serverAddress());
    return addresses;
}

void RealtimeServer::close()
{
    for (auto& server : m_d->otherServers)
        server->close();
    m_d->otherServers.clear();
    m_d->server.close();
    for (const QPointer<HandshakeGuard>& guard : std::as_const(m_d->handshaking)) {
        if (guard)
            static_cast<QTcpSocket*>(guard->parent())->abort();
    }
    m_d->handshaking.clear();
    auto connections = std::move(m_d->connections);
    m_d->connections.clear();
    m_d->subscribers.clear();
    for (auto& [socket, connection] : connections) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

bool RealtimeServer::isListening() const
{
    return m_d->server.isListening();
}

quint16 RealtimeServer::port() const
{
    return m_d->server.isListening() ? m_d->server.serverPort() : 0;
}

QString RealtimeServer::errorString() const
{
    return m_d->error;
}

QString RealtimeServer::signature(const QString& socketId, const QString& channel) const
{
    return realtimeSignature(m_credentials, socketId, channel);
}

void RealtimeServer::setConnectionBudget(std::shared_ptr<ConnectionBudget> budget)
{
    m_budget = std::move(budget);
}

int RealtimeServer::userConnections(qint64 userId) const
{
    int count = 0;
    for (const auto& [socket, connection] : m_d->connections)
        count += connection->userId == userId && !connection->followOnly && !connection->closing
            ? 1
            : 0;
    return count;
}

int RealtimeServer::deviceConnections(qint64 tokenId) const
{
    int count = 0;
    for (const auto& [socket, connection] : m_d->connections)
        count += connection->tokenId == tokenId && connection->followOnly && !connection->closing
            ? 1
            : 0;
    return count;
}

int RealtimeServer::connectionCount() const
{
    return int(m_d->connections.size());
}

int RealtimeServer::subscriberCount(const QString& channel) const
{
    return int(m_d->subscribers.value(channel).size());
}

void RealtimeServer::broadcast(
    const QString& channel, const QString& event, const QJsonObject& data)
{
    const QString text = frame(event, compact(data), channel);
    // Copied first: a send may close a connection that has fallen behind, which leaves the list.
    const QList<Connection*> subscribed = m_d->subscribers.value(channel);
    const bool followersHear = followerMayHear(event);
    for (Connection* connection : subscribed) {
        if (followersHear || !connection->followOnly)
            send(*connection, text);
    }
}

bool RealtimeServer::followerMayHear(const QString& event)
{
    // The live picture and how it is drawn; transcripts, detections and session news are not
    // for a paired device.
    return event == QLatin1String("client-live-state")
        || event == QLatin1String("client-user-prefs");
}

bool RealtimeServer::claimSocket(
    const QString& socketId, const QString& channel, qint64 userId, qint64 tokenId, bool followOnly)
{
    for (auto& [socket, connection] : m_d->connections) {
        if (connection->socketId != socketId)
            continue;
        if (connection->userId != 0)
            return connection->userId == userId;
        const auto asked = connection->signatureAskedBy.constFind(channel);
        if (asked != connection->signatureAskedBy.cend() && asked->userId != userId)
            return false;
        // Once a follow-only token asked for the channel, the connection stays follow-only.
        const bool wasFollowOnly
            = asked != connection->signatureAskedBy.cend() && asked->followOnly;
        connection->signatureAskedBy.insert(channel,
            Connection::Claim {.userId = userId,
                .tokenId = wasFollowOnly ? asked->tokenId : tokenId,
                .followOnly = followOnly || wasFollowOnly});
        return true;
    }
    // No such connection (gone, or never here): its signature opens nothing.
    return true;
}

int RealtimeServer::closeUserConnections(qint64 userId)
{
    QList<QWebSocket*> closing;
    for (auto& [socket, connection] : m_d->connections) {
        if (connection->userId == userId)
            closing.append(socket);
    }
    closeConnections(closing);
    return int(closing.size());
}

int RealtimeServer::closeTokenConnections(qint64 tokenId)
{
    QList<QWebSocket*> closing;
    for (auto& [socket, connection] : m_d->connections) {
        if (tokenId != 0 && connection->tokenId == tokenId)
            closing.append(socket);
    }
    closeConnections(closing);
    return int(closing.size());
}

void RealtimeServer::closeConnections(const QList<QWebSocket*>& closing)
{
    for (QWebSocket* socket : closing) {
        const QString message = QStringLiteral("Connection is unauthorized");
        socket->sendTextMessage(errorFrame(kCodeUnauthorized, message));
        // Dropped at once: nothing more reaches it while the close handshake runs.
        QWebSocket* held = socket;
        drop(socket);
        held->close(QWebSocketProtocol::CloseCode(kCodeUnauthorized), message);
    }
}

void RealtimeServer::admit(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        if (!m_budget) {
            watchWire(socket);
            m_d->handshakes.handleConnection(socket);
            continue;
        }
        ConnectionPlace place = ConnectionBudget::admit(m_budget, ServicePort::realtime,
            std::max(1, m_budget->connectionCap / kConnectionBudgetShare),
            socket->peerAddress().toString());
        if (!place) {
            refuseUnread(socket);
            continue;
        }
        const bool fromNetwork = place.fromNetwork();
        const QPair<QString, quint16> peer {socket->peerAddress().toString(), socket->peerPort()};
        auto* guard = new HandshakeGuard(socket, std::move(place), *m_budget);
        m_d->handshaking.insert(peer, guard);
        QObject::connect(guard, &QObject::destroyed, this, [this, peer, guard] {
            const auto found = m_d->handshaking.find(peer);
            if (found != m_d->handshaking.end() && (found->isNull() || found->data() == guard))
                m_d->handshaking.erase(found);
        });
        // A device's handshake, and what it says before it subscribes, is how a phone gets in:
        // its head is read first, to tell a paired phone coming back from a stranger.
        if (m_budget->work && fromNetwork) {
            socket->setReadBufferSize(kMaxHandshakeHeadBytes);
            QObject::connect(socket, &QTcpSocket::readyRead, guard,
                [this, socket, guard] { onHandshakeHead(socket, guard); });
            continue;
        }
        watchWire(socket);
        m_d->handshakes.handleConnection(socket);
    }
}

void RealtimeServer::onHandshakeHead(QTcpSocket* socket, HandshakeGuard* guard)
{
    const QByteArray head
        = socket->peek(std::min<qint64>(socket->bytesAvailable(), kMaxHandshakeHeadBytes));
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxHandshakeHeadBytes) {
            QObject::disconnect(socket, &QTcpSocket::readyRead, guard, nullptr);
            refuseUnread(socket);
        }
        return;
    }
    QObject::disconnect(socket, &QTcpSocket::readyRead, guard, nullptr);
    const std::optional<QString> token = tokenOfHandshake(QByteArrayView(head).first(end));
    guard->knownToken = token && m_knownToken && m_knownToken(*token);
    if (guard->knownToken) {
        // Its owner's connection: no newcomer takes its place while it subscribes.
        guard->place.setYielding(false);
    } else {
        const DeviceWork::Admission admission
            = m_budget->work->admit(WorkClass::handshake, guard->place.source());
        if (!admission.admitted) {
            refuseUnreadBusy(socket, admission.retryAfterSeconds);
            return;
        }
    }
    watchWire(socket);
    m_d->handshakes.handleConnection(socket);
}

void RealtimeServer::watchWire(QTcpSocket* socket)
{
    const QPair<QString, quint16> peer {socket->peerAddress().toString(), socket->peerPort()};
    auto* wire = new WebSocketWire(socket, kMaxFrameBytes);
    m_d->wires.insert(peer, wire);
    QObject::connect(wire, &QObject::destroyed, this, [this, peer, wire] {
        const auto found = m_d->wires.find(peer);
        if (found != m_d->wires.end() && (found->isNull() || found->data() == wire))
            m_d->wires.erase(found);
    });
}

void RealtimeServer::accept()
{
    while (QWebSocket* socket = m_d->handshakes.nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        const QPointer<WebSocketWire> wire
            = m_d->wires.take({socket->peerAddress().toString(), socket->peerPort()});

        // Its place goes from the handshake's guard to the connection; the guard, and its
        // deadline, end here.
        ConnectionPlace place;
        bool knownToken = false;
        if (const QPointer<HandshakeGuard> guard
            = m_d->handshaking.take({socket->peerAddress().toString(), socket->peerPort()});
            guard) {
            place = std::move(guard->place);
            knownToken = guard->knownToken;
            // Its closing refers to the guard; a connection refused below keeps its place
            // until it goes, and one served yields it anew.
            place.onTaken({});
            place.setYielding(false);
            delete guard.data();
        }

        const QUrl url = socket->requestUrl();
        const QString path = url.path();
        const QString prefix = QStringLiteral("/app/");
        if (!path.startsWith(prefix) || path.mid(prefix.size()) != m_credentials.key) {
            new PlaceHolder(socket, std::move(place));
            refuse(socket, kCodeUnknownApp, QStringLiteral("Application does not exist"));
            continue;
        }
        const QString protocol = QUrlQuery(url).queryItemValue(QStringLiteral("protocol"));
        if (protocol != QString::number(kProtocolVersion)) {
            new PlaceHolder(socket, std::move(place));
            refuse(
                socket, kCodeUnsupportedProtocol, QStringLiteral("Unsupported protocol version"));
            continue;
        }

        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        raw->place = std::move(place);
        raw->knownToken = knownToken;
        // Until it subscribes, a newcomer may take its place, unless its owner is known.
        raw->place.onTaken([this, socket] {
            QMetaObject::invokeMethod(
                this, [this, socket] { onPlaceTaken(socket); }, Qt::QueuedConnection);
        });
        raw->place.setYielding(!knownToken);
        raw->socket = socket;
        raw->socketId = QStringLiteral("%1.%2")
                            .arg(QRandomGenerator::system()->bounded(1, 1000000000))
                            .arg(++m_d->sequence);
        raw->activityTimer
            = m_d->clock->createTimer(TimerMode::singleShot, [this, raw] { onSilent(*raw); });
        raw->pongTimer = m_d->clock->createTimer(TimerMode::singleShot, [this, raw] {
            closeAndCutLater(*raw, kCodePongNotReceived, QStringLiteral("Pong reply not received"));
        });
        if (raw->place.fromNetwork()) {
            raw->subscribeTimer = m_d->clock->createTimer(TimerMode::singleShot, [this, raw] {
                if (!raw->subscribed)
                    closeAndCutLater(*raw, kCodeClosedAfterInactivity,
                        QStringLiteral("No subscription in time"));
            });
            raw->subscribeTimer->start(m_options.subscribeWait);
        }
        raw->graceTimer = m_d->clock->createTimer(TimerMode::singleShot, [this, socket] {
            // Still not gone: what it was sent stays unread, so it goes unsent.
            socket->abort();
            drop(socket);
        });
        m_d->connections.emplace(socket, std::move(connection));

        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { onText(*raw, text); });
        QObject::connect(
            socket, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray&) {
                if (raw->closing)
                    return;
                markActive(*raw);
                sendError(*raw, QStringLiteral("Invalid message format"));
            });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
        // Every frame is counted as it arrives, before the WebSocket answers or hands it on.
        const bool watched = wire
            && wire->start(
                [this, socket](
                    const WebSocketWire::Arrival& arrival) { onArrival(socket, arrival); },
                [this, socket] { afterRead(socket); });
        if (!watched) {
            cut(*raw);
            continue;
        }

        socket->sendTextMessage(frame(QStringLiteral("pusher:connection_established"),
            compact(QJsonObject {{QStringLiteral("socket_id"), raw->socketId},
                {QStringLiteral("activity_timeout"), qint64(m_options.activityTimeout.count())}})));
        raw->activityTimer->start(m_options.activityTimeout);
    }
}

void RealtimeServer::refuse(QWebSocket* socket, int code, const QString& message)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->sendTextMessage(errorFrame(code, message));
    socket->close(QWebSocketProtocol::CloseCode(code), message);
}

void RealtimeServer::drop(QWebSocket* socket)
{
    const auto found = m_d->connections.find(socket);
    if (found == m_d->connections.end())
        return;
    std::unique_ptr<Connection> connection = std::move(found->second);
    m_d->connections.erase(found);
    leaveAllChannels(*connection);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
}

void RealtimeServer::leaveAllChannels(Connection& connection)
{
    for (const QString& channel : std::as_const(connection.channels)) {
        auto list = m_d->subscribers.find(channel);
        if (list == m_d->subscribers.end())
            continue;
        list->removeOne(&connection);
        if (list->isEmpty())
            m_d->subscribers.erase(list);
    }
    connection.channels.clear();
}

void RealtimeServer::send(Connection& connection, const QString& text)
{
    if (connection.closing)
        return;
    QWebSocket* socket = connection.socket;
    // Counted in UTF-16 units, a lower bound of the frame's bytes: near enough to tell a
    // connection that has stopped reading.
    const qint64 frameBytes = text.size();
    if (socket->bytesToWrite() + frameBytes > kMaxQueuedBytes) {
        // What the system's socket buffer still takes is not held here.
        socket->flush();
        if (socket->bytesToWrite() + frameBytes > kMaxQueuedBytes) {
            closeAndCutLater(connection, kCodeOverCapacity, QStringLiteral("Over capacity"));
            return;
        }
    }
    socket->sendTextMessage(text);
}

void RealtimeServer::closeAndCutLater(Connection& connection, int code, const QString& reason)
{
    connection.closing = true;
    leaveAllChannels(connection);
    connection.activityTimer->stop();
    connection.pongTimer->stop();
    // The close goes out behind what is queued: a device that is only slow still reads it and
    // comes back; one that has stopped reading would hold the socket open for ever, so it is cut
    // when the grace runs out.
    connection.graceTimer->start(m_options.closeGrace);
    connection.socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void RealtimeServer::markActive(Connection& connection)
{
    if (connection.closing)
        return;
    connection.pongTimer->stop();
    connection.activityTimer->start(m_options.activityTimeout);
}

void RealtimeServer::onSilent(Connection& connection)
{
    connection.pongTimer->start(m_options.pongWait);
    // Last: a connection that has fallen behind is closed by the send and may be gone after it.
    send(connection, frame(QStringLiteral("pusher:ping"), QStringLiteral("{}")));
}

void RealtimeServer::sendError(Connection& connection, const QString& message)
{
    send(connection, errorFrame(QJsonValue::Null, message));
}

Sender* RealtimeServer::senderOf(const Connection& connection)
{
    // The operator's own program on this computer sends what its presenter does, in bursts;
    // devices on the network, and paired devices wherever they are, only ask and listen.
    QString key;
    if (connection.place.fromNetwork())
        key = connection.place.address();
    else if (connection.followOnly)
        key = QStringLiteral("token:%1").arg(connection.tokenId);
    else
        return nullptr;
    const qint64 nowMs = m_d->clock->steadyMs();
    auto found = m_d->senders.find(key);
    if (found == m_d->senders.end()) {
        // A sender silent for this long has its whole allowance again: it need not be kept.
        // Past the table's cap, those silent longest go too (they start whole again).
        constexpr qint64 refilledMs = 10'000;
        m_d->sendersBound.makeRoom(
            m_d->senders,
            [nowMs](const Sender& sender) { return nowMs - sender.lastMs > refilledMs; },
            [](const Sender& sender) { return sender.lastMs; });
        found = m_d->senders.insert(key, Sender {});
        found->bytes.fill(double(kInboundBurstBytes), nowMs);
        found->messages.fill(kInboundMessageBurst, nowMs);
        found->clientEvents.fill(kClientEventsPerSecond, nowMs);
    }
    found->lastMs = nowMs;
    return &found.value();
}

bool RealtimeServer::takeInbound(Connection& connection, int frames, qint64 bytes)
{
    Sender* sender = senderOf(connection);
    if (!sender)
        return true;
    const qint64 nowMs = m_d->clock->steadyMs();
    const bool withinBytes = sender->bytes.take(
        double(bytes), double(kInboundBytesPerSecond), double(kInboundBurstBytes), nowMs);
    const bool withinMessages = sender->messages.take(
        double(frames), kInboundMessagesPerSecond, kInboundMessageBurst, nowMs);
    if (withinBytes && withinMessages)
        return true;
    // Cut at once: the close handshake would have its frames read for the grace.
    cut(connection);
    return false;
}

void RealtimeServer::cut(Connection& connection)
{
    QWebSocket* socket = connection.socket;
    drop(socket);
    socket->abort();
}

void RealtimeServer::onArrival(QWebSocket* socket, const WebSocketWire::Arrival& arrival)
{
    const auto found = m_d->connections.find(socket);
    if (found != m_d->connections.end())
        takeInbound(*found->second, arrival.frames, arrival.bytes);
}

void RealtimeServer::afterRead(QWebSocket* socket)
{
    const auto found = m_d->connections.find(socket);
    // One already closing reads no more, and its close waits behind what it was sent.
    if (found == m_d->connections.end() || found->second->closing)
        return;
    // Only what the WebSocket answers by itself gets here (send() closes a connection first):
    // a pong for each ping of a peer that does not read them. It is not told why.
    if (socket->bytesToWrite() <= kMaxQueuedBytes)
        return;
    socket->flush();
    if (socket->bytesToWrite() > kMaxQueuedBytes)
        cut(*found->second);
}

qint64 RealtimeServer::unsentBytes() const
{
    qint64 unsent = 0;
    for (const auto& [socket, connection] : m_d->connections)
        unsent += socket->bytesToWrite();
    return unsent;
}

void RealtimeServer::onPlaceTaken(QWebSocket* socket)
{
    const auto found = m_d->connections.find(socket);
    if (found == m_d->connections.end() || found->second->closing)
        return;
    closeAndCutLater(*found->second, kCodeOverCapacity, QStringLiteral("Over capacity"));
}

void RealtimeServer::onText(Connection& connection, const QString& text)
{
    if (connection.closing)
        return;
    if (!connection.subscribed && !connection.knownToken && m_budget && m_budget->work
        && connection.place.fromNetwork()
        && !m_budget->work->admit(WorkClass::handshake, connection.place.source()).admitted) {
        // Come back later, as a device does when the service is over capacity.
        closeAndCutLater(connection, kCodeOverCapacity, QStringLiteral("Over capacity"));
        return;
    }
    markActive(connection);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        sendError(connection, QStringLiteral("Invalid message format"));
        return;
    }
    const QJsonObject object = document.object();
    const QString event = object.value(u"event").toString();
    if (event == QLatin1String("pusher:ping")) {
        send(connection, frame(QStringLiteral("pusher:pong"), QStringLiteral("{}")));
    } else if (event == QLatin1String("pusher:pong")) {
        // The activity above is all a pong is for.
    } else if (event == QLatin1String("pusher:subscribe")) {
        onSubscribe(connection, pusherDataObject(object.value(u"data")));
    } else if (event == QLatin1String("pusher:unsubscribe")) {
        onUnsubscribe(connection, pusherDataObject(object.value(u"data")));
    } else if (event.startsWith(QLatin1String(kClientEventPrefix))) {
        onClientEvent(connection, event, object.value(u"channel").toString(), text);
    } else {
        sendError(connection, QStringLiteral("Unknown event"));
    }
}

void RealtimeServer::onSubscribe(Connection& connection, const QJsonObject& data)
{
    const QString channel = data.value(u"channel").toString();
    auto refuseChannel = [&](const QString& reason, int status) {
        send(connection,
            frame(QStringLiteral("pusher_internal:subscription_error"),
                compact(QJsonObject {{QStringLiteral("type"), QStringLiteral("AuthError")},
                    {QStringLiteral("error"), reason}, {QStringLiteral("status"), status}}),
                channel));
    };
    if (!isValidChannelName(channel) || !channel.startsWith(QLatin1String(kPrivatePrefix))) {
        refuseChannel(QStringLiteral("Only private channels can be subscribed to"), 403);
        return;
    }
    const QByteArray expected = signature(connection.socketId, channel).toUtf8();
    const QByteArray presented = data.value(u"auth").toString().toUtf8();
    if (!constantTimeEquals(expected, presented)) {
        refuseChannel(QStringLiteral("Invalid signature"), 401);
        return;
    }
    if (connection.userId == 0) {
        // The first signed subscription fixes whose connection this is. A paired device counts
        // against its own small share, never its owner's: the owner's program keeps its
        // connections whatever the devices do.
        const Connection::Claim claim = connection.signatureAskedBy.value(channel);
        const bool overQuota = claim.userId != 0
            && (claim.followOnly
                    ? deviceConnections(claim.tokenId) >= m_options.maxConnectionsPerDevice
                    : userConnections(claim.userId) >= m_options.maxConnectionsPerUser);
        if (overQuota) {
            closeAndCutLater(connection, kCodeOverQuota, QStringLiteral("Over connection quota"));
            return;
        }
        connection.userId = claim.userId;
        connection.tokenId = claim.tokenId;
        connection.followOnly = claim.followOnly;
        if (connection.userId != 0)
            connection.signatureAskedBy.clear();
    }
    if (!connection.subscribed) {
        connection.subscribed = true;
        connection.subscribeTimer.reset();
        connection.place.setYielding(false);
    }
    if (!connection.channels.contains(channel)) {
        connection.channels.insert(channel);
        m_d->subscribers[channel].append(&connection);
    }
    send(connection,
        frame(QStringLiteral("pusher_internal:subscription_succeeded"), QStringLiteral("{}"),
            channel));
}

void RealtimeServer::onUnsubscribe(Connection& connection, const QJsonObject& data)
{
    const QString channel = data.value(u"channel").toString();
    if (!connection.channels.remove(channel))
        return;
    auto list = m_d->subscribers.find(channel);
    if (list == m_d->subscribers.end())
        return;
    list->removeOne(&connection);
    if (list->isEmpty())
        m_d->subscribers.erase(list);
}

void RealtimeServer::onClientEvent(
    Connection& connection, const QString& event, const QString& channel, const QString& text)
{
    if (!channel.startsWith(QLatin1String(kPrivatePrefix))
        || !connection.channels.contains(channel)) {
        sendError(connection, QStringLiteral("Client events need a subscribed private channel"));
        return;
    }
    // A paired device only asks to be told what is live.
    if (connection.followOnly && event != QLatin1String("client-request-state")
        && event != QLatin1String("client-request-prefs")) {
        sendError(connection, QStringLiteral("This connection may only follow"));
        return;
    }
    const qint64 nowMs = m_d->clock->steadyMs();
    if (Sender* sender = senderOf(connection); sender
        && !sender->clientEvents.take(1, kClientEventsPerSecond, kClientEventsPerSecond, nowMs)) {
        // Told once a second at most: the answers must not become the flood.
        if (sender->rateErrorAtMs < 0 || nowMs - sender->rateErrorAtMs >= 1000) {
            sender->rateErrorAtMs = nowMs;
            send(connection,
                errorFrame(
                    kCodeRateLimited, QStringLiteral("Client event rejected due to rate limit")));
        }
        return;
    }
    const bool followersHear = followerMayHear(event);
    // Copied first: a send may close a connection that has fallen behind, which leaves the list.
    const QList<Connection*> others = m_d->subscribers.value(channel);
    for (Connection* other : others) {
        if (other != &connection && (followersHear || !other->followOnly))
            send(*other, text);
    }
    emit clientEventRelayed(connection.socketId, channel, event);
}

} // namespace service
