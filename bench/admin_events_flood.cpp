// A flood on the events dashboard: 1,000 logged events a second for 10 s, each announced on the
// administrators' realtime channel, reaching the events page over loopback with the page open,
// scrolled to its live feed and the feed expanded. Goals: at most five replacements of the feed's
// state a second, the UI loop never blocked over 16 ms, memory growth under 5 MB over the run.
//
// The service runs in this process, either on a thread of its own (as the program meets it: the
// service is a program of its own) or on the page's own loop, as the tests and the other service
// benchmarks run it; there its logging and sending count toward the loop's longest stall, which
// makes that figure an upper bound of what the page alone costs.
//
// And two ways to use the page: the feed left as it is (it pauses itself within a second and
// holds what it shows), and an operator pressing "Resume" every second, so each second's events
// are merged before the feed pauses again.
//
// Every figure is printed beside its goal; with ORLINDE_FLOOD_TRACE set, the long dispatches are
// written to stderr as they happen.

#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "features/admin/pages/admin_events_page.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/admin/providers/admin_people.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/auth/services/auth_service.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "service/admin/event_log.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"
#include "support/bench_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMetaEnum>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kEventsPerSecond = 1000;
constexpr int kFloodMs = 10'000;
constexpr int kWarmUpMs = 2'000;
constexpr int kProbeMs = 2;
constexpr qint64 kGoalNs = 16'000'000;

qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "QEvent::UpdateRequest to QWidget(qt_scrollarea_viewport) < QScrollArea < …".
QString describeDispatch(QObject* receiver, QEvent::Type type)
{
    QStringList chain;
    for (QObject* object = receiver; object; object = object->parent()) {
        const QString name = object->objectName();
        chain << QString::fromLatin1(object->metaObject()->className())
                + (name.isEmpty() ? QString() : QStringLiteral("(%1)").arg(name));
    }
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return QStringLiteral("%1 to %2")
        .arg(key ? QString::fromLatin1(key) : QString::number(int(type)), chain.join(" < "));
}

// Times every event the main thread's loop dispatches: the longest outermost dispatch is the
// longest the loop was kept from anything else by one piece of work. With ORLINDE_FLOOD_TRACE
// set, every outermost dispatch over 5 ms and every one inside it over 1 ms is written to
// stderr, to find what a long one spent its time on.
class ProbedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const int depth = m_depth++;
        const bool timeCpu = m_measuring && depth == 0;
        const qint64 cpuBefore = timeCpu ? threadCpuNs() : 0;
        rusage usageBefore {};
        if (m_trace && timeCpu)
            getrusage(RUSAGE_THREAD, &usageBefore);
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --m_depth;
        if (!m_measuring)
            return handled;
        const qint64 cpuNs = timeCpu ? threadCpuNs() - cpuBefore : 0;
        if (depth == 0) {
            m_overGoal += ns > kGoalNs;
            m_overGoalCpu += cpuNs > kGoalNs;
        }
        if (cpuNs > m_longestCpuNs) {
            m_longestCpuNs = cpuNs;
            m_longestCpu = describeDispatch(receiver, type);
        }
        if (m_trace && (ns > (depth == 0 ? 5'000'000 : 1'000'000) || cpuNs > 3'000'000)) {
            // Page faults and the times the system took the processor away tell a slow piece
            // of work from a slow machine.
            rusage usage {};
            if (timeCpu)
                getrusage(RUSAGE_THREAD, &usage);
            fprintf(stderr, "%*s%.1f ms (%.1f ms CPU, %ld faults, %ld preemptions): %s\n",
                depth * 2, "", double(ns) / 1e6, double(cpuNs) / 1e6,
                usage.ru_minflt - usageBefore.ru_minflt, usage.ru_nivcsw - usageBefore.ru_nivcsw,
                qPrintable(describeDispatch(receiver, type)));
        }
        if (depth == 0 && ns > m_longestNs) {
            m_longestNs = ns;
            m_longest = describeDispatch(receiver, type);
        }
        return handled;
    }

    void startMeasuring()
    {
        m_longestNs = 0;
        m_longestCpuNs = 0;
        m_overGoal = 0;
        m_overGoalCpu = 0;
        m_longest.clear();
        m_longestCpu.clear();
        m_measuring = true;
    }
    void stopMeasuring() { m_measuring = false; }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // The same in the main thread's CPU time: what the work itself took, without the time the
    // system gave the processor to other programs meanwhile.
    double longestCpuMs() const { return double(m_longestCpuNs) / 1e6; }
    // How many dispatches took longer than the goal, in wall time and in CPU time.
    int overGoal() const { return m_overGoal; }
    int overGoalCpu() const { return m_overGoalCpu; }
    const QString& longestWhat() const { return m_longest; }
    const QString& longestCpuWhat() const { return m_longestCpu; }

