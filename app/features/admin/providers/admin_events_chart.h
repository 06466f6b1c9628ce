#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/async_holder.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QSet>
#include <memory>
#include <optional>

class ClockTimer;

struct AdminEventsChartState {
    QString range = QStringLiteral("1h");
    std::optional<QString> userId;
    QSet<QString> hiddenSeries;
    std::optional<AdminEventTimeseries> data;
    std::optional<DetectLatencyData> detectLatency;
    QSet<QString> hiddenDetectLatencyLines;
    bool loading = true;
    std::optional<QString> error;

    struct Changes {
        std::optional<QString> range;
        std::optional<QString> userId;
        std::optional<QSet<QString>> hiddenSeries;
        std::optional<AdminEventTimeseries> data;
        std::optional<DetectLatencyData> detectLatency;
        std::optional<QSet<QString>> hiddenDetectLatencyLines;
        std::optional<bool> loading;
        std::optional<QString> error;
        bool clearUserId = false;
        bool clearError = false;
    };
    AdminEventsChartState copyWith(Changes changes) const;
    bool operator==(const AdminEventsChartState&) const = default;
};

// The events page's charts: range, user, the time series and the detection latency, refreshed
// every 60 s. Fetches may overlap (poll, refresh, a change of range or user); each carries the
// range and user it was made for and a sequence number, and its replies are dropped when that
// range or user is no longer selected or when a later fetch has already been applied.
class AdminEventsChartNotifier : public Notifier<AdminEventsChartState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval {60000};

    explicit AdminEventsChartNotifier(Ref& ref);
    ~AdminEventsChartNotifier() override;

    QCoro::Task<void> setRange(QString range);
    QCoro::Task<void> setUserId(std::optional<QString> userId);
    void toggleSeriesVisible(const QString& name);
    void toggleDetectLatencyLine(const QString& key);
    // The refresh button's fetch: leaves `loading` alone.
    QCoro::Task<void> fetch();
    void dispose();

private:
    void restartPoll();

    std::unique_ptr<ClockTimer> m_poll;
    quint64 m_issued = 0;
    quint64 m_applied = 0;
    bool m_disposed = false;
};

extern const NotifierProvider<AdminEventsChartNotifier> adminEventsChartProvider;

using AdminEventStats = AsyncHolder<QList<AdminEventStat>>;
// The statistics of one range code, fetched once per creation and dropped with its last watcher.
extern const ObjectFamilyProvider<AdminEventStats, QString> adminEventsStatsProvider;

// Where a range code's statistics start; none for "all", 24 hours for an unknown code.
std::optional<QDateTime> adminEventsRangeToFrom(const QString& range, const QDateTime& now);
