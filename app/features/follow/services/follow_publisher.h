#pragma once

#include "features/stage/models/stage_state.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class OrderedJson;
class ReverbClient;
struct RealtimeEvent;

// The presenter side of follow mode: publishes the live state, transcript lines, detections and
// session timer on the user's session channel, answers a follower's request for the state and
// stops this device's transcription when another device takes the session over.
//
// Created -> started (listening and watching) -> disposed. Everything is local to this device
// and only logged when it fails; the presenter page works on regardless.
class FollowPublisher {
public:
    // Later changes ride along with a pending live-state event; they never postpone it.
    static constexpr std::chrono::milliseconds kCoalesce {100};
    // Requests for the state are answered at most once in this long, whoever asks: each answer
    // goes to every follower, and a device may ask as fast as it can send. A request within it
    // is answered when it has passed, once for all that came meanwhile.
    static constexpr std::chrono::milliseconds kStateAnswerInterval {1000};

    explicit FollowPublisher(ProviderContainer& container);
    ~FollowPublisher();
    FollowPublisher(const FollowPublisher&) = delete;
    FollowPublisher& operator=(const FollowPublisher&) = delete;

    // Runs once (a second call, or one after dispose, does nothing); never throws.
    QCoro::Task<void> start();
    void dispose();

    bool isStarted() const { return m_started; }
    bool isDisposed() const { return m_disposed; }
    bool isLiveStatePending() const { return m_pending; }

private:
    // The verses state's members the live-state event carries.
    struct LiveMembers {
        std::optional<VerseRef> verse;
        std::optional<WordEntry> word;
        int wordPage = 0;
        std::optional<StagedStrongs> strongs;
        int strongsPage = 0;
        LiveBg liveBg = LiveBg::live;
        std::optional<QString> libraryImage;
        bool operator==(const LiveMembers&) const = default;
    };
    static LiveMembers liveMembersOf(const StageState& state);

    void onEvent(const RealtimeEvent& event);
    void wireListeners();
    void scheduleLiveStateEmit();
    void onStateRequested();
    void answerStateRequest();
    void emitLiveState();
    void emitSessionTimer();
    void emitEvent(const QString& event, const OrderedJson& data);

    ProviderContainer& m_container;
    std::vector<ProviderSubscription> m_listeners;
    // Owns the channel connection: destroying it ends the subscription.
    std::unique_ptr<QObject> m_channelContext;
    std::optional<QString> m_channel;
    std::shared_ptr<ReverbClient> m_client;
    bool m_disposed = false;
    bool m_started = false;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_pending = false;
    // The last answer to a request for the state (steady clock), and the one waiting to go.
    std::optional<qint64> m_stateAnsweredAtMs;
    std::unique_ptr<ClockTimer> m_stateAnswerTimer;
    // Lowered when the publisher goes away, for the start that may still be waiting.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    LiveMembers m_live;
    std::optional<std::pair<int, QString>> m_songLayout;
    std::optional<QDateTime> m_startedAt;
};
