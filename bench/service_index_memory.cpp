// The local service's memory once its Bible index is ready, measured in a child process of this
// program that starts the service the way the executable does (the index got ready at start)
// and reports its resident set when the index is loaded; nothing of the benchmark counts.
//   - built: a cache folder of its own, so the index is built from the King James module;
//   - opened: the index the first case left in the cache folder, opened as at a later start.
// Goal: 80 MB or less resident after the index is ready; peak shown beside it.

#include "service/local_service.h"
#include "service/passage/bible_index_loader.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr auto kChildCacheVariable = "ORLINDE_BENCH_INDEX_CACHE";
constexpr double kGoalMegabytes = 80;

// From /proc/self/status: "VmRSS" now, "VmHWM" at most.
long statusKb(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

int serveInChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlinde-service"));
    service::LocalServiceOptions options;
    options.prepareBibleIndexAtStart = true;
    service::LocalService localService(std::move(options));
    if (!localService.listen(QHostAddress::LocalHost).ok())
        return 1;
    while (!localService.bibleIndex().isLoaded())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    if (!localService.bibleIndex().index())
        return 2;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 3;
    const QByteArray text = status.readAll();
    std::printf("rss_kb=%ld peak_kb=%ld\n", statusKb(text, "VmRSS"), statusKb(text, "VmHWM"));
    return 0;
}

// Runs the child with its cache in `cacheFolder`; false (and `state` told) when it failed.
bool measureChild(benchmark::State& state, const QString& cacheFolder, double& residentMegabytes,
    double& peakMegabytes)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildCacheVariable), cacheFolder);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
        state.SkipWithError(child.exitCode() == 2 ? "the King James module is not installed"
                                                  : "the serving child failed");
        return false;
    }
    long residentKb = 0;
    long peakKb = 0;
    if (std::sscanf(child.readAllStandardOutput().constData(), "rss_kb=%ld peak_kb=%ld",
            &residentKb, &peakKb)
        != 2) {
        state.SkipWithError("the serving child printed no result");
        return false;
    }
    residentMegabytes = double(residentKb) / 1024;
    peakMegabytes = double(peakKb) / 1024;
    return true;
}

void report(benchmark::State& state, double residentMegabytes, double peakMegabytes)
{
    state.counters["resident_MB"] = residentMegabytes;
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["goal_MB"] = kGoalMegabytes;
    state.SetLabel(residentMegabytes <= kGoalMegabytes ? "goal: resident <= 80 MB; within goal"
                                                       : "goal: resident <= 80 MB; OVER GOAL");
}

QTemporaryDir& sharedCache()
{
    static QTemporaryDir folder;
    return folder;
}

void BM_ServiceMemoryAfterBuildingTheIndex(benchmark::State& state)
{
    double resident = 0;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir fresh;
        state.ResumeTiming();
        if (!measureChild(state, fresh.path(), resident, peak))
            return;
    }
    report(state, resident, peak);
}
BENCHMARK(BM_ServiceMemoryAfterBuildingTheIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ServiceMemoryAfterOpeningTheIndex(benchmark::State& state)
{
    double resident = 0;
    double peak = 0;
    // The first start builds the index into the shared folder; the measured ones open it.
    if (!measureChild(state, sharedCache().path(), resident, peak))
        return;
    for (auto _ : state) {
        if (!measureChild(state, sharedCache().path(), resident, peak))
            return;
    }
    report(state, resident, peak);
}
BENCHMARK(BM_ServiceMemoryAfterOpeningTheIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kChildCacheVariable))
        return serveInChild(argc, argv);
    return runBenchmarks(argc, argv);
}
