#pragma once

#include "features/casting/models/display_info.h"
#include "features/casting/services/casting_error_reporter.h"
#include "platform/channels/cast_frame.h"
#include "platform/channels/method_call.h"
#include "platform/channels/method_channel.h"

#include <QString>
#include <QVariantMap>
#include <functional>

// The application's end of `orlinde.casting` for the output windows: one operation per channel
// method, each failing in its own way (an error report, or only a debug-log line), and the
// handler of the two calls that come back from the executable. It keeps no state per call,
// so calls for several displays may be outstanding at once; no operation touches the manager
// after its call went out, so an operation may finish after the manager is gone.
class CastWindowManager {
public:
    static constexpr const char* channelName = "orlinde.casting";

    using VideoErrorCallback
        = std::function<void(const QString& displayId, const QString& message)>;
    using VideoPositionCallback = std::function<void(
        const QString& displayId, qint64 positionMs, qint64 durationMs, bool playing)>;

    // Answers the executable's calls on `channel` from now on.
    explicit CastWindowManager(
        MethodChannel channel, CastingErrorReporter report = &reportCastingError);
    ~CastWindowManager();
    CastWindowManager(const CastWindowManager&) = delete;
    CastWindowManager& operator=(const CastWindowManager&) = delete;

    // Stops answering the executable's calls (the destructor does it too). A disposed manager
    // lets go at once, so that it cannot take the channel from the manager rebuilt after it.
    void detach();

    // Installed by the casting controller; none until then.
    VideoErrorCallback onVideoError;
    VideoPositionCallback onVideoPosition;

    // True only when the executable answered true.
    QCoro::Task<bool> openOnDisplay(DisplayInfo display);
    QCoro::Task<> closeForDisplay(QString displayId);
    QCoro::Task<> closeAll();
    // Sends the frame as it is, typed: its bytes are shared, never copied, and the window shows
    // frames in the capture's order without turning them.
    QCoro::Task<> pushCastFrame(CastFrame frame);
    QCoro::Task<bool> videoGoLive(QString displayId, QString path, bool background, int dimPct);
    QCoro::Task<> videoStop(QString displayId);
    QCoro::Task<> videoBlackout(QString displayId, QString variant);
    // For "videoPlay", "videoPause", "videoSeek", "videoSetLoop" and "videoSetMuted".
    QCoro::Task<> bestEffort(QString method, QVariantMap arguments);

    // A call from the executable: "videoError" and "videoPosition" go to their callbacks, any
    // other method is answered and ignored. Arguments that are not a map, or a value of the
    // wrong type, fail the call.
    QCoro::Task<QVariant> handleNativeCall(MethodCall call);

private:
    MethodChannel m_channel;
    CastingErrorReporter m_report;
    bool m_detached = false;
};
