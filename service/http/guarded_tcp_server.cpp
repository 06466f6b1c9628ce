#include "service/http/guarded_tcp_server.h"

#include "platform/time/clock.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <cerrno>
#include <iterator>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace service {

namespace {

// Files the service keeps open besides its connections: its database, the Bible modules, the
// realtime and speech servers.
constexpr int reservedFiles = 256;

// Once the process cannot open another file, accepting fails and Qt stops accepting for good.
// The soft limit is raised as far as the connections need, and the cap kept under it.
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

} // namespace

std::shared_ptr<ConnectionBudget> GuardedTcpServer::makeBudget(
    const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes)
{
    auto budget = std::make_shared<ConnectionBudget>();
    budget->limits = limits;
    budget->clock = &clock;
    budget->maxRequestBytes = std::move(maxRequestBytes);
    budget->connectionCap = connectionCapFor(limits.maxConnections);
    return budget;
}

GuardedTcpServer::GuardedTcpServer(const HttpLimits& limits, Clock& clock,
    std::function<qint64()> maxRequestBytes, QObject* parent)
    : GuardedTcpServer(makeBudget(limits, clock, std::move(maxRequestBytes)), parent)
{ }

GuardedTcpServer::GuardedTcpServer(std::shared_ptr<ConnectionBudget> budget, QObject* parent)
    : QTcpServer(parent)
    , m_budget(std::move(budget))
{
    // A burst of clients connecting at once waits in the queue instead of being dropped.
    setListenBacklogSize(std::min(m_budget->connectionCap, 4096));

    // Qt pauses accepting after an error it does not expect to pass (out of files); try again
    // once connections had a moment to close.
    m_resumeTimer
        = m_budget->clock->createTimer(TimerMode::singleShot, [this] { resumeAccepting(); });
    connect(this, &QTcpServer::acceptError, this,
        [this] { m_resumeTimer->start(std::chrono::seconds(1)); });
}

GuardedTcpServer::~GuardedTcpServer()
{
    delete m_waitingRoomNotifier;
    for (const auto& [descriptor, arrived] : m_parked) {
        ::close(descriptor);
        --m_budget->openConnections;
    }
    if (m_waitingRoom >= 0)
        ::close(m_waitingRoom);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    // Servers on other threads may take a connection meanwhile: the cap can be passed by at most
    // one connection for each of them.
    if (m_budget->openConnections.load(std::memory_order_relaxed) >= m_budget->connectionCap) {
        static constexpr QByteArrayView busy
            = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
              "Content-Length: 40\r\nConnection: close\r\nServer: orlinde-service\r\n\r\n"
              R"({"message":"Too many open connections."})";
        // Best effort: a fresh connection takes this much without blocking.
        [[maybe_unused]] const auto sent
            = ::send(int(descriptor), busy.data(), size_t(busy.size()), MSG_NOSIGNAL);
        ::close(int(descriptor));
        return;
    }
    // Most clients send their request with the connection: those skip the waiting room.
    char byte = 0;
    if (::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN)
        park(int(descriptor));
    else
        adopt(int(descriptor), 0);
}

void GuardedTcpServer::adopt(int descriptor, qint64 waitedMs)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    // A reply goes out as a few writes (head, then body); with Nagle's algorithm the last of
    // them waits for the client's delayed acknowledgement, some 40 ms on every kept-open
    // connection.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new ConnectionGuard(socket, m_budget, std::chrono::milliseconds(waitedMs)); // socket's child
    addPendingConnection(socket);
}

void GuardedTcpServer::park(int descriptor)
{
    if (m_waitingRoom < 0) {
        m_waitingRoom = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_waitingRoom < 0) {
            adopt(descriptor, 0);
            return;
        }
        m_waitingRoomNotifier = new QSocketNotifier(m_waitingRoom, QSocketNotifier::Read, this);
        connect(m_waitingRoomNotifier, &QSocketNotifier::activated, this,
            &GuardedTcpServer::onParkedReady);
        m_overdueTimer
            = m_budget->clock->createTimer(TimerMode::singleShot, [this] { closeOverdue(); });
    }
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = descriptor;
    if (::epoll_ctl(m_waitingRoom, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        adopt(descriptor, 0);
        return;
    }
    const qint64 now = m_budget->clock->steadyMs();
    m_parked.emplace(descriptor, now);
    m_arrivals.push_back(Arrival {descriptor, now});
    ++m_budget->openConnections;
    if (!m_overdueTimer->isActive())
        armOverdueTimer();
}

void GuardedTcpServer::onParkedReady()
{
    epoll_event events[64];
    const int ready = ::epoll_wait(m_waitingRoom, events, int(std::size(events)), 0);
    const qint64 now = m_budget->clock->steadyMs();
    for (int i = 0; i < ready; ++i) {
        const int descriptor = events[i].data.fd;
        const auto parked = m_parked.find(descriptor);
        if (parked == m_parked.end())
            continue;
        const qint64 waitedMs = now - parked->second;
        m_parked.erase(parked);
        ::epoll_ctl(m_waitingRoom, EPOLL_CTL_DEL, descriptor, nullptr);
        --m_budget->openConnections; // the guard counts it from here
        adopt(descriptor, waitedMs);
    }
    if (m_parked.empty()) {
        m_arrivals.clear();
        m_overdueTimer->stop();
    }
}

void GuardedTcpServer::closeOverdue()
{
    const qint64 now = m_budget->clock->steadyMs();
    const qint64 timeoutMs = m_budget->limits.requestHeadTimeout.count();
    while (!m_arrivals.empty() && now - m_arrivals.front().atMs >= timeoutMs) {
        const Arrival arrival = m_arrivals.front();
        m_arrivals.pop_front();
        const auto parked = m_parked.find(arrival.descriptor);
        // The descriptor may have left and come back as another connection since.
        if (parked == m_parked.end() || parked->second != arrival.atMs)
            continue;
        m_parked.erase(parked);
        ::epoll_ctl(m_waitingRoom, EPOLL_CTL_DEL, arrival.descriptor, nullptr);
        ::close(arrival.descriptor);
        --m_budget->openConnections;
    }
    armOverdueTimer();
}

void GuardedTcpServer::armOverdueTimer()
{
    // Entries of connections that left are skipped, so the timer never fires for them alone.
    while (!m_arrivals.empty() && !m_parked.contains(m_arrivals.front().descriptor))
        m_arrivals.pop_front();
    if (m_arrivals.empty()) {
        m_overdueTimer->stop();
        return;
    }
    const qint64 dueIn = m_arrivals.front().atMs + m_budget->limits.requestHeadTimeout.count()
        - m_budget->clock->steadyMs();
    m_overdueTimer->start(std::chrono::milliseconds(std::max<qint64>(0, dueIn)));
}

} // namespace service
