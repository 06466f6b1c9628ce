/*
 * Turns each captured frame into one cast frame per target display and launches the pushes without
 * awaiting them. The target list, the set of paused ids and the single capture subscription are
 * the shared state: the first start() subscribes, and removing the last target or calling
 * stopAll() cancels. Captures arrive through the callback given to subscribe(), which holds a
 * plain pointer to the pump, so the subscription must end before the pump does; the destructor
 * sees to that.
 */
#include "cast_frame_pump.h"

#include "core/async/async.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/stage/services/capture_surface.h"

#include <QDebug>
#include <algorithm>
#include <exception>

namespace {

// Both parameters are taken by value, so they live in the coroutine's own frame after onFrame()
// has returned.
QCoro::Task<> pushLogged(QCoro::Task<> push, QString displayId)
{
    try {
        co_await std::move(push);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("CastFramePump push(%1) failed: %2")
                                  .arg(displayId, QString::fromUtf8(error.what()));
    }
}

} // namespace

CastFramePump::CastFramePump(CastFrameSource& source, CastWindowManager& windows)
    : m_source(source)
    , m_windows(windows)
{ }

CastFramePump::~CastFramePump()
{
    stopAll();
}

void CastFramePump::start(const QString& displayId)
{
    // The target is listed before subscribing, because subscribing asks for a capture at once and
    // that frame should find its target.
    if (!m_targets.contains(displayId))
        m_targets.append(displayId);
    if (!m_subscription) {
        m_subscription = m_source.subscribe(QString::fromLatin1(CaptureSurface::kSurfaceId),
            [this](const CapturedFrame& frame) { onFrame(frame); });
    }
}

void CastFramePump::stop(const QString& displayId)
{
    m_targets.removeAll(displayId);
    m_paused.remove(displayId);
    if (m_targets.isEmpty() && m_subscription) {
        m_subscription->cancel();
        m_subscription.reset();
    }
}

void CastFramePump::stopAll()
{
    m_targets.clear();
    m_paused.clear();
    if (m_subscription) {
        m_subscription->cancel();
        m_subscription.reset();
    }
}

void CastFramePump::pauseBitmap(const QString& displayId)
{
    m_paused.insert(displayId);
}

void CastFramePump::resumeBitmap(const QString& displayId)
{
    m_paused.remove(displayId);
}

void CastFramePump::onFrame(const CapturedFrame& frame)
{
    // A copy of the list: a push that fails at once must not disturb this loop.
    const QStringList targets = m_targets;
    std::optional<CastFrame::Change> change;
    // Only the top and the height of the changed area go on, with a negative height raised to 0:
    // top 40 and height -3 become 40 and 0. Without an area, change stays empty.
    if (frame.changedArea) {
        change = CastFrame::Change {frame.number, frame.previousNumber, frame.changedArea->top(),
            std::max(frame.changedArea->height(), 0)};
    }
    for (const QString& displayId : targets) {
        if (m_paused.contains(displayId))
            continue;
        std::optional<CastFrame> pushed = CastFrame::make(
            displayId, frame.bgra, frame.width, frame.height, CastFrameOrder::bgra, change);
        // Whole for one target is whole for all: a capture that is not is not pushed at all.
        if (!pushed) {
            qDebug().noquote() << QStringLiteral("CastFramePump: a capture of %1 x %2 with %3 "
                                                 "bytes is no frame; not pushed")
                                      .arg(frame.width)
                                      .arg(frame.height)
                                      .arg(frame.bgra.size());
            return;
        }
        launch(pushLogged(m_windows.pushCastFrame(std::move(*pushed)), displayId),
            QStringLiteral("CastFramePump"));
    }
}
