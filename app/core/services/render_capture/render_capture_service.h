#pragma once

#include "core/services/render_capture/captured_frame.h"
#include "core/services/render_capture/render_capture_scheduler.h"
#include "platform/state/provider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CaptureBoundary;
class RenderCaptureService;

// The handle of one subscription. cancel() is idempotent; destroying the handle cancels too, so
// a subscriber that goes away never leaves a callback behind.
class RenderCaptureSubscription {
public:
    RenderCaptureSubscription() = default;
    RenderCaptureSubscription(RenderCaptureSubscription&& other) noexcept;
    RenderCaptureSubscription& operator=(RenderCaptureSubscription&& other) noexcept;
    ~RenderCaptureSubscription();

    void cancel();
    bool isCancelled() const { return m_cancelled; }
    int id() const { return m_id; }
    const QString& surfaceKey() const { return m_key; }

private:
    friend class RenderCaptureService;
    RenderCaptureSubscription(RenderCaptureService* service, QString key, int id)
        : m_service(service)
        , m_key(std::move(key))
        , m_id(id)
        , m_cancelled(false)
    { }

    QPointer<RenderCaptureService> m_service;
    QString m_key;
    int m_id = 0;
    bool m_cancelled = true;
};

// Turns the off-screen render of the live output into frames of raw pixels for whoever sends
// them on (output windows, NDI). It captures only while somebody subscribes, never twice at
// once per surface, at most once every 67 ms per surface, and at least every 2 s while
// subscribed. A capture paints the component mounted under the surface's boundary key straight
// into the frame's buffer.
class RenderCaptureService : public QObject {
    Q_OBJECT
public:
    using FrameCallback = std::function<void(const CapturedFrame&)>;

    static constexpr qint64 kThrottleUs = 67000;
    static constexpr int kSafetyIntervalMs = 2000;
    static constexpr int kMetricsIntervalMs = 10000;

    explicit RenderCaptureService(std::unique_ptr<RenderCaptureScheduler> scheduler = {});
    ~RenderCaptureService() override;

    // The boundary key of the surface ("capture-" + key), made on first use.
    QString acquireSurface(const QString& key);
    RenderCaptureSubscription subscribe(const QString& key, FrameCallback callback);
    void markDirty(const QString& key);

    // The component that a capture of this boundary key paints; one at a time per key. Unmount
    // only removes the given boundary, so a late unmount cannot take a newer one's place.
    void mountBoundary(const QString& boundaryKey, CaptureBoundary* boundary);
    void unmountBoundary(const QString& boundaryKey, CaptureBoundary* boundary);

    // For tests and diagnostics.
    int subscriberCount() const;
    bool safetyTimerRunning() const;
    bool throttleTimerRunning(const QString& key) const;

private:
    friend class RenderCaptureSubscription;
    struct Surface;

    Surface* find(const QString& key) const;
    Surface& ensure(const QString& key);
    void unsubscribe(const QString& key, int id);
    void ensureSafetyTimer();
    void safetyTick();
    void dumpMetrics();
    void schedulePass();
    void runPass();
    void captureSurface(Surface& surface);
    void deliver(Surface& surface, const CapturedFrame& frame);

    std::unique_ptr<RenderCaptureScheduler> m_scheduler;
    std::vector<std::unique_ptr<Surface>> m_surfaces; // in creation order, never removed
    std::vector<std::pair<QString, CaptureBoundary*>> m_boundaries;
    int m_nextSubscriberId = 1;
    bool m_passScheduled = false;
    std::unique_ptr<RenderCaptureScheduler::Timer> m_safetyTimer;
    std::unique_ptr<RenderCaptureScheduler::Timer> m_metricsTimer;
};

// The one service, for the life of the process.
extern const ObjectProvider<RenderCaptureService> renderCaptureServiceProvider;
