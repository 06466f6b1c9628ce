// The local service under a crowd: 500 connections held open doing nothing (the service has
// accepted every one before the crowd starts), then 1,000 clients at once, each connecting and
// sending one authenticated GET /api/v1/user with "Connection: close"; in a second form each
// client connects ahead (not timed) and the round times its request alone, as a client that
// keeps its connection open sends one.
//
// The crowd is driven by plain non-blocking sockets on a few threads of their own, each waiting
// on epoll, so that no client waits for another and the clients' own work stays far below the
// service's: this thread does nothing but run the service. A request's time runs from its
// client's connect() (or, connected ahead, its first byte sent) to the last byte of the reply
// (the whole Content-Length). A request counts as refused when its connection fails or is
// reset, the reply is not a 200, or no whole reply arrives within the round's time-out. After
// the crowd, each idle connection is checked to be still open.
//
// Goal: no request refused, p95 under 20 ms.

#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kRoundTimeout = std::chrono::seconds(30);
constexpr int kClientThreads = 4;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time the calling thread has used so far.
double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time the whole process has used so far: the service's threads and the clients'.
double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

sockaddr_in serviceAddress(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Outcome {
    bool ok = false;
    double latencyMs = 0;
};

// Whether `bytes` holds a whole reply (head and Content-Length body); its status when it does.
std::optional<int> wholeReplyStatus(const std::string& bytes)
{
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return std::nullopt;
    size_t contentLength = 0;
    for (size_t line = bytes.find("\r\n") + 2; line < headEnd;) {
        const size_t lineEnd = bytes.find("\r\n", line);
        constexpr std::string_view name = "content-length:";
        if (lineEnd - line > name.size()
            && strncasecmp(bytes.data() + line, name.data(), name.size()) == 0)
            contentLength = std::strtoul(bytes.data() + line + name.size(), nullptr, 10);
        line = lineEnd + 2;
    }
    if (bytes.size() < headEnd + 4 + contentLength)
        return std::nullopt;
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 && bytes.compare(0, 9, "HTTP/1.0 ") != 0)
        return 0;
    return std::atoi(bytes.c_str() + 9);
}

// One thread's share of the crowd. Starts every connection at once, then serves whichever
// socket is ready; no request waits on another.
class CrowdShard {
public:
    CrowdShard(quint16 port, const std::string& request, int count)
        : m_address(serviceAddress(port))
        , m_request(request)
        , m_connections(size_t(count))
    { }
    ~CrowdShard()
    {
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    // Opens every connection ahead of the round and waits until each is connected, so the
    // round times only the requests (the way a client that keeps its connection sends them).
    // False when a connection could not be made.
    bool connectAhead(SteadyClock::time_point deadline)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = 0; i < m_connections.size(); ++i)
            open(m_epoll, i);
        size_t connected = 0;
        std::vector<epoll_event> events(256);
        while (connected < m_connections.size() && SteadyClock::now() < deadline) {
            const int ready = epoll_wait(m_epoll, events.data(), int(events.size()), 100);
            for (int e = 0; e < ready; ++e) {
                Connection& connection = m_connections[events[size_t(e)].data.u32];
                if (connection.stage != Stage::connecting)
                    continue;
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0)
                    return false;
                connection.stage = Stage::sending;
                epoll_event event {};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.u32 = events[size_t(e)].data.u32;
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
                ++connected;
            }
        }
        return connected == m_connections.size();
    }

    std::vector<Outcome> run(SteadyClock::time_point deadline)
    {
        if (m_epoll >= 0) {
            for (size_t i = 0; i < m_connections.size(); ++i) {
                m_connections[i].start = SteadyClock::now();
                onReady(uint32_t(i), EPOLLOUT);
            }
        } else {
            m_epoll = epoll_create1(EPOLL_CLOEXEC);
            for (size_t i = 0; i < m_connections.size(); ++i)
                open(m_epoll, i);
        }
        const int epoll = m_epoll;

        std::vector<epoll_event> events(256);
        while (m_pending > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() <= 0)
                break;
            const int ready
                = epoll_wait(epoll, events.data(), int(events.size()), int(left.count()));
            for (int e = 0; e < ready; ++e)
                onReady(events[size_t(e)].data.u32, events[size_t(e)].events);
        }
        std::vector<Outcome> outcomes;
        outcomes.reserve(m_connections.size());
        for (Connection& connection : m_connections) {
            if (connection.fd >= 0)
                ::close(connection.fd); // unanswered: refused
            outcomes.push_back(connection.outcome);
        }
        return outcomes;
    }

