#pragma once

#include "service/http/client_source.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QTest>

// Loopback addresses other than 127.0.0.1 stand in for devices on the church's network: a
// client binds one (127.0.0.2 and up) and the service, given deviceSourceOf, counts it as the
// documentation address 192.0.2.<the same last number>. 127.0.0.1 stays this computer.
inline QString deviceSourceOf(const QString& peerAddress)
{
    const QString plain = service::plainPeerAddress(peerAddress);
    if (plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String("127.0.0.1"))
        return QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3);
    return plain;
}

// A client's frame (masked, as a client's must be) of `opcode` with `payload`.
inline QByteArray maskedClientFrame(quint8 opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// A raw TCP connection from `from` to a port of the service on 127.0.0.1, keeping what comes
// back. The waits only run out when the service misbehaves.
struct DeviceConnection {
    static constexpr int waitMs = 10000;

    QTcpSocket socket;
    QByteArray received;

    explicit DeviceConnection(const QString& from, quint16 port)
    {
        QObject::connect(
            &socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected()
    {
        return QTest::qWaitFor(
            [&] { return socket.state() == QAbstractSocket::ConnectedState; }, waitMs);
    }
    bool waitClosed()
    {
        return QTest::qWaitFor(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    }
    // Turned away at once: a 503 and the end of the connection.
    bool refused() { return waitClosed() && received.startsWith("HTTP/1.1 503"); }
    // Sends a WebSocket opening request for `target` and waits for the answer's head.
    QByteArray openWebSocket(const QByteArray& target)
    {
        socket.write("GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QTest::qWaitFor(
            [&] {
                return received.contains("\r\n\r\n")
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            waitMs);
        return received.left(received.indexOf("\r\n"));
    }
};
