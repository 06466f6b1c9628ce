#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;

struct BenchOptions {
    // When set, preferences and data files go to a temporary home of the benchmark's own (never
    // the user's), and the application carries this name.
    QString isolatedHomeFor;
    // Makes the application whose event loop the code under test runs on; a QCoreApplication
    // when unset.
    std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> makeApplication;
    // Runs once the application exists, before the first benchmark, given the temporary home
    // (empty without one); false ends the program with status 1.
    std::function<bool(const QString& home)> prepare;
};

// CPU time of the whole process so far, every thread counted, in milliseconds. On a loaded
// machine the wall time grows with the load; this does much less, so the live-picture
// benchmarks give it per iteration ("process_cpu_ms") beside the time.
double processCpuMs();

// Made just before a benchmark's loop: when dropped, sets the counter "process_cpu_ms" to the
// process's CPU time per iteration since it was made.
class ProcessCpuPerIteration {
public:
    explicit ProcessCpuPerIteration(benchmark::State& state);
    ~ProcessCpuPerIteration();
    ProcessCpuPerIteration(const ProcessCpuPerIteration&) = delete;
    ProcessCpuPerIteration& operator=(const ProcessCpuPerIteration&) = delete;

private:
    benchmark::State& m_state;
    double m_startMs;
};

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// Runs this benchmark program again as a child with the given environment variables added (the
// child sees them and does its part instead of the benchmarks), so what it measures, such as its
// peak memory, starts fresh. Its standard output once it exits with status 0; none when it fails
// or takes longer than `timeoutMs`.
std::optional<QByteArray> runSelfAsChild(
    const QList<QPair<QString, QString>>& variables, int timeoutMs = 600'000);

// The whole main of a benchmark program: reads the benchmark flags (an unknown one ends it with
// status 1), makes the application and runs the benchmarks the flags select.
int runBenchmarks(int argc, char** argv, const BenchOptions& options = {});

#define ORLINDE_BENCHMARK_MAIN()                                                                   \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return runBenchmarks(argc, argv);                                                          \
    }
