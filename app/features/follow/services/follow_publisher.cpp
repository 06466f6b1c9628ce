/*
 * Sends this device's live state, session start, transcript lines and detections on the user's
 * session channel. start() waits for the realtime client, subscribes the channel and wires the
 * listeners. Stage and song layout changes then pass through a coalescing timer, while transcript
 * events and session starts go out at once and state requests are answered at a limited rate. The
 * sends all end in emitEvent(). m_disposed stops the work of a living object; the shared m_alive
 * tells a resumed coroutine that the object is gone.
 */
#include "features/follow/services/follow_publisher.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/ordered_json.h"
#include "core/services/realtime/realtime_client.h"
#include "features/auth/providers/auth_providers.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/services/followed_sections.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/providers/stage_controller.h"
#include "platform/state/ref.h"

#include <QDebug>

namespace {

// Picks the layout values whose change is worth a send; wireListeners() ignores changes to the
// rest of the layout.
std::pair<int, QString> chunkLayoutOf(const SongsPanelLayout& layout)
{
    return {layout.chunkLines, songChunkAlignmentCode(layout.chunkAlignment)};
}

} // namespace

FollowPublisher::FollowPublisher(ProviderContainer& container)
    : m_container(container)
{ }

FollowPublisher::~FollowPublisher()
{
    *m_alive = false;
    dispose();
}

// The snapshot by which wireListeners() tells whether a stage change matters. Song chunk and note
// are not in it and are compared there separately.
FollowPublisher::LiveMembers FollowPublisher::liveMembersOf(const StageState& state)
{
    return {.verse = state.live.verse,
        .word = state.live.word,
        .wordPage = state.live.wordPage,
        .strongs = state.live.strongs,
        .strongsPage = state.live.strongsPage,
        .liveBg = state.liveBg,
        .libraryImage = state.live.libraryImage};
}

QCoro::Task<void> FollowPublisher::start()
{
    // m_started is set before the await, so a second call returns at once even while the first
    // still waits. It also stays set when no user was found or the start failed.
    if (m_started || m_disposed)
        co_return;
    m_started = true;
    const auto& user = m_container.read(authNotifierProvider).state().user;
    if (!user) {
        qDebug().noquote() << "FollowPublisher: user null, skipping start";
        co_return;
    }
    m_channel = FollowEvents::sessionChannel(user->id);
    const std::shared_ptr<bool> alive = m_alive;
    try {
        std::shared_ptr<ReverbClient> client
            = co_await m_container.read(realtimeClientProvider).future();
        // The order matters: once the object is gone, reading m_disposed would already touch freed
        // memory.
        if (!*alive || m_disposed)
            co_return;
        m_client = std::move(client);
        m_channelContext = std::make_unique<QObject>();
        RealtimeChannel* channel = m_client->subscribe(*m_channel);
        QObject::connect(channel, &RealtimeChannel::received, m_channelContext.get(),
            [this](const RealtimeEvent& event) { onEvent(event); });
        wireListeners();
    } catch (...) {
        if (!*alive)
            co_return;
        qDebug().noquote() << QStringLiteral("FollowPublisher start failed: ")
                + describeException(std::current_exception()) + QStringLiteral("\n");
    }
}

void FollowPublisher::dispose()
{
    if (m_disposed)
        return;
    // Set before the members are released, so that nothing they set off on the way can schedule
    // another send.
    m_disposed = true;
    m_timer.reset();
    m_stateAnswerTimer.reset();
    m_pending = false;
    m_channelContext.reset();
    m_listeners.clear();
}

void FollowPublisher::onEvent(const RealtimeEvent& event)
{
    if (m_disposed)
        return;
    if (event.event == QLatin1String(FollowEvents::kRequestState)) {
        onStateRequested();
    } else if (event.event == QLatin1String(FollowEvents::kSessionKicked)) {
        // Without a followed session a kick has nothing to act on and is passed over.
        if (const FollowedSession* session = followedSession())
            launch(session->kickedFromElsewhere(m_container),
                QStringLiteral("FollowPublisher.kicked"));
    }
}

