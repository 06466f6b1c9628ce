/*
 * Maintains a live list of events: a seed list is loaded first, then a realtime channel adds to
 * it. Arrivals are not put into the state one by one; onRealtime() queues them in m_pending and
 * flush() merges the queue on a timer. A second timer turns the arrival count into a rate and
 * pauses the list when the rate reaches kPauseRate. Changes of sign-in lead to a new subscription,
 * with m_subscribedFor recording whom the current one is for.
 */
#include "features/admin/providers/admin_events_notifier.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "features/admin/data/admin_repository.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <algorithm>

// Presence is what counts, not the value: .paused = false is a change to false, while leaving it
// out keeps the old flag.
AdminEventsState AdminEventsState::copyWith(Changes changes) const
{
    AdminEventsState next = *this;
    if (changes.events)
        next.events = std::move(*changes.events);
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.error)
        next.error = std::move(changes.error);
    if (changes.eventsPerSecond)
        next.eventsPerSecond = *changes.eventsPerSecond;
    if (changes.paused)
        next.paused = *changes.paused;
    if (changes.clearError)
        next.error.reset();
    return next;
}

AdminEventsNotifier::AdminEventsNotifier(Ref& ref)
    : Notifier(ref, AdminEventsState {})
{
    ref.onDispose([this] { dispose(); });
    launch(init(), QStringLiteral("AdminEvents.init"));
}

AdminEventsNotifier::~AdminEventsNotifier()
{
    dispose();
}

// The order matters: the seed replaces the whole list, so it has to be in place before live events
// are merged. A failed seed does not stop the rest, as loadSeed() puts its error into the state
// and returns normally. After each wait the object may be gone or disposed, hence the repeated
// checks.
QCoro::Task<void> AdminEventsNotifier::init()
{
    QPointer<AdminEventsNotifier> self(this);
    co_await loadSeed();
    if (!self || m_disposed)
        co_return;
    co_await subscribe();
    if (!self || m_disposed)
        co_return;
    // Later sign-ins get a channel of their own (the realtime client of the old one is closed).
    ref().listen(authNotifierProvider, [this] { onAuthChanged(); });
    Clock& clock = ref().read(clockProvider);
    m_flushTimer = clock.createTimer(TimerMode::repeating, [this] { flush(); });
    m_flushTimer->start(kFlushInterval);
    m_rateTimer = clock.createTimer(TimerMode::repeating, [this] { rateTick(); });
    m_rateTimer->start(kRateInterval);
}

QCoro::Task<void> AdminEventsNotifier::loadSeed()
{
    QPointer<AdminEventsNotifier> self(this);
    AdminEventsRepository repository(ref().read(apiClientProvider));
    try {
        QList<AdminEvent> events = co_await repository.list();
        if (!self || m_disposed)
            co_return;
        setState(
            state().copyWith({.events = std::move(events), .loading = false, .clearError = true}));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (!self || m_disposed)
            co_return;
        setState(state().copyWith({.loading = false, .error = error}));
    }
}

QCoro::Task<void> AdminEventsNotifier::subscribe()
{
    QPointer<AdminEventsNotifier> self(this);
    const AuthState& auth = ref().read(authNotifierProvider).state();
    if (!auth.isAuthenticated() || !auth.user || !auth.user->isAdmin)
        co_return;
    // Copied because the signed-in user can change during the wait below, and the id is compared
    // again afterwards.
    const QString userId = auth.user->id;
    // Set before the wait, so that onAuthChanged() can tell that a subscription for this user is
    // under way.
    m_subscribedFor = userId;
    try {
        RealtimeClient& holder = ref().read(realtimeClientProvider);
        const std::shared_ptr<ReverbClient> client = co_await holder.future();
        // If user B signs in while A's client is awaited, m_subscribedFor no longer holds A's id
        // and A's attempt ends here. Signing out clears the id and has the same effect.
        if (!self || m_disposed || m_subscribedFor != userId)
            co_return;
        RealtimeChannel* channel = client->subscribe(QString::fromLatin1(kChannel));
        // Drops the connection to the former channel, so that events from two channels do not both
        // reach onRealtime().
        QObject::disconnect(m_subscription);
        m_channel = channel;
        m_subscription = connect(channel, &RealtimeChannel::received, this,
            [this](const RealtimeEvent& event) { onRealtime(event); });
    } catch (...) {
        // A failed subscription is only logged; the list in the state stays as it is.
        const QString error = describeException(std::current_exception());
        if (!self)
            co_return;
        qDebug().noquote() << "AdminEvents: subscribe failed: " + error;
    }
}

