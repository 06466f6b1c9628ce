#include "bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>
#include <sys/resource.h>

double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

ProcessCpuPerIteration::ProcessCpuPerIteration(benchmark::State& state)
    : m_state(state)
    , m_startMs(processCpuMs())
{ }

ProcessCpuPerIteration::~ProcessCpuPerIteration()
{
    m_state.counters["process_cpu_ms"]
        = benchmark::Counter(processCpuMs() - m_startMs, benchmark::Counter::kAvgIterations);
}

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

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

std::optional<QByteArray> runSelfAsChild(
    const QList<QPair<QString, QString>>& variables, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        return std::nullopt;
    return child.readAllStandardOutput();
}
