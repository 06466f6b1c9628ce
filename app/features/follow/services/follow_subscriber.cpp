/*
 * Joins the signed-in user's session channel, asks for the current state and preferences, and
 * turns the follow events that arrive into changes of local providers. start() connects onEvent()
 * before it waits for the subscription to be confirmed and sends its two requests only afterwards,
 * so the answers come in through that same handler. The object may be disposed or destroyed while
 * start() is suspended, so start() checks for both after each wait. The provider at the end ties
 * one subscriber to one sign-in state.
 */
#include "features/follow/services/follow_subscriber.h"

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/realtime/realtime_client.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/services/followed_sections.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QGuiApplication>
#include <QWindow>

FollowSubscriber::FollowSubscriber(ProviderContainer& container)
    : m_container(container)
{ }

// The shared flag is lowered first: a start() still suspended holds its own copy of the pointer
// and learns from it, on resuming, that no member may be touched any more.
FollowSubscriber::~FollowSubscriber()
{
    *m_alive = false;
    dispose();
}

// May run twice, from the provider's onDispose and again from the destructor. Destroying the
// context object cuts the connection to the channel, so onEvent() is not called through it again.
void FollowSubscriber::dispose()
{
    m_disposed = true;
    m_channelContext.reset();
}

void FollowSubscriber::report(const QString& code, std::exception_ptr error, const QString& context)
{
    const ErrorReporting reporting = m_container.read(errorReportingProvider);
    if (reporting.report)
        reporting.report(code, error, context, QString());
}

QCoro::Task<void> FollowSubscriber::start()
{
    if (m_disposed)
        co_return;
    const auto& user = m_container.read(authNotifierProvider).state().user;
    if (!user) {
        qDebug().noquote() << "FollowSubscriber: user null, skipping start";
        co_return;
    }
    m_channel = FollowEvents::sessionChannel(user->id);
    const std::shared_ptr<bool> alive = m_alive;

    std::shared_ptr<ReverbClient> client;
    try {
        client = co_await m_container.read(realtimeClientProvider).future();
        // The flag has to be tested before m_disposed, which is itself a member and cannot be read
        // once the object is gone.
        if (!*alive || m_disposed)
            co_return;
        RealtimeChannel* channel = client->subscribe(m_channel);
        m_channelContext = std::make_unique<QObject>();
        QObject::connect(channel, &RealtimeChannel::received, m_channelContext.get(),
            [this](const RealtimeEvent& event) { onEvent(event); });
    } catch (...) {
        if (*alive && !m_disposed)
            report(QStringLiteral("ws-007"), std::current_exception(),
                QStringLiteral("FollowSubscriber.start outer"));
        co_return;
    }

    try {
        co_await client->whenSubscribed(m_channel);
    } catch (...) {
        if (*alive && !m_disposed)
            report(QStringLiteral("ws-005"), std::current_exception(),
                QStringLiteral("FollowSubscriber whenSubscribed"));
        // Only the requests are given up here; the connection made above stays, so events that
        // still arrive are applied.
        co_return;
    }
    if (!*alive || m_disposed)
        co_return;

    try {
        client->emitOrdered(
            m_channel, QString::fromLatin1(FollowEvents::kRequestState), OrderedJson::object());
        client->emitOrdered(
            m_channel, QString::fromLatin1(FollowEvents::kRequestPrefs), OrderedJson::object());
        // Set only when both requests went out without throwing. No wait lies between the check
        // above and the catch below, so report() can use the members without testing the flag
        // again.
        m_requested = true;
    } catch (...) {
        report(QStringLiteral("ws-006"), std::current_exception(),
            QStringLiteral("FollowSubscriber late-joiner emit"));
    }
}

