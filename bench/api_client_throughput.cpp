// Requests per second through ApiClient against the in-process local service on loopback:
// one request at a time (what a single flow sees) and many in flight (what a busy console
// sees), plus a full telemetry batch of 100 records as the queue sends it.

#include "core/json/ordered_json.h"
#include "core/services/api_client.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoroTask>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

QCoro::Task<int> getUsers(ApiClient& client, int count)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        auto request = client.get(QStringLiteral("/api/v1/user"));
        const QJsonObject reply = co_await std::move(request);
        ok += reply.contains(QStringLiteral("user")) ? 1 : 0;
    }
    co_return ok;
}

QCoro::Task<int> getUsersInParallel(ApiClient& client, int inFlight)
{
    std::vector<QCoro::Task<int>> tasks;
    tasks.reserve(size_t(inFlight));
    for (int i = 0; i < inFlight; ++i)
        tasks.push_back(getUsers(client, 1));
    int ok = 0;
    for (auto& task : tasks)
        ok += co_await std::move(task);
    co_return ok;
}

OrderedJson telemetryBatch()
{
    OrderedJson events = OrderedJson::array();
    for (int i = 0; i < 100; ++i) {
        OrderedJson record = OrderedJson::object();
        record.insert(QStringLiteral("client_created_at"), "2024-05-01T10:00:00.000Z");
        record.insert(QStringLiteral("category"), "network_signal");
        record.insert(QStringLiteral("name"), "ndi_capture_slow");
        record.insert(QStringLiteral("duration_ms"), i);
        record.insert(QStringLiteral("metadata"),
            OrderedJson::object({{QStringLiteral("frame"), i}, {QStringLiteral("width"), 1920}}));
        events.append(std::move(record));
    }
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("events"), std::move(events));
    return body;
}

} // namespace

static void BM_ApiClientSequentialGet(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    ApiClient client(service->baseUrl());
    client.setToken(service->token());
    const int perIteration = 50;
    for (auto _ : state) {
        if (QCoro::waitFor(getUsers(client, perIteration)) != perIteration) {
            state.SkipWithError("a request failed");
            break;
        }
    }
    state.counters["requests_per_second"] = benchmark::Counter(
        double(state.iterations()) * perIteration, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApiClientSequentialGet)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ApiClientParallelGet(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    ApiClient client(service->baseUrl());
    client.setToken(service->token());
    const int inFlight = int(state.range(0));
    for (auto _ : state) {
        if (QCoro::waitFor(getUsersInParallel(client, inFlight)) != inFlight) {
            state.SkipWithError("a request failed");
            break;
        }
    }
    state.counters["requests_per_second"]
        = benchmark::Counter(double(state.iterations()) * inFlight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApiClientParallelGet)->Arg(6)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stored count of one upload; -1 when it failed. QCoro's waitFor never returns from a task
// that throws, so the failure is caught inside.
static QCoro::Task<int> storedByUpload(ApiClient& client, const OrderedJson& batch)
{
    try {
        auto upload = client.postOrdered(QStringLiteral("/api/v1/client-events"), batch);
        const QJsonObject reply = co_await std::move(upload);
        co_return reply.value(QStringLiteral("stored")).toInt();
    } catch (const std::exception&) {
        co_return -1;
    }
}

// Signed in, as the queue's uploads are for a signed-in user: the service takes at most 60 posts
// a minute from a client without a user and answers the rest 429.
static void BM_ApiClientTelemetryBatch(benchmark::State& state)
{
    const auto service = startLocalService(state);
    if (!service)
        return;
    ApiClient client(service->baseUrl());
    client.setToken(service->token());
    const OrderedJson batch = telemetryBatch();
    for (auto _ : state) {
        if (QCoro::waitFor(storedByUpload(client, batch)) != 100) {
            state.SkipWithError("the batch was not stored");
            break;
        }
    }
    state.counters["requests_per_second"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApiClientTelemetryBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

ORLINDE_BENCHMARK_MAIN()
