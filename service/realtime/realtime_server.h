#pragma once

#include "service/http/websocket_wire.h"
#include "service/realtime/realtime_credentials.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class Clock;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
namespace service {
class HandshakeGuard;
struct ConnectionBudget;
struct Sender;
} // namespace service
namespace service {

class ServiceStore;

struct RealtimeOptions {
    // Told to every client in its handshake; a connection silent this long is pinged.
    std::chrono::seconds activityTimeout {30};
    // How long a pinged connection has to answer before it is closed with 4201.
    std::chrono::milliseconds pongWait {30000};
    // How long a connection the service closes (no pong, fallen behind) has to take its last
    // frames and the close before it is cut.
    std::chrono::milliseconds closeGrace {10000};
    Clock* clock = nullptr; // null: the system clock
    // Connections one user's signatures may hold at once: the program, its windows and every
    // phone paired to follow the user. Each may hold kMaxQueuedBytes while it is stuck.
    int maxConnectionsPerUser = 250;
    // Connections one paired device's token may subscribe at once, counted apart from its
    // owner's: the follow page holds one, and a reload or a second tab overlaps it for a while.
    int maxConnectionsPerDevice = 6;
    // How long a connection from the network has to subscribe once its handshake is through
    // before it is closed with 4202: the follow page subscribes at once, and a connection that
    // only holds its place keeps it from the phones.
    std::chrono::milliseconds subscribeWait {20000};
};

// The realtime endpoint: Pusher protocol 7 over WebSocket on a port of its own ("/app/<key>").
// Private channels only, each subscription signed by the service's auth route; client events
// ("client-" names) go from a subscribed connection to the channel's other connections exactly
// as sent; the service's own events go out through broadcast(). Every connection is pinged when
// silent and dropped when it does not answer.
class RealtimeServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFrameBytes = 256 * 1024;
    // What may wait unsent for one connection. A follow display gets a few kilobytes a second
    // and the largest frame is 256 KiB, so a connection this far behind has stopped reading; it
    // is closed with 4100 (over capacity: back off, then reconnect and ask for the state again)
    // instead of holding the service's memory for it. What the WebSocket answers by itself (a
    // pong for each ping) is looked at after each read, at most a frame of kMaxFrameBytes: a
    // connection past this then is cut off.
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
    // What one address on the network, or one paired device, may send over all its connections,
    // one after another or at once (this computer's own program is not held to it). Client
    // events past kClientEventsPerSecond (a burst of as
    // many is let through) are rejected with error 4301 and go nowhere; a connection that sends
    // more than kInboundBytesPerSecond on average (after a burst of kInboundBurstBytes) or more
    // than kInboundMessagesPerSecond frames (after a burst of kInboundMessageBurst) is cut off:
    // a follow page sends a few small messages a minute. Every frame counts as it comes in, with
    // its bytes on the wire: pings, pongs and the parts of a message sent in pieces too.
    static constexpr int kClientEventsPerSecond = 10;
    static constexpr qint64 kInboundBytesPerSecond = 64 * 1024;
    static constexpr qint64 kInboundBurstBytes = 2 * kMaxFrameBytes;
    static constexpr int kInboundMessagesPerSecond = 100;
    static constexpr int kInboundMessageBurst = 200;
    static constexpr auto kPrivatePrefix = "private-";
    static constexpr auto kClientEventPrefix = "client-";

    // Reads (or, the first time, makes) the key and the secret from the store.
    explicit RealtimeServer(
        ServiceStore& store, RealtimeOptions options = {}, QObject* parent = nullptr);
    ~RealtimeServer() override;

    // Port 0 takes any free port. False (see errorString) when the port cannot be had.
    bool listen(const QHostAddress& address, quint16 port = 0);
    // Connections count against the service's budget (ConnectionBudget::admit: the cap, each
    // source's share, the room kept for this computer's own clients), of which the endpoint
    // takes at most one share in kConnectionBudgetShare, from the moment they are accepted; one
    // it has no place for is answered 503 before its handshake is read. A handshake that has not
    // arrived whole within the request head time-out is cut off.
    static constexpr int kConnectionBudgetShare = 2;
    void setConnectionBudget(std::shared_ptr<ConnectionBudget> budget);
    // A handshake from the network may bring a token: as a subprotocol offered besides
    // kFollowSubprotocol ("orlinde-token.<token>"), or as a bearer token. One `isKnown` honours
    // (called on this thread; the service's own tokens) opens a connection that is its owner's:
    // neither its handshake nor what it says before it subscribes is charged as a stranger's
    // getting in (DeviceWork), and no newcomer takes its place. Any other is a stranger's.
    static constexpr auto kFollowSubprotocol = "orlinde-follow";
    static constexpr qint64 kMaxHandshakeHeadBytes = 16 * 1024;
    void setKnownToken(std::function<bool(QStringView token)> isKnown)
    {
        m_knownToken = std::move(isKnown);
    }
    // Stops listening and drops every connection, as the end of the process would.
    void close();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

