#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class RealtimeChannel;
struct RealtimeEvent;

struct AdminEventsState {
    QList<AdminEvent> events;
    bool loading = true;
    std::optional<QString> error;
    qint64 eventsPerSecond = 0;
    bool paused = false;

    struct Changes {
        std::optional<QList<AdminEvent>> events;
        std::optional<bool> loading;
        std::optional<QString> error;
        std::optional<qint64> eventsPerSecond;
        std::optional<bool> paused;
        bool clearError = false;
    };
    AdminEventsState copyWith(Changes changes) const;
    bool operator==(const AdminEventsState&) const = default;
};

// The live feed of the service's event log: up to 200 logged events, then what arrives on
// "private-admin.events", merged at most four times a second, newest first. At 50 events a
// second or more it pauses itself until resumeLive().
//
// The channel is subscribed for the administrator signed in when the feed starts, and again
// for each administrator who signs in later: sign-out closes the realtime client the first
// subscription was made on.
class AdminEventsNotifier : public Notifier<AdminEventsState> {
    Q_OBJECT
public:
    static constexpr auto kChannel = "private-admin.events";
    static constexpr int kMaxEvents = 200;
    static constexpr qint64 kPauseRate = 50;
    static constexpr std::chrono::milliseconds kFlushInterval {250};
    static constexpr std::chrono::milliseconds kRateInterval {1000};

    explicit AdminEventsNotifier(Ref& ref);
    ~AdminEventsNotifier() override;

    void resumeLive();
    void dispose();

private:
    QCoro::Task<void> init();
    QCoro::Task<void> loadSeed();
    QCoro::Task<void> subscribe();
    void onAuthChanged();
    void onRealtime(const RealtimeEvent& event);
    void flush();
    void rateTick();

    std::vector<AdminEvent> m_pending;
    qint64 m_arrivals = 0;
    QPointer<RealtimeChannel> m_channel;
    QMetaObject::Connection m_subscription;
    // The user the channel was (or is being) subscribed for; empty when none.
    QString m_subscribedFor;
    std::unique_ptr<ClockTimer> m_flushTimer;
    std::unique_ptr<ClockTimer> m_rateTimer;
    bool m_disposed = false;
};

extern const NotifierProvider<AdminEventsNotifier> adminEventsProvider;
