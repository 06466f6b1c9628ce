#pragma once

#include "service/api/api_request.h"
#include "service/api/api_response.h"
#include "service/http/http_limits.h"
#include "service/http/source_table.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Clock;

namespace service {

struct ConnectionBudget;
class DeviceWork;
class StaticFiles;

// The ports of the service, each of which holds a share of the budget of its own.
enum class ServicePort : quint8 { api, realtime, speech };

// A connection's place in the budget, counted against its port and its source until it is
// destroyed or released. An empty place is a refusal.
class ConnectionPlace {
public:
    // What the budget knows of a connection from the network: whom it counts against, and
    // whether a newcomer may take its place.
    struct Held;

    ConnectionPlace() = default;
    ~ConnectionPlace();
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&& other) noexcept;
    ConnectionPlace(const ConnectionPlace&) = delete;
    ConnectionPlace& operator=(const ConnectionPlace&) = delete;

    explicit operator bool() const { return m_budget != nullptr; }
    // Its source is a device on the network, not this computer.
    bool fromNetwork() const { return m_held != nullptr; }
    // Gives the place back at once.
    void release();

    // While the network's part of the budget is full, a newcomer from a source that holds
    // fewer connections takes the place of the oldest yielding connection of the source holding
    // the most (an idle API connection, a realtime one that has not subscribed): `onTaken` runs
    // then, under the budget's lock and on the newcomer's thread, so it may only post the
    // closing to the connection's own thread; the place is no longer counted from then on.
    // Nothing on this computer's own connections.
    void setYielding(bool yielding);
    void onTaken(std::function<void()> close);
    // A newcomer has it.
    bool taken() const;
    // The network address it counts against; empty for this computer's own.
    QString address() const;
    // The source it counts against (clientSourceOf its address); empty for this computer's own.
    QString source() const;

private:
    friend struct ConnectionBudget;
    std::shared_ptr<ConnectionBudget> m_budget;
    ServicePort m_port = ServicePort::api;
    std::shared_ptr<Held> m_held; // null: this computer's own (loopback)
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
    // The most one HTTP connection held for its client at once since the service started (its
    // replies not yet taken, its requests read and not yet answered), and the connections that
    // wait for their clients to take their replies before more of their requests is read
    // (HttpLimits::maxHeldBytesPerConnection): what tests and benchmarks read of the bound.
    std::atomic<qint64> peakHeldBytes = 0;
    std::atomic<int> waitingOnClients = 0;
    // What the HTTP connections hold now, as HttpLimits::maxHeldBytesPerConnection counts it
    // (the connection itself, its replies' buffer, the requests behind them, its parser); of
    // it, what the network's hold; and the most the network's held at once. A connection gives
    // back all of it as it closes.
    std::atomic<qint64> heldBytes = 0;
    std::atomic<qint64> networkHeldBytes = 0;
    std::atomic<qint64> peakNetworkHeldBytes = 0;
    // Told what closed connections held once it is freed: past a few megabytes, the allocator
    // is asked to give the free memory of its heaps back to the system (a crowd that leaves
    // would otherwise leave the process its size), once every trimEvery at most. True when
    // that held it back: the caller tells it again (0 bytes will do) a while later, or the last
    // of a crowd to go stays the process's. From any thread.
    bool gaveBack(qint64 bytes);
    static constexpr std::chrono::milliseconds trimEvery {1000};
    // The address a connection is seen to come from (loopbackSource() for this computer);
    // null: plainPeerAddress. Tests stand loopback addresses in for devices on the network.
    std::function<QString(const QString& peerAddress)> sourceOf;
    // What devices without an account may have the service's thread do; null: no bound.
    std::shared_ptr<DeviceWork> work;
    // Answered by the serving threads themselves (the follow page); null: none.
    std::shared_ptr<const StaticFiles> staticFiles;
    // Settles a way in of a device on the network without an account (WorkClass::entry) where
    // it is read, before any allowance is spent on it: an answer it gives goes back at once, and
    // a request it admits goes on as the device's own work. Null, or nothing settled: the request
    // goes the usual way. Told the address the connection counts against
    // (ConnectionPlace::address). From every serving thread.
    std::function<EntryScreening(ApiRequest& request, const QString& address)> screenEntry;

    // Room for the request line and headers on top of the body limit.
    static constexpr qint64 headerAllowanceBytes = 128 * 1024;

    // A source on the network that the routes refused an upload is refused every request with a
    // body until `untilMs` (on the clock's steady time), as soon as its head is read: what it
    // sends is neither read whole nor handed to the routes. From any thread.
    void refuseUploadsFrom(const QString& source, qint64 untilMs);
    // Until when `source` is refused uploads, if it is now.
    std::optional<qint64> uploadsRefusedUntil(const QString& source, qint64 nowMs);

    // Also raises the process's limit of open files as far as the connections need.
    static std::shared_ptr<ConnectionBudget> make(
        const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes);

    // A place for a connection from `peerAddress` on `port`, whose connections may number
    // `portCap`; empty when it must be refused:
    // - any connection, when the budget or the port's cap is full;
    // - one from the network, when its address holds limits.maxConnectionsPerSource, or its
    //   IPv6 /64 limits.maxConnectionsPerNetwork; or when the network's connections hold all of
    //   the budget, or of the port's cap, that is not kept for this computer's own clients
    //   (limits.loopbackReserveShare), and no source holds two more than the newcomer's with a
    //   connection that yields (see ConnectionPlace::setYielding). Within a /64 at its cap the
    //   same goes between its addresses.
    static ConnectionPlace admit(const std::shared_ptr<ConnectionBudget>& budget, ServicePort port,
        int portCap, const QString& peerAddress);
    // Connections open on a port now (all sources).
    int openOn(ServicePort port) const;

private:
    friend class ConnectionPlace;
    void giveBack(ServicePort port, const std::shared_ptr<ConnectionPlace::Held>& held);
    // Uncounts `held` (the lock held).
    void forget(const ConnectionPlace::Held& held);
    // Takes, for a newcomer holding `newcomerHolds`, the oldest yielding place of whoever holds
    // the most among `candidates` (sources, or addresses within one source), on `port` unless
    // any port will do; false when nobody holds two more.
    bool takeFor(int newcomerHolds, bool bySource, const QString& withinSource,
        std::optional<ServicePort> port);

    static constexpr int portCount = 3;
    mutable std::mutex m_mutex;
    int m_open[portCount] = {};
    int m_network[portCount] = {};
    int m_networkAll = 0;
    QHash<QString, int> m_bySource;
    QHash<QString, int> m_byAddress;
    // Every network connection's place, by source.
    QHash<QString, std::vector<std::shared_ptr<ConnectionPlace::Held>>> m_places;
    quint64 m_yieldSequence = 0;
    std::atomic<qint64> m_givenBackSinceTrim = 0;
    std::atomic<qint64> m_lastTrimNs = std::numeric_limits<qint64>::min() / 2;
    std::mutex m_uploadsMutex;
    QHash<QString, qint64> m_uploadsRefusedUntil;
    SourceTableBound m_uploadsRefusedBound;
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
