/*
 * Turns a peer's address text into one normal spelling and into the key that limits count by, both
 * starting from unmapped so that a client is treated alike over IPv4 and dual-stack sockets.
 */
#include "service/http/client_source.h"

#include <QHostAddress>
#include <algorithm>

namespace service {

namespace {

QHostAddress unmapped(const QString& peerAddress)
{
    QHostAddress address(peerAddress);
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(ipv4);
    return address;
}

} // namespace

QString plainPeerAddress(const QString& peerAddress)
{
    const QHostAddress address = unmapped(peerAddress);
    return address.isNull() ? QStringLiteral("unknown") : address.toString();
}

QString clientSourceOf(const QString& peerAddress)
{
    const QHostAddress address = unmapped(peerAddress);
    if (address.isNull() || address.isLoopback())
        return loopbackSource();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        Q_IPV6ADDR bytes = address.toIPv6Address();
        // Clears bytes 8 to 15, the lower 64 of the 128 bits, so that every address of one /64
        // gives the same text.
        std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
        return QHostAddress(bytes).toString() + QStringLiteral("/64");
    }
    return address.toString();
}

QString loopbackSource()
{
    return QStringLiteral("loopback");
}

} // namespace service
