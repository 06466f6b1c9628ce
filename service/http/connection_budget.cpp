/*
 * Decides whether a new connection gets a place, keeps the counts behind that decision, and opens
 * listening sockets. admit hands out a ConnectionPlace, and releasing or destroying it returns
 * through giveBack to the same counts, under m_mutex. A connection from the network also has a
 * Held record, shared by its place and the budget's table, through which takeFor can have it
 * closed for a newcomer. Separately, the budget remembers which sources may not upload for now,
 * under a mutex of its own, and asks the allocator to return freed memory.
 */
#include "service/http/connection_budget.h"

#include "platform/time/clock.h"
#include "service/http/client_source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace service {

namespace {

// Files the service keeps open besides its connections: its database, the Bible modules, the
// realtime and speech servers.
constexpr int reservedFiles = 256;

// Once the process cannot open another file, accepting fails. The soft limit is raised as far as
// the connections need, and the cap kept under it.
int connectionCapFor(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    // With 1000 connections wanted, 1256 files are needed; a soft limit of 1024 under a hard one
    // of 1100 is raised to 1100, and the cap becomes 1100 - 256 = 844.
    const rlim_t needed = rlim_t(wanted) + reservedFiles;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur
            = limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    return std::max(1, int(limit.rlim_cur) - reservedFiles);
}

QString errorText(int error)
{
    if (error == EADDRINUSE)
        return QStringLiteral("The address is already in use");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::shared_ptr<ConnectionBudget> ConnectionBudget::make(
    const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes)
{
    auto budget = std::make_shared<ConnectionBudget>();
    budget->limits = limits;
    budget->clock = &clock;
    budget->maxRequestBytes = std::move(maxRequestBytes);
    budget->connectionCap = connectionCapFor(limits.maxConnections);
    return budget;
}

// Both the ConnectionPlace and m_places point to this record. source, address and port stay as
// admit set them; the other fields are read and written under m_mutex, since a newcomer's thread
// may take the place while its owner uses it.
struct ConnectionPlace::Held {
    QString source;
    QString address;
    ServicePort port = ServicePort::api;
    bool yielding = false;
    quint64 yieldingSince = 0; // ties go to the one that yielded first
    bool taken = false;
    std::function<void()> close;
};

// Checks and counts happen under one lock, so two newcomers cannot both get the last place.
ConnectionPlace ConnectionBudget::admit(const std::shared_ptr<ConnectionBudget>& budget,
    ServicePort port, int portCap, const QString& peerAddress)
{
    const QString address
        = budget->sourceOf ? budget->sourceOf(peerAddress) : plainPeerAddress(peerAddress);
    const QString source = clientSourceOf(address);
    const bool network = source != loopbackSource();
    const int index = int(port);
    const int share = std::max(1, budget->limits.loopbackReserveShare);
    // With a share of 4, a cap of 100 gives the network 75 places and keeps 25 for this computer;
    // a cap of 3 gives it all 3, as 3 / 4 rounds down to 0.
    const auto networkPart = [share](int cap) { return std::max(1, cap - cap / share); };
    std::shared_ptr<ConnectionPlace::Held> held;
    {
        const std::scoped_lock lock(budget->m_mutex);
        // These caps hold for every connection and come before any taking, so at a full budget or
        // port nobody is closed for the newcomer.
        if (budget->openConnections.load(std::memory_order_relaxed) >= budget->connectionCap
            || budget->m_open[index] >= portCap)
            return {};
        if (network) {
            const int perAddress = budget->limits.maxConnectionsPerSource;
            const int perNetwork = std::max(perAddress, budget->limits.maxConnectionsPerNetwork);
            const int byAddress = budget->m_byAddress.value(address);
            if (byAddress >= perAddress)
                return {};
            // An IPv6 /64 at its cap: the newcomer's address takes a place from the address of
            // the /64 holding the most.
            if (source != address && budget->m_bySource.value(source) >= perNetwork
                && !budget->takeFor(byAddress, false, source, std::nullopt))
                return {};
            // Worked out after the step above, since a place taken there has already lowered these
            // counts and may have made the room needed here.
            const bool portFull = budget->m_network[index] >= networkPart(portCap);
            if (portFull || budget->m_networkAll >= networkPart(budget->connectionCap)) {
                // When the port is full, only a place on that port helps; when just the total is
                // full, one on any port does.
                if (!budget->takeFor(budget->m_bySource.value(source), true, {},
                        portFull ? std::optional(port) : std::nullopt))
                    return {};
                if (budget->m_network[index] >= networkPart(portCap)
                    || budget->m_networkAll >= networkPart(budget->connectionCap))
                    return {};
            }
            held = std::make_shared<ConnectionPlace::Held>();
            held->source = source;
            held->address = address;
            held->port = port;
            budget->m_places[source].push_back(held);
            ++budget->m_bySource[source];
            ++budget->m_byAddress[address];
            ++budget->m_network[index];
            ++budget->m_networkAll;
        }
        // Loopback connections come straight here: they count against the port and the total only,
        // and have no Held record.
        ++budget->m_open[index];
        ++budget->openConnections;
    }
    ConnectionPlace place;
    place.m_budget = budget;
    place.m_port = port;
    place.m_held = std::move(held);
    return place;
}

// Needs m_mutex held, as admit does. Starting victimHolds one above the newcomer's count keeps two
// sources from taking one place back and forth: for a newcomer with 1, a holder of 2 is passed
// over, while a holder of 3 qualifies and both then stand at 2.
bool ConnectionBudget::takeFor(
    int newcomerHolds, bool bySource, const QString& withinSource, std::optional<ServicePort> port)
{
    std::shared_ptr<ConnectionPlace::Held> victim;
    int victimHolds = newcomerHolds + 1; // a victim holds at least two more
    const auto consider = [&](const std::vector<std::shared_ptr<ConnectionPlace::Held>>& places,
                              const QHash<QString, int>& counts, bool keyedBySource) {
        for (const auto& held : places) {
            if (!held->yielding || (port && held->port != *port))
                continue;
            const int holds = counts.value(keyedBySource ? held->source : held->address);
            // A tie counts only once there is a victim: before that, victimHolds is a bar to pass
            // and not somebody's count.
            if (holds > victimHolds
                || (holds == victimHolds && victim
                    && held->yieldingSince < victim->yieldingSince)) {
                victim = held;
                victimHolds = holds;
            }
        }
    };
    if (bySource) {
        for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
            if (m_bySource.value(it.key()) >= victimHolds)
                consider(it.value(), m_bySource, true);
        }
    } else {
        consider(m_places.value(withinSource), m_byAddress, false);
    }
    if (!victim)
        return false;
    // Tells the owner's later giveBack that the place is already uncounted. The victim pointer
    // keeps the record alive when forget drops it from m_places.
    victim->taken = true;
    forget(*victim);
    // Moved out first, so it runs once at most. m_mutex is held here, so a callback that called
    // release, setYielding or taken on its place would lock it again.
    if (victim->close)
        std::exchange(victim->close, nullptr)();
    return true;
}

void ConnectionBudget::forget(const ConnectionPlace::Held& held)
{
    --m_open[int(held.port)];
    --openConnections;
    --m_network[int(held.port)];
    --m_networkAll;
    const auto lower = [](QHash<QString, int>& counts, const QString& key) {
        const auto found = counts.find(key);
        // Entries that reach zero are removed, otherwise the tables would grow with each new
        // address.
        if (found != counts.end() && --found.value() <= 0)
            counts.erase(found);
    };
    lower(m_bySource, held.source);
    lower(m_byAddress, held.address);
    const auto places = m_places.find(held.source);
    if (places == m_places.end())
        return;
    std::erase_if(*places, [&held](const auto& place) { return place.get() == &held; });
    if (places->empty())
        m_places.erase(places);
}

int ConnectionBudget::openOn(ServicePort port) const
{
    const std::scoped_lock lock(m_mutex);
    return m_open[int(port)];
}

void ConnectionBudget::giveBack(
    ServicePort port, const std::shared_ptr<ConnectionPlace::Held>& held)
{
    const std::scoped_lock lock(m_mutex);
    if (!held) {
        --m_open[int(port)];
        --openConnections;
        return;
    }
    // Cleared under the lock that takeFor calls it under, so once release returns the callback can
    // no longer run.
    held->close = nullptr;
    if (!held->taken)
        forget(*held);
}

ConnectionPlace::~ConnectionPlace()
{
    release();
}

// The moved-from place is left with a null m_budget, so its destructor gives nothing back and the
// place is returned once.
ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : m_budget(std::move(other.m_budget))
    , m_port(other.m_port)
    , m_held(std::move(other.m_held))
{ }

ConnectionPlace& ConnectionPlace::operator=(ConnectionPlace&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::move(other.m_budget);
        m_port = other.m_port;
        m_held = std::move(other.m_held);
    }
    return *this;
}

