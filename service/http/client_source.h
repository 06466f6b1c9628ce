#pragma once

#include <QString>

namespace service {

// A peer address written one way: IPv4 mapped into IPv6 as plain IPv4; "unknown" when it cannot
// be read.
QString plainPeerAddress(const QString& peerAddress);

// Whom a limit counts a client against: each address, except that every loopback address
// (127.0.0.0/8, ::1) is one source, since any program on this machine can pick a fresh one for
// each request, and so is each IPv6 /64 network, which one device can fill with addresses of
// its own.
QString clientSourceOf(const QString& peerAddress);

// The source of every client on this computer.
QString loopbackSource();

} // namespace service
