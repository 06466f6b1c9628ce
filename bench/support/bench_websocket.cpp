#include "support/bench_websocket.h"

#include <QJsonDocument>
#include <sys/socket.h>

QByteArray webSocketOpening(const QByteArray& target, const QByteArray& extra)
{
    return "GET " + target
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + extra + "\r\n";
}

QByteArray maskedTextFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else if (payload.size() >= 65536) {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

QByteArray nextServerFrame(int fd, QByteArray& pending)
{
    char buffer[4096];
    for (;;) {
        if (pending.size() >= 2) {
            const int opcode = pending[0] & 0x0f;
            qint64 length = quint8(pending[1]) & 0x7f;
            qsizetype at = 2;
            if (length == 126 && pending.size() >= 4) {
                length = (quint8(pending[2]) << 8) | quint8(pending[3]);
                at = 4;
            }
            if ((length < 126 || at == 4) && pending.size() >= at + length) {
                const QByteArray payload = pending.mid(at, length);
                pending.remove(0, at + length);
                if (opcode == 0x8)
                    return "close:"
                        + QByteArray::number(payload.size() >= 2
                                ? (quint8(payload[0]) << 8) | quint8(payload[1])
                                : 1005);
                if (opcode == 0x1)
                    return payload;
                continue; // ping, pong
            }
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        pending.append(buffer, n);
    }
}

QJsonObject eventOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}
