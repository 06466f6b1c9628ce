#include "service/http/websocket_wire.h"

#include <QTcpSocket>
#include <QtEndian>
#include <algorithm>
#include <limits>

namespace service {

WebSocketWire::WebSocketWire(QTcpSocket* socket, qint64 maxFrameBytes)
    : QObject(socket)
    , m_socket(socket)
{
    // A frame is read only once it has come whole, so the buffer holds the largest one.
    socket->setReadBufferSize(maxFrameBytes + kMaxHeaderBytes);
    // Connected before the WebSocket server and the WebSocket connect theirs: it runs first.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { beforeRead(); });
}

bool WebSocketWire::start(
    std::function<void(const Arrival&)> onArrival, std::function<void()> afterRead)
{
    if (m_early || m_socket->bytesAvailable() > 0)
        return false;
    m_started = true;
    m_onArrival = std::move(onArrival);
    m_afterRead = std::move(afterRead);
    // Connected after the WebSocket's own: runs once it has read what came.
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_unreadSeen = m_socket->bytesAvailable();
        if (m_afterRead)
            m_afterRead();
    });
    return true;
}

void WebSocketWire::beforeRead()
{
    const qint64 available = m_socket->bytesAvailable();
    if (!m_started) {
        // The WebSocket server takes the head off the socket; anything behind it was sent before
        // the answer.
        if (!m_early) {
            const QByteArray head = m_socket->peek(available);
            const qsizetype end = head.indexOf("\r\n\r\n");
            m_early = end >= 0 && head.size() > end + 4;
        }
        return;
    }
    const qint64 arrived = available - m_unreadSeen;
    if (arrived <= 0)
        return;
    m_unreadSeen = available;
    Arrival arrival;
    arrival.bytes = arrived;
    if (m_payloadLeft >= arrived) {
        m_payloadLeft -= arrived;
    } else {
        const QByteArray buffered = m_socket->peek(available);
        scan(buffered.constData() + (buffered.size() - arrived), arrived, arrival);
    }
    if (m_onArrival)
        m_onArrival(arrival);
}

void WebSocketWire::scan(const char* data, qint64 size, Arrival& arrival)
{
    qint64 at = 0;
    while (at < size) {
        if (m_payloadLeft > 0) {
            const qint64 skipped = std::min(m_payloadLeft, size - at);
            m_payloadLeft -= skipped;
            at += skipped;
            continue;
        }
        m_header.append(data[at++]);
        if (m_header.size() < 2)
            continue;
        const auto second = quint8(m_header[1]);
        const quint8 shortLength = second & 0x7f;
        const int lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        const int headerBytes = 2 + lengthBytes + ((second & 0x80) != 0 ? 4 : 0);
        if (m_header.size() < headerBytes)
            continue;
        quint64 length = shortLength;
        if (lengthBytes == 2)
            length = qFromBigEndian<quint16>(m_header.constData() + 2);
        else if (lengthBytes == 8)
            length = qFromBigEndian<quint64>(m_header.constData() + 2);
        ++arrival.frames;
        // Opcodes 8 and up: close, ping, pong (and those reserved, which end the connection).
        if ((quint8(m_header[0]) & 0x08) != 0)
            ++arrival.controlFrames;
        // A frame longer than the WebSocket takes ends the connection; until then it is counted.
        m_payloadLeft = qint64(std::min<quint64>(length, std::numeric_limits<qint64>::max()));
        m_header.clear();
    }
}

} // namespace service