// Exceptions end here: a failing event is logged and skips the repaint. An unknown name changes
// nothing. Without a followed session the session events are dropped, while live state and
// preferences still apply. followedSession() is called inside the try because it throws when two
// features declare a session.
void FollowSubscriber::onEvent(const RealtimeEvent& event)
{
    if (m_disposed)
        return;
    try {
        const QString& name = event.event;
        const FollowedSession* session = followedSession();
        if (name == QLatin1String(FollowEvents::kTranscriptLine)) {
            if (const auto line = FollowEvents::readTranscriptLine(event.data); line && session)
                session->receiveLine(m_container, *line);
        } else if (name == QLatin1String(FollowEvents::kDetection)) {
            if (const auto detection = FollowEvents::readDetection(event.data);
                detection && session)
                session->receiveDetection(m_container, *detection);
        } else if (name == QLatin1String(FollowEvents::kSessionKicked)) {
            if (session)
                launch(session->kickedFromElsewhere(m_container),
                    QStringLiteral("FollowSubscriber.kicked"));
        } else if (name == QLatin1String(FollowEvents::kSessionTimer)) {
            // An empty result is passed on as well, unlike a transcript line or detection, which
            // is dropped when it cannot be read.
            const std::optional<QDateTime> startedAt = FollowEvents::readSessionTimer(event.data);
            if (session)
                session->applyRemoteStart(m_container, startedAt);
        } else if (name == QLatin1String(FollowEvents::kLiveState)) {
            applyLiveState(event.data);
        } else if (name == QLatin1String(FollowEvents::kUserPrefs)) {
            applyUserPrefs(event.data);
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("FollowSubscriber event handling failed: ")
                + describeException(std::current_exception());
        return;
    }
    // A follow display on a background or second screen repaints even when not active.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Reached only under a QGuiApplication; with a plain QCoreApplication, or none, the cast
        // gives null.
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->requestUpdate();
    }
}

// Nothing is rolled back: if reading the song throws, the verses are already applied and the note
// is not reached.
void FollowSubscriber::applyLiveState(const QJsonObject& data)
{
    // Read everything of the verses state first: an unreadable member leaves it untouched.
    const RemoteLiveState live = FollowEvents::readLiveVerses(data);
    m_container.read(versesControllerProvider).applyRemoteLiveState(live);
    // The song and the note are read after: one that cannot be read keeps the follower's.
    const std::optional<LiveSong> song = FollowEvents::readLiveSong(data);
    m_container.read(followerLiveSongProvider).set(song);
    const std::optional<NoteDisplay> note = FollowEvents::readLiveNote(data);
    m_container.read(followerLiveNoteProvider).set(note);
}

void FollowSubscriber::applyUserPrefs(const QJsonObject& data)
{
    if (const auto theme = FollowEvents::readTheme(data.value(u"theme")))
        m_container.read(themeModeNotifierProvider).applyRemote(*theme);
    if (const auto scale = FollowEvents::readFontScale(data.value(u"fontScale")))
        m_container.read(fontScaleProvider).applyRemote(*scale);
    // A member missing from the data is still handed over, as an undefined value, so each
    // applyRemote has to cope with that.
    for (const FollowedPreference* member : followedPreferences())
        member->applyRemote(m_container, data.value(member->member));
    const QJsonValue verses = data.value(u"verses");
    if (verses.isObject()) {
        // Caught here rather than in onEvent(), so that bad verses settings do not cost the
        // repaint for the preferences already applied above.
        try {
            const DisplaySettings settings = DisplaySettings::fromJson(verses.toObject());
            m_container.read(displaySettingsNotifierProvider).applyRemote(settings);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("Remote verses parse failed: ")
                    + describeException(std::current_exception());
        }
    }
}

const ValueProvider<std::shared_ptr<FollowSubscriber>> followSubscriberProvider {
    "followSubscriberProvider", [](Ref& ref) -> std::shared_ptr<FollowSubscriber> {
        const AuthState auth = ref.watchState(authNotifierProvider);
        if (!auth.user)
            return nullptr;
        auto subscriber = std::make_shared<FollowSubscriber>(ref.container());
        // The callback holds a shared pointer, which keeps the subscriber alive until it has been
        // disposed. It is registered before start() is launched, and the subscriber is returned
        // without waiting for the subscription.
        ref.onDispose([subscriber] { subscriber->dispose(); });
        launch(subscriber->start(), QStringLiteral("FollowSubscriber.start"));
        return subscriber;
    }};
