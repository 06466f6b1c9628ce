#pragma once

#include "features/ndi/services/ndi_feeder_port.h"
#include "features/ndi/services/ndi_feeder_worker.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class Clock;
class ClockTimer;
class FeederMailbox;

// The UI side's handle on the NDI video feeder: it starts a worker thread
// ("ndi-video-feeder") that plays a video file off screen and sends its frames through the NDI
// sender's instance, forwards commands to it and receives its replies. Commands are dropped
// while no worker runs or before the worker has announced itself. A worker cannot be killed:
// a stop that gets no answer in time forgets the worker, which then ends and releases on its own.
class NdiVideoFeeder final : public QObject, public NdiFeederPort {
public:
    static constexpr qint64 kStartTimeoutMs = 10000;
    static constexpr qint64 kStopTimeoutMs = 3000;

    explicit NdiVideoFeeder(Clock& clock, NdiFeederEnvironment environment = {});
    ~NdiVideoFeeder() override;

    bool running() const override { return m_running; }
    QCoro::Task<bool> start(QString path, bool background, int dimPct,
        std::shared_ptr<void> instance, std::optional<QByteArray> text) override;
    void load(const QString& path, bool background, int dimPct) override;
    void updateText(const QByteArray& bgra) override;
    void setPaused(bool paused) override;
    void setLoop(bool loop) override;
    void seek(int positionMs, bool exact) override;
    void setMuted(bool muted) override;
    QCoro::Task<void> stop() override;
    void setCallbacks(ErrorCallback onError, PositionCallback onPosition) override;

    // Whether the worker has announced its command mailbox (commands go through from then on).
    bool hasCommandPort() const { return m_commandPort != nullptr; }

    struct Pending;

private:
    void send(const QVariantMap& message);
    void onReply(const QVariant& message);
    void fail(const QString& message);
    void forgetWorker();
    void closeReplyPort();

    Clock& m_clock;
    NdiFeederEnvironment m_environment;
    bool m_running = false;
    QPointer<NdiFeederThread> m_worker;
    std::shared_ptr<FeederMailbox> m_commandPort;
    std::shared_ptr<FeederMailbox> m_replyPort;
    // The "start" map, sent once the worker's command mailbox arrives.
    QVariantMap m_startMessage;
    std::shared_ptr<Pending> m_pendingStart;
    std::shared_ptr<Pending> m_pendingStop;
    ErrorCallback m_onError;
    PositionCallback m_onPosition;
};