    const QString& appKey() const { return m_credentials.key; }
    std::chrono::seconds activityTimeout() const { return m_options.activityTimeout; }

    // The auth value a connection must present to subscribe to `channel`.
    QString signature(const QString& socketId, const QString& channel) const;

    // Sends an event of the service's own to every connection subscribed to the channel.
    void broadcast(const QString& channel, const QString& event, const QJsonObject& data);

    // The auth route tells which user asks to sign a channel for a connection, so that a block
    // or a demotion can end that user's connections (their reconnect then asks the auth route
    // again). The owner is the user whose signature the connection first subscribes with; false
    // when the connection already belongs to someone else, or another user already asked for
    // that channel on it: no signature may be handed out then.
    //
    // A paired device's token claims with `followOnly`: such a connection may only ask for the
    // live state and the preferences, and hears only those two of the channel's events.
    bool claimSocket(const QString& socketId, const QString& channel, qint64 userId,
        qint64 tokenId = 0, bool followOnly = false);
    // Closes every connection noted for the user (4009, which a client may retry). Returns how
    // many were closed.
    int closeUserConnections(qint64 userId);
    // The same for the connections subscribed with one token's signatures (a revoked device).
    int closeTokenConnections(qint64 tokenId);

    // Also accepts connections on `address`, on the port already listened on (a network address
    // besides loopback). False (see errorString) when it cannot be had.
    bool listenAlso(const QHostAddress& address);
    // Stops accepting on an address of listenAlso() and closes the connections that came in
    // through it.
    void closeOtherAddress(const QHostAddress& address);
    QList<QHostAddress> listeningAddresses() const;

    int connectionCount() const;
    // What waits unsent for all the connections.
    qint64 unsentBytes() const;
    int subscriberCount(const QString& channel) const;

signals:
    // A client event went from the sender's connection to the channel's other connections.
    void clientEventRelayed(
        const QString& senderSocketId, const QString& channel, const QString& event);

private:
    struct Connection;
    struct Private;

    // Counts new connections against the budget and hands them to the WebSocket server.
    void admit(QTcpServer& server);
    // Once a device's handshake head has come: whose it is, and whether it may go on.
    void onHandshakeHead(QTcpSocket* socket, HandshakeGuard* guard);
    // Takes the connections whose handshake is through.
    void accept();
    // Sees each new connection's frames from its start.
    void watchWire(QTcpSocket* socket);
    void closeConnections(const QList<QWebSocket*>& sockets);
    static bool followerMayHear(const QString& event);
    void refuse(QWebSocket* socket, int code, const QString& message);
    // Counts what came in against the connection's inbound allowance; false when it was cut off
    // for sending too much (it is gone then).
    bool takeInbound(Connection& connection, int frames, qint64 bytes);
    void onArrival(QWebSocket* socket, const WebSocketWire::Arrival& arrival);
    // Once the WebSocket has handled a read: cuts a connection whose unsent bytes passed
    // kMaxQueuedBytes.
    void afterRead(QWebSocket* socket);
    // Ends the connection at once, without a close handshake.
    void cut(Connection& connection);
    // Whose allowance a connection's messages count against; null: this computer's own program,
    // which is held to none.
    Sender* senderOf(const Connection& connection);
    // A newcomer from the network took the place of this connection, which never subscribed.
    void onPlaceTaken(QWebSocket* socket);
    void onText(Connection& connection, const QString& text);
    void onSubscribe(Connection& connection, const QJsonObject& data);
    void onUnsubscribe(Connection& connection, const QJsonObject& data);
    void onClientEvent(
        Connection& connection, const QString& event, const QString& channel, const QString& text);
    void sendError(Connection& connection, const QString& message);
    // Queues a frame, or closes a connection whose unsent frames would pass kMaxQueuedBytes;
    // the connection may be gone when it returns, so callers send last.
    void send(Connection& connection, const QString& text);
    void closeAndCutLater(Connection& connection, int code, const QString& reason);
    void leaveAllChannels(Connection& connection);
    void markActive(Connection& connection);
    void onSilent(Connection& connection);
    void drop(QWebSocket* socket);
    // Connections a user's own signatures hold; those of a paired device's token.
    int userConnections(qint64 userId) const;
    int deviceConnections(qint64 tokenId) const;

    RealtimeCredentials m_credentials;
    RealtimeOptions m_options;
    std::unique_ptr<Private> m_d;
    std::shared_ptr<ConnectionBudget> m_budget;
    std::function<bool(QStringView token)> m_knownToken;
};

} // namespace service
