// Cost of one statement's trip from the UI loop to the database worker and back, against the
// same statement run directly on a connection.

#include "core/db/database.h"
#include "core/db/database_opener.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <benchmark/benchmark.h>

namespace {

// Three loops over in-memory databases separate the costs: a SELECT with one bound value awaited
// through the worker, a job without SQL sent the same way, and that SELECT called directly on a
// connection. The gap between the two SELECTs is the price of the trip. Each benchmark opens its
// database before its loop, so opening is not timed.
QCoro::Task<void> selectRoundTrips(Database db, benchmark::State& state)
{
    const QString sql = QStringLiteral("SELECT ?");
    qint64 value = 0;
    for (auto _ : state) {
        const QVariant result = co_await db.queryValue(sql, value);
        benchmark::DoNotOptimize(result);
        // The bound value runs 0, 1, 2 and so on while the SQL text stays the same.
        ++value;
    }
}

QCoro::Task<void> emptyJobRoundTrips(Database db, benchmark::State& state)
{
    for (auto _ : state) {
        const int result = co_await db.run([](SqlConnection&) { return 1; });
        benchmark::DoNotOptimize(result);
    }
}

Database openMemory()
{
    DatabaseOpenOptions options;
    options.path = QStringLiteral(":memory:");
    return QCoro::waitFor(DatabaseOpener::open(std::move(options)));
}

void BM_SelectThroughWorker(benchmark::State& state)
{
    const Database db = openMemory();
    // state is passed by reference, which holds because waitFor returns only once the coroutine
    // has finished.
    QCoro::waitFor(selectRoundTrips(db, state));
}
BENCHMARK(BM_SelectThroughWorker);

void BM_EmptyJobThroughWorker(benchmark::State& state)
{
    const Database db = openMemory();
    QCoro::waitFor(emptyJobRoundTrips(db, state));
}
BENCHMARK(BM_EmptyJobThroughWorker);

void BM_SelectOnConnection(benchmark::State& state)
{
    SqlConnection connection = SqlConnection::open(QStringLiteral(":memory:"));
    const QString sql = QStringLiteral("SELECT ?");
    qint64 value = 0;
    for (auto _ : state) {
        const QVariant result = connection.queryValue(sql, {value});
        benchmark::DoNotOptimize(result);
        ++value;
    }
}
BENCHMARK(BM_SelectOnConnection);

} // namespace

ORLINDE_BENCHMARK_MAIN()
