// The local service under a crowd: 500 connections held open doing nothing, then 1,000 clients
// at once, each connecting and sending one authenticated GET /api/v1/user. The clients run on a
// thread of their own, so the service's thread does only the service's work. A request's time
// runs from its client's connect to the last byte of the reply.
// Goal: no request refused (every reply a 200), p95 under 20 ms.

#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kRoundTimeoutMs = 30000;

using SteadyClock = std::chrono::steady_clock;

struct RoundResult {
    std::vector<double> latenciesMs; // of the requests answered 200
    int refused = 0; // answered otherwise, or not at all
    int idleDropped = 0; // idle connections the service closed during the round
};

// Lives on the client thread: opens the idle connections, then fires the requests, and calls
// `done` (on the client thread) when every request has ended or the round timed out; then it
// goes, with its connections.
class CrowdRound : public QObject {
public:
    CrowdRound(quint16 port, QByteArray request, int idleConnections, int requests,
        std::function<void(RoundResult)> done)
        : m_idleConnections(idleConnections)
        , m_requestCount(requests)
        , m_port(port)
        , m_request(std::move(request))
        , m_done(std::move(done))
    { }

    void start()
    {
        QTimer::singleShot(kRoundTimeoutMs, this, [this] { finish(); });
        if (m_idleConnections == 0)
            fireRequests();
        for (int i = 0; i < m_idleConnections; ++i) {
            auto* socket = new QTcpSocket(this);
            m_idle.push_back(socket);
            connect(socket, &QTcpSocket::connected, this, [this] {
                if (++m_idleConnected == m_idleConnections)
                    fireRequests();
            });
            socket->connectToHost(QHostAddress::LocalHost, m_port);
        }
    }

private:
    struct Request {
        QTcpSocket* socket = nullptr;
        SteadyClock::time_point start;
        QByteArray received;
        bool ended = false;
    };

    void fireRequests()
    {
        m_requests.resize(size_t(m_requestCount));
        for (int i = 0; i < m_requestCount; ++i) {
            Request& request = m_requests[size_t(i)];
            request.socket = new QTcpSocket(this);
            connect(request.socket, &QTcpSocket::connected, this,
                [this, i] { m_requests[size_t(i)].socket->write(m_request); });
            connect(request.socket, &QTcpSocket::readyRead, this, [this, i] {
                m_requests[size_t(i)].received += m_requests[size_t(i)].socket->readAll();
            });
            connect(request.socket, &QTcpSocket::disconnected, this, [this, i] { end(i); });
            connect(request.socket, &QTcpSocket::errorOccurred, this, [this, i] { end(i); });
            request.start = SteadyClock::now();
            request.socket->connectToHost(QHostAddress::LocalHost, m_port);
        }
    }

    void end(int i)
    {
        Request& request = m_requests[size_t(i)];
        if (request.ended)
            return;
        request.ended = true;
        request.received += request.socket->readAll();
        if (request.received.startsWith("HTTP/1.1 200 ")) {
            m_result.latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(SteadyClock::now() - request.start)
                    .count());
        } else {
            ++m_result.refused;
        }
        if (++m_ended == m_requestCount)
            finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_result.refused += m_requestCount - m_ended;
        for (QTcpSocket* socket : m_idle)
            m_result.idleDropped += socket->state() != QAbstractSocket::ConnectedState;
        m_done(std::move(m_result));
        deleteLater();
    }

    int m_idleConnections;
    int m_requestCount;
    quint16 m_port;
    QByteArray m_request;
    std::function<void(RoundResult)> m_done;
    std::vector<QTcpSocket*> m_idle;
    std::vector<Request> m_requests;
    int m_idleConnected = 0;
    int m_ended = 0;
    bool m_finished = false;
    RoundResult m_result;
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
    const auto service = startLocalService(state);
    if (!service)
        return;
    const QByteArray request = "GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Accept: application/json\r\nAuthorization: Bearer "
        + service->token().toUtf8() + "\r\nConnection: close\r\n\r\n";

    QThread clientThread;
    clientThread.start();
    QObject clientContext;
    clientContext.moveToThread(&clientThread);

    std::vector<double> latenciesMs;
    int refused = 0;
    int idleDropped = 0;
    for (auto _ : state) {
        QEventLoop loop;
        RoundResult result;
        // The round is made, run and destroyed on the client thread; this thread serves.
        QMetaObject::invokeMethod(&clientContext, [&] {
            auto* round = new CrowdRound(service->localService().port(), request,
                int(state.range(0)), int(state.range(1)), [&](RoundResult finished) {
                    result = std::move(finished);
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                });
            round->start();
        });
        loop.exec();
        latenciesMs.insert(latenciesMs.end(), result.latenciesMs.begin(), result.latenciesMs.end());
        refused += result.refused;
        idleDropped += result.idleDropped;
    }
    clientThread.quit();
    clientThread.wait();

    state.counters["refused"] = refused;
    state.counters["idle_dropped"] = idleDropped;
    state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
    state.counters["p95_ms"] = percentile(latenciesMs, 0.95);
    state.counters["max_ms"] = percentile(latenciesMs, 1.0);
    state.SetLabel("goal: refused 0, p95_ms < 20");
}
// Arguments: idle connections, concurrent requests. The first row is the goal's; the others show
// what the crowd costs without the idle connections.
BENCHMARK(BM_ConcurrentRequestsBesideIdleConnections)
    ->ArgNames({"idle", "requests"})
    ->Args({500, 1000})
    ->Args({0, 1000})
    ->Args({0, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

ORLINDE_BENCHMARK_MAIN()
