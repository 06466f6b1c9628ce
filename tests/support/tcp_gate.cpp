/*
 * Relays bytes between clients on a loopback port and the service's port, with one pair of sockets
 * for each connection. What a client sends gathers in the pair's pending buffer and leaves through
 * pass once the upstream socket is connected and no hold applies; replies go straight back. Socket
 * signals drive it all, so the event loop must run for bytes to move.
 */
#include "support/tcp_gate.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TcpGate::TcpGate(quint16 upstreamPort, QObject* parent)
    : QObject(parent)
    , m_upstreamPort(upstreamPort)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TcpGate::accept);
}

TcpGate::~TcpGate()
{
    shut();
}

bool TcpGate::open()
{
    if (m_server->isListening())
        return true;
    if (!m_server->listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void TcpGate::shut()
{
    m_server->close();
    // The list is emptied before any socket is cut, so nothing can change it while it is walked.
    for (auto& pair : std::exchange(m_pairs, {}))
        cut(*pair, false);
}

bool TcpGate::isOpen() const
{
    return m_server->isListening();
}

QString TcpGate::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void TcpGate::hold(const QByteArray& marker)
{
    m_holding = true;
    m_holdMarker = marker;
}

void TcpGate::release()
{
    // Cleared before the loop, since pass would otherwise mark a matching pair held again.
    m_holding = false;
    for (auto& pair : m_pairs) {
        pair->held = false;
        pass(*pair);
    }
}

int TcpGate::heldRequests() const
{
    int held = 0;
    // With three held pairs of which one has sent nothing, this counts two.
    for (const auto& pair : m_pairs)
        held += pair->held && !pair->pending.isEmpty() ? 1 : 0;
    return held;
}

void TcpGate::cut(Pair& pair, bool gracefully)
{
    for (QTcpSocket* socket : {pair.client.data(), pair.upstream.data()}) {
        if (!socket)
            continue;
        // abort can emit disconnected at once, and the handlers capture a pair about to be freed,
        // so they are detached first.
        socket->disconnect(this);
        // The service closing its end lets the client read what it was sent first.
        if (gracefully && socket == pair.client.data())
            socket->disconnectFromHost();
        else
            socket->abort();
        socket->deleteLater();
    }
}

void TcpGate::pass(Pair& pair)
{
    // A held pair stays held until release: its later bytes wait too, with or without the marker,
    // so their order is kept.
    if (m_holding && (m_holdMarker.isEmpty() || pair.pending.contains(m_holdMarker)))
        pair.held = true;
    if (pair.held || !pair.upstreamReady || !pair.upstream || pair.pending.isEmpty())
        return;
    pair.upstream->write(std::exchange(pair.pending, {}));
}

void TcpGate::accept()
{
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        auto pair = std::make_unique<Pair>();
        Pair* raw = pair.get();
        raw->client = client;
        raw->upstream = new QTcpSocket(this);
        client->setParent(this);
        m_pairs.push_back(std::move(pair));
        // Either side may end first, so the pair is looked up by address; owned keeps it alive
        // through the cut, after which raw dangles.
        const auto drop = [this, raw](bool gracefully) {
            for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
                if (it->get() == raw) {
                    auto owned = std::move(*it);
                    m_pairs.erase(it);
                    cut(*owned, gracefully);
                    return;
                }
            }
        };
        connect(client, &QTcpSocket::readyRead, this, [this, raw] {
            raw->pending += raw->client->readAll();
            pass(*raw);
        });
        connect(raw->upstream, &QTcpSocket::connected, this, [this, raw] {
            raw->upstreamReady = true;
            pass(*raw);
        });
        connect(raw->upstream, &QTcpSocket::readyRead, this, [this, raw, drop] {
            const QByteArray reply = raw->upstream->readAll();
            if (m_dropReplies) {
                drop(false);
                return;
            }
            raw->client->write(reply);
        });
        connect(client, &QTcpSocket::disconnected, this, [drop] { drop(false); });
        connect(raw->upstream, &QTcpSocket::disconnected, this, [drop] { drop(true); });
        raw->upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }
}