void ConnectionPlace::release()
{
    // Emptying m_budget first makes a second release do nothing; the local pointer keeps the
    // budget and its mutex alive through giveBack.
    if (const std::shared_ptr<ConnectionBudget> budget = std::exchange(m_budget, nullptr))
        budget->giveBack(m_port, m_held);
    m_held.reset();
}

void ConnectionPlace::setYielding(bool yielding)
{
    if (!m_budget || !m_held)
        return;
    const std::scoped_lock lock(m_budget->m_mutex);
    // Repeating the same value keeps the connection's age; stopping and starting again makes it
    // the youngest.
    if (m_held->taken || m_held->yielding == yielding)
        return;
    m_held->yielding = yielding;
    if (yielding)
        m_held->yieldingSince = ++m_budget->m_yieldSequence;
}

// A place can only be taken once it yields, so setting the callback before the first
// setYielding(true) makes sure that no taking goes unannounced.
void ConnectionPlace::onTaken(std::function<void()> close)
{
    if (!m_budget || !m_held)
        return;
    const std::scoped_lock lock(m_budget->m_mutex);
    m_held->close = std::move(close);
}

QString ConnectionPlace::address() const
{
    return m_held ? m_held->address : QString();
}

QString ConnectionPlace::source() const
{
    return m_held ? m_held->source : QString();
}

