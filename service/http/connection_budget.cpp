#include "service/http/connection_budget.h"

#include "service/http/client_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

ConnectionPlace ConnectionBudget::admit(const std::shared_ptr<ConnectionBudget>& budget,
    ServicePort port, int portCap, const QString& peerAddress)
{
    const QString source
        = budget->sourceOf ? budget->sourceOf(peerAddress) : clientSourceOf(peerAddress);
    const bool network = source != loopbackSource();
    const int index = int(port);
    const int share = std::max(1, budget->limits.loopbackReserveShare);
    const auto networkPart = [share](int cap) { return std::max(1, cap - cap / share); };
    {
        const std::scoped_lock lock(budget->m_mutex);
        if (budget->openConnections.load(std::memory_order_relaxed) >= budget->connectionCap
            || budget->m_open[index] >= portCap)
            return {};
        if (network) {
            if (budget->m_networkAll >= networkPart(budget->connectionCap)
                || budget->m_network[index] >= networkPart(portCap))
                return {};
            int& held = budget->m_bySource[source];
            if (held >= budget->limits.maxConnectionsPerSource) {
                if (held == 0)
                    budget->m_bySource.remove(source);
                return {};
            }
            ++held;
            ++budget->m_network[index];
            ++budget->m_networkAll;
        }
        ++budget->m_open[index];
        ++budget->openConnections;
    }
    ConnectionPlace place;
    place.m_budget = budget;
    place.m_port = port;
    if (network)
        place.m_source = source;
    return place;
}

int ConnectionBudget::openOn(ServicePort port) const
{
    const std::scoped_lock lock(m_mutex);
    return m_open[int(port)];
}

void ConnectionBudget::giveBack(ServicePort port, const QString& source)
{
    const std::scoped_lock lock(m_mutex);
    --m_open[int(port)];
    --openConnections;
    if (source.isEmpty())
        return;
    --m_network[int(port)];
    --m_networkAll;
    const auto held = m_bySource.find(source);
    if (held != m_bySource.end() && --held.value() <= 0)
        m_bySource.erase(held);
}

ConnectionPlace::~ConnectionPlace()
{
    release();
}

ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : m_budget(std::move(other.m_budget))
    , m_port(other.m_port)
    , m_source(std::move(other.m_source))
{ }

ConnectionPlace& ConnectionPlace::operator=(ConnectionPlace&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::move(other.m_budget);
        m_port = other.m_port;
        m_source = std::move(other.m_source);
    }
    return *this;
}

void ConnectionPlace::release()
{
    if (const std::shared_ptr<ConnectionBudget> budget = std::exchange(m_budget, nullptr))
        budget->giveBack(m_port, m_source);
    m_source.clear();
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
    if (storage.ss_family == AF_INET6)
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? &off : &on, sizeof(int));
    // Accepted connections inherit it: a reply that does not go out in one write would otherwise
    // wait for the client's delayed acknowledgement.
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0
        || ::listen(descriptor, backlog) != 0) {
        const int error = errno;
        ::close(descriptor);
        return ListeningSocket {.descriptor = -1, .port = 0, .error = errorText(error)};
    }
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof(bound);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const quint16 boundPort = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return ListeningSocket {.descriptor = descriptor, .port = boundPort, .error = {}};
}

} // namespace service
