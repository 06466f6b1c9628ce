#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

class QTcpSocket;

namespace service {

// Rides on the TCP socket of a WebSocket connection the service serves (as its child, from before
// its handshake is read) and sees every frame that comes in, control frames (ping, pong, close)
// included, before the WebSocket reads it. Qt's WebSocket answers a ping by itself and tells no
// one, so without this a peer could have the service queue a pong for every ping it sends and
// never read them, and no allowance would see a frame of it.
class WebSocketWire : public QObject {
public:
    // What one read brought in.
    struct Arrival {
        qint64 bytes = 0; // on the wire, headers included
        int frames = 0; // whose header came in whole
        int controlFrames = 0; // of those, pings, pongs and closes
    };
    // The largest header a frame can have: two bytes, an eight-byte length and a mask.
    static constexpr qint64 kMaxHeaderBytes = 14;

    // Reads at most a frame of `maxFrameBytes` and its header at a time: whatever the WebSocket
    // answers to one read (a pong for each ping in it) is bounded by that.
    WebSocketWire(QTcpSocket* socket, qint64 maxFrameBytes);

    // Once the WebSocket server has handed the connection over. From then on `onArrival` is told
    // what each read brought, before the WebSocket reads it (it may cut the connection), and
    // `afterRead` runs once the WebSocket has handled the read (to look at what it queued).
    // False when the client sent frames before its handshake was answered, which a WebSocket
    // client may not do: the WebSocket read them unseen, so the connection must be cut.
    bool start(std::function<void(const Arrival&)> onArrival, std::function<void()> afterRead);

private:
    void beforeRead();
    void scan(const char* data, qint64 size, Arrival& arrival);

    QTcpSocket* m_socket;
    bool m_started = false;
    // Bytes came behind the handshake's head before it was answered.
    bool m_early = false;
    // What the WebSocket left unread after its last read (the part of a frame that has come so
    // far): already seen.
    qint64 m_unreadSeen = 0;
    // The frame being seen: its header while it comes, then how much of its payload is to come.
    QByteArray m_header;
    qint64 m_payloadLeft = 0;
    std::function<void(const Arrival&)> m_onArrival;
    std::function<void()> m_afterRead;
};

} // namespace service