private:
    enum class Stage { connecting, sending, receiving, ended };
    struct Connection {
        int fd = -1;
        Stage stage = Stage::connecting;
        SteadyClock::time_point start;
        size_t sent = 0;
        std::string received;
        Outcome outcome;
    };

    void open(int epoll, size_t i)
    {
        Connection& connection = m_connections[i];
        ++m_pending;
        connection.start = SteadyClock::now();
        connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connection.fd < 0) {
            end(connection, false);
            return;
        }
        const int noDelay = 1;
        setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        const int result = ::connect(
            connection.fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
        if (result != 0 && errno != EINPROGRESS) {
            end(connection, false);
            return;
        }
        // Edge-triggered: once the request is sent, the socket being writable wakes nobody, so
        // no second call is needed to stop watching for it.
        epoll_event event {};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.u32 = uint32_t(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, connection.fd, &event);
        if (result == 0)
            onReady(uint32_t(i), EPOLLOUT);
    }

    void onReady(uint32_t i, uint32_t events)
    {
        Connection& connection = m_connections[i];
        if (connection.stage == Stage::ended)
            return;
        if (connection.stage == Stage::connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                end(connection, false);
                return;
            }
            connection.stage = Stage::sending;
        }
        if (connection.stage == Stage::sending) {
            while (connection.sent < m_request.size()) {
                const ssize_t n = ::send(connection.fd, m_request.data() + connection.sent,
                    m_request.size() - connection.sent, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN)
                        return; // the rest when writable again
                    end(connection, false);
                    return;
                }
                connection.sent += size_t(n);
            }
            connection.stage = Stage::receiving;
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            return;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                connection.received.append(buffer, size_t(n));
                if (const auto status = wholeReplyStatus(connection.received)) {
                    end(connection, *status == 200);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EAGAIN)
                return;
            end(connection, false); // closed or reset before the whole reply
            return;
        }
    }

    void end(Connection& connection, bool ok)
    {
        connection.outcome = Outcome {ok, msBetween(connection.start, SteadyClock::now())};
        connection.stage = Stage::ended;
        if (connection.fd >= 0)
            ::close(connection.fd); // also leaves the epoll set
        connection.fd = -1;
        --m_pending;
    }

    sockaddr_in m_address;
    int m_epoll = -1;
    const std::string& m_request;
    std::vector<Connection> m_connections;
    int m_pending = 0;
};

// Connections that only connect. Their count is what the service has accepted beyond
// `alreadyOpen` once this returns true.
class IdleConnections {
public:
    ~IdleConnections() { closeAll(); }