void AdminEventsNotifier::onAuthChanged()
{
    if (m_disposed)
        return;
    const AuthState& auth = ref().read(authNotifierProvider).state();
    if (!auth.isAuthenticated() || !auth.user) {
        // With the id cleared, the same user signing in again is treated as new and gets a fresh
        // subscription.
        m_subscribedFor.clear();
        return;
    }
    // A replaced record of the same user keeps the channel it has.
    if (auth.user->id == m_subscribedFor && m_channel)
        return;
    if (auth.user->id == m_subscribedFor)
        return; // still subscribing
    // subscribe() returns early for a user who is not an administrator and would leave the former
    // id standing.
    m_subscribedFor.clear();
    launch(subscribe(), QStringLiteral("AdminEvents.subscribe"));
}

void AdminEventsNotifier::onRealtime(const RealtimeEvent& event)
{
    const QJsonValue payload = event.data.value(u"event");
    if (!payload.isObject())
        return;
    AdminEvent parsed;
    try {
        parsed = AdminEvent::fromJson(payload.toObject());
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("AdminEvents: parse failed: ")
                + QString::fromUtf8(error.what());
        return;
    }
    // Counted before the pause check, so the rate stays true while paused. Events arriving during
    // a pause are dropped, not queued; malformed ones are not counted.
    ++m_arrivals;
    if (state().paused)
        return;
    m_pending.push_back(std::move(parsed));
}

void AdminEventsNotifier::flush()
{
    if (m_pending.empty())
        return;
    // New arrivals go in front of the existing events and are then sorted by id, highest first: 7
    // and 9 merged into 8 and 6 give 9, 8, 7, 6. The sort is stable, so with equal ids the new
    // arrival stands first.
    QList<AdminEvent> merged;
    merged.reserve(qsizetype(m_pending.size()) + state().events.size());
    for (AdminEvent& event : m_pending)
        merged.append(std::move(event));
    m_pending.clear();
    merged.append(state().events);
    std::stable_sort(merged.begin(), merged.end(),
        [](const AdminEvent& a, const AdminEvent& b) { return a.id > b.id; });
    // Cuts from the end, which after sorting holds the lowest ids.
    if (merged.size() > kMaxEvents)
        merged.resize(kMaxEvents);
    setState(state().copyWith({.events = std::move(merged)}));
}

void AdminEventsNotifier::rateTick()
{
    const qint64 arrivals = std::exchange(m_arrivals, 0);
    // An unchanged rate needs no update unless it is high enough to pause and the list is running.
    // That happens after resumeLive() when the next tick counts the same high number again.
    if (arrivals == state().eventsPerSecond && (arrivals < kPauseRate || state().paused))
        return;
    // A slower tick does not lift the pause; resumeLive() does.
    setState(state().copyWith(
        {.eventsPerSecond = arrivals, .paused = arrivals >= kPauseRate ? true : state().paused}));
}

void AdminEventsNotifier::resumeLive()
{
    setState(state().copyWith({.paused = false}));
}

// Disconnects the channel and destroys both timers, whose callbacks use this object. Later calls
// return at once, and the flag makes waiting coroutines leave without changing the state.
void AdminEventsNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    QObject::disconnect(m_subscription);
    m_flushTimer.reset();
    m_rateTimer.reset();
}

const NotifierProvider<AdminEventsNotifier> adminEventsProvider {
    "adminEventsProvider", [](Ref& ref) { return std::make_unique<AdminEventsNotifier>(ref); }};
