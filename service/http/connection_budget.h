#pragma once

#include "service/http/http_limits.h"

#include <QHostAddress>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class Clock;

namespace service {

// What every connection of the service shares, whichever thread serves it.
struct ConnectionBudget {
    HttpLimits limits;
    // Times out connections; its timers fire on the thread that made them.
    Clock* clock = nullptr;
    // The largest request body any route accepts; called from every serving thread.
    std::function<qint64()> maxRequestBytes;
    // The connection limit in force: the configured one, or less where the process may not
    // open that many files.
    int connectionCap = 0;
    std::atomic<int> openConnections = 0;
    std::atomic<qint64> pendingRequestBytes = 0;

    // Room for the request line and headers on top of the body limit.
    static constexpr qint64 headerAllowanceBytes = 128 * 1024;

    // Also raises the process's limit of open files as far as the connections need.
    static std::shared_ptr<ConnectionBudget> make(
        const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes);
};

// A TCP socket listening on `address` (any of its protocols for QHostAddress::Any), not
// blocking. The port is not shared: a second service on it fails with "address in use".
struct ListeningSocket {
    int descriptor = -1;
    quint16 port = 0;
    QString error;

    static ListeningSocket open(const QHostAddress& address, quint16 port, int backlog);
};

} // namespace service
