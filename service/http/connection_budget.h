#pragma once

#include "service/http/http_limits.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class Clock;

namespace service {

struct ConnectionBudget;

// The ports of the service, each of which holds a share of the budget of its own.
enum class ServicePort : quint8 { api, realtime, speech };

// A connection's place in the budget, counted against its port and its source until it is
// destroyed or released. An empty place is a refusal.
class ConnectionPlace {
public:
    ConnectionPlace() = default;
    ~ConnectionPlace();
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&& other) noexcept;
    ConnectionPlace(const ConnectionPlace&) = delete;
    ConnectionPlace& operator=(const ConnectionPlace&) = delete;

    explicit operator bool() const { return m_budget != nullptr; }
    // Its source is a device on the network, not this computer.
    bool fromNetwork() const { return !m_source.isEmpty(); }
    // Gives the place back at once.
    void release();

private:
    friend struct ConnectionBudget;
    std::shared_ptr<ConnectionBudget> m_budget;
    ServicePort m_port = ServicePort::api;
    QString m_source; // empty: this computer's own (loopback)
};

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
    // Of those, what connections from the network hold.
    std::atomic<qint64> networkPendingRequestBytes = 0;
    // Whom a connection counts against, from its peer address; null: clientSourceOf.
    std::function<QString(const QString& peerAddress)> sourceOf;

    // Room for the request line and headers on top of the body limit.
    static constexpr qint64 headerAllowanceBytes = 128 * 1024;

    // Also raises the process's limit of open files as far as the connections need.
    static std::shared_ptr<ConnectionBudget> make(
        const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes);

    // A place for a connection from `peerAddress` on `port`, whose connections may number
    // `portCap`; empty when it must be refused:
    // - any connection, when the budget or the port's cap is full;
    // - one from the network, when its source holds limits.maxConnectionsPerSource, or the
    //   network's connections hold all of the budget, or of the port's cap, that is not kept for
    //   this computer's own clients (limits.loopbackReserveShare).
    static ConnectionPlace admit(const std::shared_ptr<ConnectionBudget>& budget, ServicePort port,
        int portCap, const QString& peerAddress);
    // Connections open on a port now (all sources).
    int openOn(ServicePort port) const;

private:
    friend class ConnectionPlace;
    void giveBack(ServicePort port, const QString& source);

    static constexpr int portCount = 3;
    mutable std::mutex m_mutex;
    int m_open[portCount] = {};
    int m_network[portCount] = {};
    int m_networkAll = 0;
    QHash<QString, int> m_bySource;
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
