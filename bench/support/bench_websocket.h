#pragma once

#include <QByteArray>
#include <QJsonObject>

// A WebSocket client written byte by byte on a plain socket, as a device that does not play by
// the rules would be: the benchmarks that attack the service's ports speak it.

// The upgrade request for `target`, with `extra` header lines (each ending in CRLF).
QByteArray webSocketOpening(const QByteArray& target, const QByteArray& extra = {});

// A masked text frame, as a client sends it, in whichever length form its payload needs.
QByteArray maskedTextFrame(const QByteArray& payload);

// The next frame the server sends on `fd` (bytes already read wait in `pending`): its text, or
// "close:<code>" for a close; pings and pongs are passed over; empty when the connection ended.
QByteArray nextServerFrame(int fd, QByteArray& pending);

// A realtime event's JSON.
QJsonObject eventOf(const QByteArray& text);
