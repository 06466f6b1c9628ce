#pragma once

#include "features/casting/services/cast_frame_source.h"

#include <QSet>
#include <QStringList>
#include <memory>

class CastWindowManager;

// Carries the captured live output to the output windows: subscribed to the capture service
// exactly while at least one display is a target, it pushes every frame to each target whose
// frames are not paused, without waiting and without queueing (a display that cannot take a
// frame misses it). One capture feeds every window; the pump never copies a frame.
class CastFramePump {
public:
    CastFramePump(CastFrameSource& source, CastWindowManager& windows);
    ~CastFramePump();
    CastFramePump(const CastFramePump&) = delete;
    CastFramePump& operator=(const CastFramePump&) = delete;

    void start(const QString& displayId);
    // Also forgets a pause, so a display started again later gets frames at once.
    void stop(const QString& displayId);
    void stopAll();
    // The display keeps its place among the targets; the id need not be a target.
    void pauseBitmap(const QString& displayId);
    void resumeBitmap(const QString& displayId);

    const QStringList& targets() const { return m_targets; }
    bool isPaused(const QString& displayId) const { return m_paused.contains(displayId); }
    bool isSubscribed() const { return m_subscription != nullptr; }

private:
    void onFrame(const CastFrame& frame);

    CastFrameSource& m_source;
    CastWindowManager& m_windows;
    QStringList m_targets;
    QSet<QString> m_paused;
    std::unique_ptr<CastFrameSubscription> m_subscription;
};