private:
    const bool m_trace = qEnvironmentVariableIsSet("ORLINDE_FLOOD_TRACE");
    int m_depth = 0;
    bool m_measuring = false;
    qint64 m_longestNs = 0;
    qint64 m_longestCpuNs = 0;
    int m_overGoal = 0;
    int m_overGoalCpu = 0;
    QString m_longest;
    QString m_longestCpu;
};

ProbedApplication* probedApp()
{
    return static_cast<ProbedApplication*>(qApp);
}

double threadCpuMs()
{
    return double(threadCpuNs()) / 1e6;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// What a busy service logs: round trips, detection calls, failures, with small metadata.
service::LogEntry floodEntry(qint64 userId, int n)
{
    static const char* const names[] = {"roundtrip.detect-gemini", "gemini.detect_scripture",
        "roundtrip.config.stt-key", "roundtrip.sessions.end", "ndi_capture_slow"};
    static const char* const statuses[] = {"success", "success", "success", "timeout", "error"};
    service::LogEntry entry;
    entry.category = n % 5 == 1 ? QStringLiteral("external_call") : QStringLiteral("api_call");
    entry.name = QString::fromLatin1(names[n % 5]);
    entry.userId = userId;
    if (n % 5 == 1)
        entry.provider = QStringLiteral("local");
    entry.durationMs = 40 + (n * 37) % 3000;
    entry.status = QString::fromLatin1(statuses[(n / 5) % 5]);
    entry.metadata = {{QStringLiteral("method"), QStringLiteral("POST")},
        {QStringLiteral("path"), QStringLiteral("/api/v1/detect-gemini")},
        {QStringLiteral("result_count"), n % 3}};
    return entry;
}

// Logs events at a steady rate while it runs: each tick of a 1 ms timer logs those due by then,
// so a late tick catches up instead of losing them.
class Flood {
public:
    Flood(service::EventLog& log, qint64 userId)
        : m_log(log)
        , m_userId(userId)
    {
        m_timer.setObjectName(QStringLiteral("flood"));
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_logged = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 logged() const { return m_logged; }

private:
    void tick()
    {
        const qint64 due = m_clock.nsecsElapsed() * kEventsPerSecond / 1'000'000'000 - m_logged;
        if (due <= 0)
            return;
        std::vector<service::LogEntry> entries;
        entries.reserve(size_t(due));
        for (qint64 i = 0; i < due; ++i)
            entries.push_back(floodEntry(m_userId, int(m_logged + i)));
        m_log.append(entries);
        m_logged += due;
    }

    service::EventLog& m_log;
    qint64 m_userId;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_logged = 0;
};

// The longest a 2 ms timer waited past its interval: the loop's stall between two of its turns.
class LoopProbe {
public:
    LoopProbe()
    {
        m_timer.setObjectName(QStringLiteral("probe"));
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestLateNs
                = std::max(m_longestLateNs, now - m_last - qint64(kProbeMs) * 1'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longestLateNs = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestLateMs() const { return double(m_longestLateNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestLateNs = 0;
};

// Runs the loop as the program does (not through processEvents) for `ms`.
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The service on the page's loop, or on a thread of its own with its own loop; run() does the
// work on the service's thread and returns when it is done.
class ServiceHost {
public:
    explicit ServiceHost(bool ownThread)
    {
        if (!ownThread)
            return;
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("service"));
        m_context = new QObject;
        m_context->moveToThread(m_thread.get());
        m_thread->start();
    }
    ~ServiceHost()
    {
        run([this] {
            m_flood.reset();
            m_service.reset();
        });
        if (m_thread) {
            m_context->deleteLater();
            m_thread->quit();
            m_thread->wait();
        }
    }

    template<class Work> void run(Work work)
    {
        if (m_thread)
            QMetaObject::invokeMethod(m_context, std::move(work), Qt::BlockingQueuedConnection);
        else
            work();
    }

    // Starts the service with its account an administrator and a full log, so its table is at
    // its kept size before the flood and stays there; false when it did not start.
    bool start()
    {
        run([this] {
            try {
                m_service = std::make_unique<LocalServiceFixture>();
            } catch (const std::exception&) {
                return;
            }
            service::LocalService& local = m_service->localService();
            local.store().database().execute(
                QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), m_service->user().id);
            std::vector<service::LogEntry> history;
            for (int i = 0; i < 10'000; ++i)
                history.push_back(floodEntry(m_service->user().id, i));
            local.events().append(history);
            m_flood = std::make_unique<Flood>(local.events(), m_service->user().id);
        });
        return m_service != nullptr;
    }

    const LocalServiceFixture& service() const { return *m_service; }
    int feedSubscribers()
    {
        int count = 0;
        run([&] {
            count = m_service->localService().realtime().subscriberCount(
                QString::fromLatin1(service::EventLog::kChannel));
        });
        return count;
    }
    void startFlood()
    {
        run([this] { m_flood->start(); });
    }
    // Stops it; how many it logged.
    qint64 stopFlood()
    {
        qint64 logged = 0;
        run([&] {
            m_flood->stop();
            logged = m_flood->logged();
        });
        return logged;
    }
    qint64 logged()
    {
        qint64 logged = 0;
        run([&] { logged = m_flood->logged(); });
        return logged;
    }

private:
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;
    std::unique_ptr<LocalServiceFixture> m_service;
    std::unique_ptr<Flood> m_flood;
};

void prepareSignedIn(ProviderContainer& container, const LocalServiceFixture& service)
{
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    container.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {
            .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    const QString baseUrl = service.baseUrl();
    container.overrideWith(
        apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
    container.overrideWith(userBoundHoldersProvider,
        [](Ref&) { return std::vector<UserBoundHolder> {userBound(realtimeClientProvider)}; });
    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .put(QString::fromLatin1(AuthService::kTokenKey), service.token());
}

void BM_EventsPageFlood(benchmark::State& state)
{
    const bool resumeEverySecond = state.range(0) != 0;
    ServiceHost host(state.range(1) != 0);
    if (!host.start()) {
        state.SkipWithError("the local service did not start");
        return;
    }

    ProviderContainer container;
    prepareSignedIn(container, host.service());
    AuthNotifier& auth = container.read(authNotifierProvider);
    if (!spinUntil([&] { return auth.state().initialized && auth.state().user.has_value(); })) {
        state.SkipWithError("not signed in");
        return;
    }

    QWidget window;
    window.resize(1600, 1000);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new AdminEventsPage(container, &window);
    layout->addWidget(page);
    window.show();
    AdminEventsNotifier& feed = container.read(adminEventsProvider);
    const bool ready = spinUntil([&] {
        return !feed.state().loading && !container.read(adminPeopleProvider).state().loading
            && host.feedSubscribers() == 1;
    });
    if (!ready) {
        state.SkipWithError("the feed did not load and subscribe");
        return;
    }
    page->toggleFeed();
    runLoopFor(300);
    page->scrollArea()->verticalScrollBar()->setValue(
        page->scrollArea()->verticalScrollBar()->maximum());
    runLoopFor(300);
    if (!page->feedList()->isVisible() || page->feedList()->visibleRegion().isEmpty()) {
        state.SkipWithError("the feed's list is not in view");
        return;
    }

    int feedPaints = 0;
    struct PaintCounter : QObject {
        int* paints;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } paintCounter;
    paintCounter.paints = &feedPaints;
    page->feedList()->viewport()->installEventFilter(&paintCounter);

    // Replacements of the feed's state by second of the run; those a press of "Resume" makes
    // are the operator's, counted apart.
    QElapsedTimer runClock;
    std::map<qint64, int> replacementsBySecond;
    bool measuring = false;
    bool pressing = false;
    int pressReplacements = 0;
    int longestFeed = 0;
    QObject::connect(&feed, &NotifierBase::stateChanged, [&] {
        longestFeed = std::max(longestFeed, int(feed.state().events.size()));
        if (!measuring)
            return;
        if (pressing)
            ++pressReplacements;
        else
            ++replacementsBySecond[runClock.elapsed() / 1000];
    });
    QTimer resumer;
    int presses = 0;
    if (resumeEverySecond) {
        resumer.setInterval(1000);
        QObject::connect(&resumer, &QTimer::timeout, [&] {
            if (!feed.state().paused)
                return;
            pressing = true;
            page->resumeButton()->click();
            pressing = false;
            ++presses;
        });
    }

    LoopProbe probe;
    for (auto _ : state) {
        // A first stretch of the flood lets caches, pools and the feed's list reach their size.
        host.startFlood();
        if (resumeEverySecond)
            resumer.start();
        runLoopFor(kWarmUpMs);
        const qint64 residentBefore = residentBytes();
        const double threadCpuBefore = threadCpuMs();
        const double processCpuBefore = processCpuMs();
        const qint64 loggedBefore = host.logged();
        measuring = true;
        feedPaints = 0;
        presses = 0;
        pressReplacements = 0;
        runClock.start();
        probedApp()->startMeasuring();
        probe.start();
        runLoopFor(kFloodMs);
        probe.stop();
        probedApp()->stopMeasuring();
        measuring = false;
        const qint64 logged = host.stopFlood() - loggedBefore;
        resumer.stop();
        const double seconds = double(runClock.nsecsElapsed()) / 1e9;
        const double threadCpu = threadCpuMs() - threadCpuBefore;
        const double processCpu = processCpuMs() - processCpuBefore;
        // What arrived late is handled before memory is read again.
        runLoopFor(500);
        const qint64 residentAfter = residentBytes();

        int mostInASecond = 0;
        int total = 0;
        for (const auto& [second, count] : replacementsBySecond) {
            if (second < kFloodMs / 1000)
                mostInASecond = std::max(mostInASecond, count);
            total += count;
        }
        state.counters["events_per_s"] = double(logged) / seconds;
        state.counters["max_replacements_per_s"] = mostInASecond;
        state.counters["replacements"] = total;
        state.counters["resume_presses"] = presses;
        state.counters["replacements_by_resume"] = pressReplacements;
        state.counters["longest_dispatch_ms"] = probedApp()->longestMs();
        state.counters["longest_dispatch_cpu_ms"] = probedApp()->longestCpuMs();
        state.counters["dispatches_over_16ms"] = probedApp()->overGoal();
        state.counters["dispatches_over_16ms_cpu"] = probedApp()->overGoalCpu();
        state.counters["longest_probe_late_ms"] = probe.longestLateMs();
        state.counters["rss_growth_MB"] = double(residentAfter - residentBefore) / 1e6;
        state.counters["rss_MB"] = double(residentAfter) / 1e6;
        state.counters["main_cpu_ms_per_s"] = threadCpu / seconds;
        state.counters["process_cpu_ms_per_s"] = processCpu / seconds;
        state.counters["feed_paints"] = feedPaints;
        state.counters["feed_rows_max"] = longestFeed;
        state.SetLabel(QStringLiteral("goal: <= 5 replacements/s, no dispatch over 16 ms, growth "
                                      "under 5 MB; longest: %1; longest in CPU: %2")
                           .arg(probedApp()->longestWhat(), probedApp()->longestCpuWhat())
                           .toStdString());
    }
    page->feedList()->viewport()->removeEventFilter(&paintCounter);
}
// resume: 0, the feed left alone; 1, "Resume" pressed every second. service_thread: 1, the
// service on a thread of its own; 0, on the page's loop.
BENCHMARK(BM_EventsPageFlood)
    ->ArgNames({"resume", "service_thread"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-admin-events-flood");
    useWidgetsWithAppFonts(options);
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<ProbedApplication>(count, values);
    };
    return runBenchmarks(argc, argv, options);
}
