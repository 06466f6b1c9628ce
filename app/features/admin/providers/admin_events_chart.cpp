/*
 * Keeps the state behind the event charts and loads it from the repository. Setters write the new
 * selection into the state first and then call fetch(), which reads it from there, and a repeating
 * timer calls the same fetch(). Overlapping fetches are sorted out by the shared counters m_issued
 * and m_applied. Visibility toggles change the state without a request. Separately, a provider
 * keyed by range code loads statistics from a start time worked out once.
 */
#include "features/admin/providers/admin_events_chart.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client_provider.h"
#include "features/admin/data/admin_repository.h"
#include "platform/events/event_range.h"
#include "platform/state/ref.h"

#include <QPointer>

// An empty optional in the changes means "keep the old value", so it cannot also mean "set to
// none"; the two clear flags exist for that. They are applied last, so a clear wins over a value
// given in the same call.
AdminEventsChartState AdminEventsChartState::copyWith(Changes changes) const
{
    AdminEventsChartState next = *this;
    if (changes.range)
        next.range = std::move(*changes.range);
    if (changes.userId)
        next.userId = std::move(changes.userId);
    if (changes.hiddenSeries)
        next.hiddenSeries = std::move(*changes.hiddenSeries);
    if (changes.data)
        next.data = std::move(changes.data);
    if (changes.detectLatency)
        next.detectLatency = std::move(changes.detectLatency);
    if (changes.hiddenDetectLatencyLines)
        next.hiddenDetectLatencyLines = std::move(*changes.hiddenDetectLatencyLines);
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.error)
        next.error = std::move(changes.error);
    if (changes.clearUserId)
        next.userId.reset();
    if (changes.clearError)
        next.error.reset();
    return next;
}

// The default state already says loading, so the first fetch needs no state change before it. Both
// the provider's dispose hook and the destructor call dispose().
AdminEventsChartNotifier::AdminEventsChartNotifier(Ref& ref)
    : Notifier(ref, AdminEventsChartState {})
{
    ref.onDispose([this] { dispose(); });
    launch(fetch(), QStringLiteral("AdminEventsChart.fetch"));
    restartPoll();
}

AdminEventsChartNotifier::~AdminEventsChartNotifier()
{
    dispose();
}

void AdminEventsChartNotifier::restartPoll()
{
    if (m_disposed)
        return;
    // Replacing the pointer destroys the former timer, so one poll runs at a time and its 60 s
    // start anew. A range changed 50 s into an interval is next polled after 60 s, not after 10.
    m_poll = ref().read(clockProvider).createTimer(TimerMode::repeating, [this] {
        launch(fetch(), QStringLiteral("AdminEventsChart.poll"));
    });
    m_poll->start(kPollInterval);
}

QCoro::Task<void> AdminEventsChartNotifier::setRange(QString range)
{
    if (range == state().range)
        co_return;
    setState(state().copyWith({.range = range, .loading = true}));
    restartPoll();
    co_await fetch();
}

// Unlike setRange(), this fetches even for the same user and leaves the poll's rhythm alone.
QCoro::Task<void> AdminEventsChartNotifier::setUserId(std::optional<QString> userId)
{
    // With no user given, .userId is empty and would keep the old one; clearUserId is then true
    // and resets it.
    setState(state().copyWith({.userId = userId, .loading = true, .clearUserId = !userId}));
    co_await fetch();
}

void AdminEventsChartNotifier::toggleSeriesVisible(const QString& name)
{
    QSet<QString> hidden = state().hiddenSeries;
    // remove() tells whether the name was there: a hidden series is shown again, a visible one
    // gets hidden.
    if (!hidden.remove(name))
        hidden.insert(name);
    setState(state().copyWith({.hiddenSeries = std::move(hidden)}));
}

void AdminEventsChartNotifier::toggleDetectLatencyLine(const QString& key)
{
    QSet<QString> hidden = state().hiddenDetectLatencyLines;
    if (!hidden.remove(key))
        hidden.insert(key);
    setState(state().copyWith({.hiddenDetectLatencyLines = std::move(hidden)}));
}

QCoro::Task<void> AdminEventsChartNotifier::fetch()
{
    // The notifier may be destroyed while the replies are awaited, so the selection is copied to
    // locals and the object is watched through a QPointer.
    QPointer<AdminEventsChartNotifier> self(this);
    const QString range = state().range;
    const std::optional<QString> userId = state().userId;
    const quint64 sequence = ++m_issued;
    AdminEventsRepository repository(ref().read(apiClientProvider));

    // Both requests run together; both are waited for whatever the first one did.
    QCoro::Task<AdminEventTimeseries> seriesTask = repository.timeseries(range, userId);
    QCoro::Task<DetectLatencyData> latencyTask = repository.detectLatency(range);
    std::optional<AdminEventTimeseries> series;
    std::optional<DetectLatencyData> latency;
    // The failure is stored because co_await is not allowed inside a catch block. If both requests
    // fail, the error of the time series is the one shown.
    std::exception_ptr failure;
    try {
        series = co_await std::move(seriesTask);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        latency = co_await std::move(latencyTask);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // self is tested first, since m_disposed may be read only while the object exists.
    if (!self || m_disposed)
        co_return;
    // A reply for what is no longer selected, or older than one already shown, is dropped.
    if (range != state().range || userId != state().userId || sequence < m_applied)
        co_return;
    // Failures count as applied too. If fetch 4 fails before fetch 3 answers, 3 < 4 and the older
    // reply is dropped. When either request fails, the other's result is discarded and the earlier
    // data stays in the state.
    m_applied = sequence;
    if (failure) {
        setState(state().copyWith({.loading = false, .error = errorText(failure)}));
        co_return;
    }
    setState(state().copyWith({.data = std::move(series),
        .detectLatency = std::move(latency),
        .loading = false,
        .clearError = true}));
}

// Runs its body once however often it is called. The flag also stops fetches still waiting from
// touching the state.
void AdminEventsChartNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_poll.reset();
}

const NotifierProvider<AdminEventsChartNotifier> adminEventsChartProvider {
    "adminEventsChartProvider",
    [](Ref& ref) { return std::make_unique<AdminEventsChartNotifier>(ref); }};

std::optional<QDateTime> adminEventsRangeToFrom(const QString& range, const QDateTime& now)
{
    const std::optional<qint64> seconds = event_range::rangeSeconds(range);
    // An empty optional does not equal 0, so an unknown code passes this test and takes the
    // fallback below. With now at 12:00, 3600 seconds give 11:00, and an unknown code gives 12:00
    // the day before.
    if (seconds == 0)
        return std::nullopt; // "all"
    // A code the service does not know asks for the last day.
    return now.addSecs(-seconds.value_or(86400));
}

namespace {

// Being a coroutine, it keeps the repository alive in its own frame until the reply has come.
QCoro::Task<QList<AdminEventStat>> loadStats(ApiClient& api, std::optional<QDateTime> from)
{
    AdminEventsRepository repository(api);
    co_return co_await repository.stats(from);
}

} // namespace

const ObjectFamilyProvider<AdminEventStats, QString> adminEventsStatsProvider {
    "adminEventsStatsProvider", AutoDispose {}, [](Ref& ref, const QString& range) {
        // The time is read once, when the holder is created, so the start of the range does not
        // move afterwards.
        const QDateTime now
            = QDateTime::fromMSecsSinceEpoch(ref.read(clockProvider).wallMs()).toLocalTime();
        return std::make_unique<AdminEventStats>(
            ref, loadStats(ref.read(apiClientProvider), adminEventsRangeToFrom(range, now)));
    }};