void FollowPublisher::wireListeners()
{
    ProviderContainer& c = m_container;

    const FollowedSession* session = followedSession();
    if (session)
        m_listeners.push_back(session->watchTranscript(
            c,
            [this](const QString& line) {
                emitEvent(QString::fromLatin1(FollowEvents::kTranscriptLine),
                    OrderedJson::object({{QStringLiteral("line"), line}}));
            },
            [this](const QJsonObject& detection) {
                emitEvent(QString::fromLatin1(FollowEvents::kDetection),
                    OrderedJson::object(
                        {{QStringLiteral("detection"), OrderedJson::fromJsonValue(detection)}}));
            }));

    // Taken before listening starts, so that the first notification is measured against the state
    // of this moment.
    m_live = liveMembersOf(c.read(stageControllerProvider).state());
    // A state received from the followed device is applied under the verses controller's flag
    // (clearing this device's own chunk and note): sending that back would echo it to where it
    // came from.
    m_listeners.push_back(c.listen(stageControllerProvider, nullptr,
        [this](const StageState& previous, const StageState& next) {
            LiveMembers members = liveMembersOf(next);
            const bool songOrNote = previous.live.songChunk != next.live.songChunk
                || previous.live.note != next.live.note;
            if (members == m_live && !songOrNote)
                return;
            // Updated even when the change came from the followed device and is not sent;
            // otherwise the next local notification would be compared with an outdated snapshot.
            m_live = std::move(members);
            if (!m_container.read(versesControllerProvider).applyingRemoteLiveState())
                scheduleLiveStateEmit();
        }));
    m_songLayout = chunkLayoutOf(c.read(songsPanelLayoutProvider).state());
    m_listeners.push_back(
        c.listen(songsPanelLayoutProvider, nullptr, [this](SongsPanelLayoutNotifier& layout) {
            auto next = chunkLayoutOf(layout.state());
            if (m_songLayout == next)
                return;
            m_songLayout = std::move(next);
            scheduleLiveStateEmit();
        }));

    if (!session)
        return;
    // The listener keeps this plain session pointer, so the session object has to last as long as
    // the subscription.
    const auto onTimer = [this, session] {
        const std::optional<QDateTime> next = session->startedAt(m_container);
        if (next == m_startedAt)
            return;
        // Remembered before the remote check, so a start taken over from elsewhere is not sent
        // later as if it were new here.
        m_startedAt = next;
        if (!session->applyingRemoteStart(m_container))
            emitSessionTimer();
    };
    // With the memory emptied, the direct call announces a session that is already running. When
    // none has started, both values are empty and nothing is sent.
    m_startedAt.reset();
    onTimer();
    m_listeners.push_back(session->watchStart(c, onTimer));
}

void FollowPublisher::scheduleLiveStateEmit()
{
    // The first change fixes the time of the send; those that follow within kCoalesce join it
    // without pushing it back.
    if (m_pending || m_disposed)
        return;
    m_pending = true;
    m_timer = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        m_pending = false;
        emitLiveState();
    });
    m_timer->start(kCoalesce);
}

void FollowPublisher::onStateRequested()
{
    if (m_stateAnswerTimer && m_stateAnswerTimer->isActive())
        return; // the answer already due covers this request too
    Clock& clock = m_container.read(clockProvider);
    const qint64 nowMs = clock.steadyMs();
    const qint64 intervalMs = kStateAnswerInterval.count();
    // The first request is answered at once, later ones at most once per interval. If the interval
    // were 1000 ms, the last answer at 5000 and a request at 5300, the timer would run 5000 + 1000
    // - 5300 = 700 ms.
    if (!m_stateAnsweredAtMs || nowMs - *m_stateAnsweredAtMs >= intervalMs) {
        answerStateRequest();
        return;
    }
    m_stateAnswerTimer = clock.createTimer(TimerMode::singleShot, [this] { answerStateRequest(); });
    m_stateAnswerTimer->start(std::chrono::milliseconds(*m_stateAnsweredAtMs + intervalMs - nowMs));
}

void FollowPublisher::answerStateRequest()
{
    // Noted for immediate and delayed answers alike, so the next interval counts from the latest
    // one.
    m_stateAnsweredAtMs = m_container.read(clockProvider).steadyMs();
    emitLiveState();
    emitSessionTimer();
}

void FollowPublisher::emitLiveState()
{
    ProviderContainer& c = m_container;
    // Read at the time of sending and not from m_live, so changes made during the coalescing delay
    // are included.
    const StageState& stage = c.read(stageControllerProvider).state();
    const RemoteLiveState live {.verse = stage.live.verse,
        .word = stage.live.word,
        .wordPage = stage.live.wordPage,
        .strongs = stage.live.strongs,
        .strongsPage = stage.live.strongsPage,
        .liveBg = stage.liveBg,
        .libraryImage = stage.live.libraryImage};
    const std::optional<LiveSong> song = songChunkAsLiveSong(stage.live.songChunk,
        c.read(selectedSongDetailProvider).state(), c.read(songsPanelLayoutProvider).state());
    emitEvent(QString::fromLatin1(FollowEvents::kLiveState),
        FollowEvents::liveStateToJson(live, song, stage.live.note));
}

void FollowPublisher::emitSessionTimer()
{
    const FollowedSession* session = followedSession();
    // Without a followed session the event still goes out with an empty start, which tells a
    // follower that none is running.
    emitEvent(QString::fromLatin1(FollowEvents::kSessionTimer),
        FollowEvents::sessionTimerToJson(session ? session->startedAt(m_container) : std::nullopt));
}

void FollowPublisher::emitEvent(const QString& event, const OrderedJson& data)
{
    // Until start() has the client, events are dropped, not queued; a follower gets the current
    // state by asking for it.
    if (!m_channel || !m_client)
        return;
    qDebug().noquote() << QStringLiteral("Follow → ") + event;
    try {
        // A failed send is logged and given up, so that it does not break the listener or timer
        // that caused it.
        m_client->emitOrdered(*m_channel, event, data);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("FollowPublisher emit failed: ")
                + QString::fromUtf8(error.what());
    }
}
