#pragma once

#include <QString>
#include <functional>
#include <memory>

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

// The whole main of a benchmark program: reads the benchmark flags (an unknown one ends it with
// status 1), makes the application and runs the benchmarks the flags select.
int runBenchmarks(int argc, char** argv, const BenchOptions& options = {});

#define ORLINDE_BENCHMARK_MAIN()                                                                   \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return runBenchmarks(argc, argv);                                                          \
    }
