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
    // Connections open at once; one more is answered 503 and closed. Also kept below the
    // process's limit of open files, so that accepting never fails.
    int maxConnections = 4'000;
    // The bytes of unfinished requests all connections may hold together (the HTTP server keeps
    // each request whole, about twice over, until it is complete).
    qint64 maxPendingRequestBytes = 128LL * 1024 * 1024;
    // Threads that accept, read and write connections (the routes run on the service's own
    // thread either way): a crowd of clients, or many open connections, cost that thread only
    // its routes' work. 0 serves the connections on the service's own thread.
    int ioThreads = 4;
};

} // namespace service
