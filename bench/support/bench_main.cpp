#include "bench_main.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

int runBenchmarks(int argc, char** argv, const BenchOptions& options)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::optional<QTemporaryDir> home;
    if (!options.isolatedHomeFor.isEmpty()) {
        home.emplace();
        qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
        qputenv("XDG_DATA_HOME", home->path().toUtf8());
    }
    // The database worker and the network hand their results back through this loop.
    const std::unique_ptr<QCoreApplication> application = options.makeApplication
        ? options.makeApplication(argc, argv)
        : std::make_unique<QCoreApplication>(argc, argv);
    if (home) {
        QCoreApplication::setOrganizationName(QStringLiteral("OrlindeBench"));
        QCoreApplication::setApplicationName(options.isolatedHomeFor);
    }
    if (options.prepare && !options.prepare(home ? home->path() : QString()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