// Adds up what was freed since the last trim. While the network holds 4 MiB or more, the sum must
// reach 32 MiB; below that, 1 MiB is enough. A call with 0 bytes only checks the sum again.
bool ConnectionBudget::gaveBack(qint64 bytes)
{
    // After a crowd, or every so often while one comes and goes: trimming walks every heap.
    constexpr qint64 trimAfterBytes = 32LL * 1024 * 1024;
    constexpr qint64 trimWhenQuietAfterBytes = 1024 * 1024;
    constexpr qint64 quietHeldBytes = 4LL * 1024 * 1024;
    const qint64 given = m_givenBackSinceTrim.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    const bool quiet = networkHeldBytes.load(std::memory_order_relaxed) < quietHeldBytes;
    if (given < (quiet ? trimWhenQuietAfterBytes : trimAfterBytes))
        return false;
    // Once a second at most, by one thread, while the others go on: a crowd connecting again
    // and again gives back a little all the time. Timed, not waited on: the steady clock.
    const qint64 nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    qint64 last = m_lastTrimNs.load(std::memory_order_relaxed);
    // m_lastTrimNs starts at half the lowest value, so the first subtraction gets past the wait
    // without overflowing.
    if (nowNs - last < std::chrono::nanoseconds(trimEvery).count())
        return true; // the last of a crowd going would otherwise be kept for good
    // Another thread trims now, after what was given back here.
    if (!m_lastTrimNs.compare_exchange_strong(last, nowNs, std::memory_order_relaxed))
        return false;
    // Reset before trimming, so that memory freed while the trim runs counts towards the next one.
    m_givenBackSinceTrim.store(0, std::memory_order_relaxed);
    ::malloc_trim(0);
    return false;
}

void ConnectionBudget::refuseUploadsFrom(const QString& source, qint64 untilMs)
{
    const std::lock_guard lock(m_uploadsMutex);
    // Sources whose time is over are forgotten as others come; past the table's cap, those
    // whose refusal ends soonest as well.
    if (!m_uploadsRefusedUntil.contains(source)) {
        const qint64 nowMs = clock->steadyMs();
        m_uploadsRefusedBound.makeRoom(
            m_uploadsRefusedUntil, [nowMs](qint64 until) { return until <= nowMs; },
            [](qint64 until) { return until; });
    }
    qint64& until = m_uploadsRefusedUntil[source];
    // A new entry starts at 0; an existing refusal can be prolonged but not cut short.
    until = std::max(until, untilMs);
}

std::optional<qint64> ConnectionBudget::uploadsRefusedUntil(const QString& source, qint64 nowMs)
{
    const std::lock_guard lock(m_uploadsMutex);
    const auto found = m_uploadsRefusedUntil.constFind(source);
    if (found == m_uploadsRefusedUntil.cend())
        return std::nullopt;
    // The end itself is no longer refused: with an end of 5000, a request at 4999 is refused and
    // one at 5000 is not.
    if (*found <= nowMs) {
        m_uploadsRefusedUntil.erase(found);
        return std::nullopt;
    }
    return *found;
}

bool ConnectionPlace::taken() const
{
    if (!m_budget || !m_held)
        return false;
    const std::scoped_lock lock(m_budget->m_mutex);
    return m_held->taken;
}

ListeningSocket ListeningSocket::open(const QHostAddress& address, quint16 port, int backlog)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    bool dualStack = false;
    const QAbstractSocket::NetworkLayerProtocol protocol = address.protocol();
    if (protocol == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (protocol == QAbstractSocket::IPv6Protocol
        || protocol == QAbstractSocket::AnyIPProtocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof(bytes));
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
        // One IPv6 socket then takes IPv4 clients as well, whose addresses arrive mapped into
        // IPv6; unmapped in client_source.cpp undoes that.
        dualStack = protocol == QAbstractSocket::AnyIPProtocol;
    } else {
        return ListeningSocket {
            .descriptor = -1, .port = 0, .error = QStringLiteral("not an IP address")};
    }

    const int descriptor
        = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return ListeningSocket {.descriptor = -1, .port = 0, .error = errorText(errno)};
    const int on = 1;
    const int off = 0;
    // Lets a restarted service take its port back while old connections linger in TIME_WAIT;
    // on Linux it never lets two sockets listen on one port.
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Set both ways because the default is a system setting, and before bind, after which it can
    // no longer change.
    if (storage.ss_family == AF_INET6)
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? &off : &on, sizeof(int));
    // Accepted connections inherit it: a reply that does not go out in one write would otherwise
    // wait for the client's delayed acknowledgement.
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0
        || ::listen(descriptor, backlog) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return ListeningSocket {.descriptor = -1, .port = 0, .error = errorText(error)};
    }
    // Port 0 lets the system choose, so the real port is read back from the socket.
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof(bound);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const quint16 boundPort = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return ListeningSocket {.descriptor = descriptor, .port = boundPort, .error = {}};
}

} // namespace service
