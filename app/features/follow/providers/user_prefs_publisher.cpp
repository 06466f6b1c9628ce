/*
 * Gathers local preference changes and followers' requests into one delayed send of the whole
 * preference set. The constructor launches build(), which waits for the realtime client,
 * subscribes the session channel and then wires the listeners. Listeners and requests alike end in
 * scheduleEmit(), whose single-shot timer calls emitPrefs(). The shared disposed flag can outlive
 * the object, so that a coroutine resumed late can tell that it must stop.
 */
#include "user_prefs_publisher.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/ordered_json.h"
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/realtime/realtime_client.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/services/followed_sections.h"
#include "platform/state/ref.h"

#include <QDebug>

UserPrefsPublisher::UserPrefsPublisher(Ref& ref)
    : m_container(ref.container())
{
    // The flag goes up before teardown() so that scheduleEmit() cannot set a new timer while the
    // members are being released.
    ref.onDispose([this, disposed = m_disposed] {
        *disposed = true;
        teardown();
    });
    // Every change of the sign-in state builds this holder anew.
    const AuthState auth = ref.watchState(authNotifierProvider);
    // With nobody signed in the channel stays unset and build() is not launched, so there is
    // nothing to send on.
    if (!auth.user)
        return;
    m_userId = auth.user->id;
    m_channel = FollowEvents::sessionChannel(m_userId);
    // A new realtime client builds it anew too.
    ref.watch(realtimeClientProvider);
    launch(build(), QStringLiteral("UserPrefsPublisher.build"));
}

UserPrefsPublisher::~UserPrefsPublisher()
{
    *m_disposed = true;
    teardown();
}

QCoro::Task<void> UserPrefsPublisher::build()
{
    // This copy lives in the coroutine's frame: after the await it must be read before any member,
    // as the object may be gone.
    const std::shared_ptr<bool> disposed = m_disposed;
    try {
        std::shared_ptr<ReverbClient> client
            = co_await m_container.read(realtimeClientProvider).future();
        if (*disposed)
            co_return;
        m_client = std::move(client);
        // Destroying this context object cuts the connection to onEvent(), so teardown() needs no
        // pointer to the channel.
        m_channelContext = std::make_unique<QObject>();
        RealtimeChannel* channel = m_client->subscribe(*m_channel);
        QObject::connect(channel, &RealtimeChannel::received, m_channelContext.get(),
            [this](const RealtimeEvent& event) { onEvent(event); });
    } catch (...) {
        if (*disposed)
            co_return;
        qDebug().noquote() << QStringLiteral("UserPrefsPublisher start failed: ")
                + describeException(std::current_exception());
        co_return;
    }
    // Reached only once the channel is subscribed; after a failure m_listening stays false.
    wireListeners();
}

void UserPrefsPublisher::teardown()
{
    m_timer.reset();
    m_pending = false;
    m_channelContext.reset();
    m_listeners.clear();
    m_listening = false;
}

void UserPrefsPublisher::onEvent(const RealtimeEvent& event)
{
    if (event.event == QLatin1String(FollowEvents::kRequestPrefs))
        scheduleEmit();
}

void UserPrefsPublisher::wireListeners()
{
    ProviderContainer& c = m_container;
    // A change made while the holder reports applyingRemote() is not sent, or it would go back to
    // the channel it came from.
    const auto unlessRemote = [this](auto& holder) {
        if (!holder.applyingRemote())
            scheduleEmit();
    };
    m_listeners.push_back(c.listen(themeModeNotifierProvider, nullptr,
        [unlessRemote](ThemeModeNotifier& holder) { unlessRemote(holder); }));
    m_listeners.push_back(c.listen(
        fontScaleProvider, nullptr, [unlessRemote](FontScale& holder) { unlessRemote(holder); }));
    for (const FollowedPreference* member : followedPreferences())
        m_listeners.push_back(member->watchLocal(c, [this] { scheduleEmit(); }));
    m_listeners.push_back(c.listen(displaySettingsNotifierProvider, nullptr,
        [unlessRemote](DisplaySettingsNotifier& holder) { unlessRemote(holder); }));
    m_listening = true;
}

void UserPrefsPublisher::scheduleEmit()
{
    // Later changes neither restart nor extend the wait: changes at 0, 30 and 90 ms share one send
    // at 100 ms, with the values as they are then.
    if (m_pending || *m_disposed)
        return;
    m_pending = true;
    m_timer = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        m_pending = false;
        emitPrefs();
    });
    m_timer->start(kCoalesce);
}

void UserPrefsPublisher::emitPrefs()
{
    if (!m_channel || !m_client)
        return;
    ProviderContainer& c = m_container;
    try {
        std::vector<std::pair<QString, OrderedJson>> followed;
        for (const FollowedPreference* member : followedPreferences())
            followed.emplace_back(member->member, member->current(c));
        m_client->emitOrdered(*m_channel, QString::fromLatin1(FollowEvents::kUserPrefs),
            FollowEvents::userPrefsToJson(c.read(themeModeNotifierProvider).state(),
                c.read(fontScaleProvider).state(), followed,
                c.read(displaySettingsNotifierProvider).state()));
    } catch (...) {
        qDebug().noquote() << QStringLiteral("UserPrefsPublisher emit failed: ")
                + describeException(std::current_exception());
    }
}

const ObjectProvider<UserPrefsPublisher> userPrefsPublisherProvider {"userPrefsPublisherProvider",
    [](Ref& ref) { return std::make_unique<UserPrefsPublisher>(ref); }};
