#pragma once

#include <QtGlobal>
#include <chrono>

namespace service {

// What one client may hold of the service. The service listens on loopback, but any program on
// the machine (and any web page, through the browser) can open connections to it.
struct HttpLimits {
    // From the connection's start, or the end of its previous request, until the whole head of
    // the next request has arrived: an idle connection, or a head sent a byte at a time, is
    // closed after this.
    std::chrono::milliseconds requestHeadTimeout {15'000};
    // Longest pause between two parts of a request body.
    std::chrono::milliseconds bodyStallTimeout {60'000};
    // The average rate a request body must keep once its first requestHeadTimeout is spent:
    // every byte that came buys 1/minBodyBytesPerSecond of a second more. A body trickled a byte
    // before each stall time-out would otherwise hold its connection for ever; a phone on a
    // poor Wi-Fi still sends a hundred times this.
    qint64 minBodyBytesPerSecond = 4 * 1024;
    // Connections open at once; one more is answered 503 and closed. Also kept below the
    // process's limit of open files, so that accepting never fails.
    int maxConnections = 4'000;
    // Connections one address on the network may hold at once on all the service's ports together,
    // handshaking, idle or busy. A browser following the live page holds six at most and its
    // realtime socket; this leaves room for several of them behind one address, and far less than
    // the budget, so that one device cannot take the service from the others. This computer's own
    // clients (loopback) are the operator's and are not held to it.
    int maxConnectionsPerSource = 64;
    // Connections the addresses of one IPv6 /64 may hold together (each also held to
    // maxConnectionsPerSource): every phone on the church's network may share one /64, and one
    // device can take any number of its addresses.
    int maxConnectionsPerNetwork = 256;
    // Of the budget, and of each port's share of it, one part in this many is kept for this
    // computer's own clients: devices on the network, however many addresses they use, never
    // hold it, so the operator's program always connects.
    int loopbackReserveShare = 4;
    // The bytes of requests not yet handed to the routes that all connections may hold together:
    // those still arriving (the HTTP server keeps each whole, about twice over, until it is
    // complete; its headers at what they cost as kept) and those read behind a reply still owed.
    qint64 maxPendingRequestBytes = 128LL * 1024 * 1024;
    // What one connection may hold for its client at once, whatever answered: the replies its
    // client has not yet taken and the requests read behind them, counted as allocated (a
    // buffer's unused room too). Once they reach this, no further request is taken from what
    // the client sent, nor anything more read from it, until the client takes its replies;
    // while replies wait, a read takes only the room left, and only the reply that reached it
    // may go past it. A reply of 40 bytes asked would otherwise hold the 24 KB of a page file,
    // so a client that pipelines requests and reads nothing could make the service hold any
    // amount. The kernel keeps more of it in the connection's socket, so a client reading as
    // fast as it can is never held back by this.
    qint64 maxHeldBytesPerConnection = 128 * 1024;
    // The send buffer the system keeps for a connection of a device on the network (it keeps
    // twice this, with its bookkeeping). Left to itself it grows to megabytes for a client that
    // reads nothing; a phone on the church's Wi-Fi takes a page's files at full speed with this.
    // 0 leaves it to the system.
    int networkSendBufferBytes = 16 * 1024;
    // A request's head (request line, headers and the blank line after them), whatever its body,
    // and its header lines; more is answered 431. The program sends about 330 bytes in 9 lines,
    // its bearer token included; a browser a few KB at most, with every sign-in cookie the
    // service sets (32 open sign-in pages of one address, some 80 bytes each).
    qsizetype maxRequestHeadBytes = 64 * 1024;
    int maxHeaderLines = 100;
    // Threads that accept, read and write connections, on loopback and as many again for each
    // network address listened on (the routes run on the service's own thread either way): a
    // crowd of clients, or many open connections, cost that thread only its routes' work. 0
    // serves the connections on the service's own thread.
    int ioThreads = 4;
};

} // namespace service
