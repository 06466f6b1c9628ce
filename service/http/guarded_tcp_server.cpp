#include "service/http/guarded_tcp_server.h"

#include "platform/time/clock.h"

#include <QTcpSocket>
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

GuardedTcpServer::~GuardedTcpServer() = default;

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
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    // A reply goes out as a few writes (head, then body); with Nagle's algorithm the last of
    // them waits for the client's delayed acknowledgement, some 40 ms on every kept-open
    // connection.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new ConnectionGuard(socket, m_budget); // owned by the socket
    addPendingConnection(socket);
}

} // namespace service
