#pragma once

#include "platform/state/provider.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class Ref;
class ReverbClient;
struct RealtimeEvent;

// Sends the signed-in user's theme, font scale, presenter and studio layouts and display
// settings on the session channel the moment they change locally, and answers a follower's
// request for them. Every signed-in device runs one (the main shell keeps it alive), which also
// brings up the realtime client and the session channel. It only sends: saving stays with the
// preferences writer. Every change of the sign-in state, and a new realtime client, build it
// anew; sign-out disposes it.
class UserPrefsPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCoalesce {100};

    explicit UserPrefsPublisher(Ref& ref);
    ~UserPrefsPublisher() override;

    // Empty when nobody was signed in as it was built.
    const QString& userId() const { return m_userId; }
    bool isEmitPending() const { return m_pending; }
    // The start has subscribed the channel and wired the preference listeners.
    bool isListening() const { return m_listening; }

private:
    QCoro::Task<void> build();
    void teardown();
    void onEvent(const RealtimeEvent& event);
    void wireListeners();
    void scheduleEmit();
    void emitPrefs();

    ProviderContainer& m_container;
    QString m_userId;
    std::optional<QString> m_channel;
    std::shared_ptr<ReverbClient> m_client;
    std::unique_ptr<QObject> m_channelContext;
    std::vector<ProviderSubscription> m_listeners;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_pending = false;
    bool m_listening = false;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

extern const ObjectProvider<UserPrefsPublisher> userPrefsPublisherProvider;