    bool open(service::LocalService& service, int count)
    {
        const sockaddr_in address = serviceAddress(service.port());
        const int before = service.openConnections();
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0
                || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)
                    != 0) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            m_fds.push_back(fd);
        }
        // Connected is not accepted: the kernel completes a handshake before the service takes
        // the connection from its queue.
        return serveUntil([&] { return service.openConnections() >= before + count; });
    }

    // Those the service has closed meanwhile.
    int closedByService() const
    {
        int closed = 0;
        for (const int fd : m_fds) {
            char byte = 0;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            closed += n == 0 || (n < 0 && errno != EAGAIN);
        }
        return closed;
    }

    void closeAll()
    {
        for (const int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

    template<typename Condition> static bool serveUntil(Condition condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 10'000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

private:
    std::vector<int> m_fds;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void BM_ConcurrentRequestsBesideIdleConnections(benchmark::State& state)
{
    service::LocalServiceOptions options;
    options.http.ioThreads = int(state.range(2));
    const auto service = startLocalService(state, std::move(options));
    if (!service)
        return;
    service::LocalService& local = service->localService();
    const bool connectAhead = state.range(3) != 0;
    const std::string request = ("GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Accept: application/json\r\nAuthorization: Bearer "
        + service->token().toUtf8() + (connectAhead ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n"))
                                    .toStdString();
    const int idleCount = int(state.range(0));
    const int requestCount = int(state.range(1));

    std::vector<double> latenciesMs;
    std::vector<double> roundP95s;
    int refused = 0;
    int idleDropped = 0;
    double serviceCpuMs = 0;
    double processCpuMsTotal = 0;
    double clientCpuMs = 0;
    for (auto _ : state) {
        IdleConnections idle;
        if (!idle.open(local, idleCount)) {
            state.SkipWithError("the service did not accept the idle connections");
            break;
        }

        std::latch connected(kClientThreads + 1);
        std::latch ready(kClientThreads + 1);
        std::atomic<bool> connectFailed = false;
        std::atomic<int> running = kClientThreads;
        std::atomic<double> clientCpu = 0;
        std::vector<std::vector<Outcome>> outcomes(kClientThreads);
        std::vector<std::thread> clients;
        QEventLoop serving;
        const auto deadline = SteadyClock::now() + kRoundTimeout;
        for (int t = 0; t < kClientThreads; ++t) {
            const int share = requestCount / kClientThreads + (t < requestCount % kClientThreads);
            clients.emplace_back([&, t, share] {
                CrowdShard shard(local.port(), request, share);
                if (connectAhead && !shard.connectAhead(deadline))
                    connectFailed = true;
                connected.arrive_and_wait();
                ready.arrive_and_wait();
                const double cpuBefore = threadCpuMs();
                outcomes[size_t(t)] = shard.run(deadline);
                clientCpu += threadCpuMs() - cpuBefore;
                if (--running == 0)
                    QMetaObject::invokeMethod(&serving, &QEventLoop::quit, Qt::QueuedConnection);
            });
        }
        connected.arrive_and_wait();
        // Connections made ahead count once the service has taken each from its queue.
        const bool accepted = !connectAhead || IdleConnections::serveUntil([&] {
            return local.openConnections() >= idleCount + requestCount;
        });
        ready.arrive_and_wait();
        if (connectFailed || !accepted) {
            for (std::thread& client : clients)
                client.join();
            state.SkipWithError("the service did not accept the connections made ahead");
            break;
        }
        const auto start = SteadyClock::now();
        const double cpuBefore = threadCpuMs();
        const double processCpuBefore = processCpuMs();
        serving.exec();
        serviceCpuMs += threadCpuMs() - cpuBefore;
        processCpuMsTotal += processCpuMs() - processCpuBefore;
        state.SetIterationTime(msBetween(start, SteadyClock::now()) / 1e3);
        for (std::thread& client : clients)
            client.join();
        clientCpuMs += clientCpu;

        std::vector<double> round;
        for (const auto& shard : outcomes) {
            for (const Outcome& outcome : shard) {
                if (outcome.ok)
                    round.push_back(outcome.latencyMs);
                else
                    ++refused;
            }
        }
        roundP95s.push_back(percentile(round, 0.95));
        latenciesMs.insert(latenciesMs.end(), round.begin(), round.end());
        idleDropped += idle.closedByService();

        // The next round starts with the service holding nothing.
        idle.closeAll();
        if (!IdleConnections::serveUntil([&] { return local.openConnections() == 0; })) {
            state.SkipWithError("the service kept connections the clients had closed");
            break;
        }
    }

    const double rounds = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["refused"] = refused;
    state.counters["idle_dropped"] = idleDropped;
    state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
    state.counters["p95_ms"] = percentile(latenciesMs, 0.95);
    state.counters["round_p95_median_ms"] = percentile(roundP95s, 0.50);
    state.counters["max_ms"] = percentile(latenciesMs, 1.0);
    // Wall time on a loaded machine says little without the CPU the service spent on a round.
    // The service's own thread (where the routes run), and all its threads together: the
    // process's CPU less the clients'.
    state.counters["service_cpu_ms"] = serviceCpuMs / rounds;
    state.counters["service_all_threads_cpu_ms"] = (processCpuMsTotal - clientCpuMs) / rounds;
    state.counters["client_cpu_ms"] = clientCpuMs / rounds;
    state.SetLabel("goal: refused 0, p95_ms < 20");
}
// Arguments: idle connections, concurrent requests, the service's connection threads (4 is its
// default), and whether each client connects ahead and times only its request (as a client
// that keeps its connection does) rather than connecting in the round with "Connection: close".
// The first two rows are the goal's; the others show what the crowd costs without the idle
// connections, a smaller crowd, and the goal's crowd with every connection served on the
// service's own thread.
BENCHMARK(BM_ConcurrentRequestsBesideIdleConnections)
    ->ArgNames({"idle", "requests", "io_threads", "connected_ahead"})
    ->Args({500, 1000, 4, 1})
    ->Args({500, 1000, 4, 0})
    ->Args({0, 1000, 4, 0})
    ->Args({0, 100, 4, 0})
    ->Args({500, 1000, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

} // namespace

ORLINDE_BENCHMARK_MAIN()
