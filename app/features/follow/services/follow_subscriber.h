#pragma once

#include "platform/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

class ProviderContainer;
struct RealtimeEvent;

// The follower side of follow mode: joins the user's session channel, asks the user's other
// devices for their live state and preferences, and applies every follow event it receives to
// this device's own holders. Applying raises each holder's remote flag, so nothing is saved and
// nothing is sent back.
class FollowSubscriber {
public:
    explicit FollowSubscriber(ProviderContainer& container);
    ~FollowSubscriber();
    FollowSubscriber(const FollowSubscriber&) = delete;
    FollowSubscriber& operator=(const FollowSubscriber&) = delete;

    // Never throws: failures are reported as "ws-005" to "ws-007".
    QCoro::Task<void> start();
    void dispose();

    bool isDisposed() const { return m_disposed; }
    const QString& channelName() const { return m_channel; }
    // Whether the late-joiner requests went out.
    bool hasRequested() const { return m_requested; }

private:
    void onEvent(const RealtimeEvent& event);
    void applyLiveState(const QJsonObject& data);
    void applyUserPrefs(const QJsonObject& data);
    void report(const QString& code, std::exception_ptr error, const QString& context);

    ProviderContainer& m_container;
    std::unique_ptr<QObject> m_channelContext;
    QString m_channel;
    bool m_disposed = false;
    bool m_requested = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The device's follow subscriber: none while signed out. Every change of the sign-in state
// (sign-out, another user, the user's record replaced) disposes it and, while someone is
// signed in, starts a new one. Leaving the follow display page does not stop it.
extern const ValueProvider<std::shared_ptr<FollowSubscriber>> followSubscriberProvider;
