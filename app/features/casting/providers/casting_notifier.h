#pragma once

#include "features/casting/models/casting_state.h"
#include "features/casting/services/casting_error_reporter.h"
#include "features/media/models/video_intent.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QSet>
#include <QVariantMap>
#include <memory>
#include <optional>

class CastFramePump;
class CastWindowManager;
class CastingService;
class Clock;
class ClockTimer;
struct DisplayInfo;

// The switchboard behind the casting menu and the transport of the video on the outputs: which
// extended displays carry an output window (and get frames), NDI on or off, the browser follow
// page, and the video that the output windows play, kept in line with the one video intent.
// Position reports of the outputs reach castVideoPositionProvider from one display only (the
// smallest active id in text order), the NDI feeder's only while no display is active.
//
// Operations interleave at their awaits; every step after an await first checks that the
// controller still lives, and the delayed go-lives re-check that their display is still active
// and the intent unchanged.
class CastingNotifier : public Notifier<CastingState> {
    Q_OBJECT
public:
    static constexpr int kGoLiveDelayMs = 500;
    static constexpr int kRefreshIntervalMs = 5000;

    explicit CastingNotifier(Ref& ref);
    ~CastingNotifier() override;

    QCoro::Task<void> toggleDisplay(DisplayInfo display);
    QCoro::Task<void> toggleNdi();
    QCoro::Task<void> toggleBrowserTab();
    QCoro::Task<void> stopAll();

    // The casting menu opened or closed: the display list is refreshed now and every 5 s while
    // it stays open.
    void onDropdownOpen();
    void onDropdownClose();

    // Transport: first to the NDI feeder (mute excepted), then to every active display in turn.
    QCoro::Task<void> videoPlay();
    QCoro::Task<void> videoPause();
    QCoro::Task<void> videoSeek(qint64 positionMs, bool exact = true);
    QCoro::Task<void> videoSetLoop(bool loop);
    QCoro::Task<void> videoSetMuted(bool muted);
    QCoro::Task<void> videoStop();
    // "black", "white" or "live".
    QCoro::Task<void> videoBlackout(QString variant);

    void clearVideoError();
    void clearBrowserPageError();
    void dispose();

    // The video the controller last put, or is about to put, on the output windows.
    const std::optional<VideoIntent>& lastVideoIntent() const { return m_lastIntent; }
    bool isRefreshing() const { return m_refreshTimer != nullptr; }

private:
    QCoro::Task<void> refreshDisplays();
    void syncVideo();
    std::optional<VideoIntent> desiredVideo();
    QCoro::Task<void> goLiveOnAll(VideoIntent intent);
    QCoro::Task<void> goLiveOnDisplay(QString displayId, VideoIntent intent);
    bool isClockDisplay(const QString& displayId) const;
    void handleVideoError(const QString& message);
    QCoro::Task<void> toAllDisplays(QString method, QVariantMap arguments);
    void setActive(const QStringList& ids);
    void report(const QString& code, std::exception_ptr error, const QString& context);

    CastingService& m_service;
    CastWindowManager& m_windows;
    CastFramePump& m_pump;
    Clock& m_clock;
    CastingErrorReporter m_report;
    std::unique_ptr<ClockTimer> m_refreshTimer;
    std::optional<VideoIntent> m_lastIntent;
    // Displays between the start of their switch-off and its end: still listed, no longer live.
    QSet<QString> m_switchingOff;
    // The browser follow page is being signed in and opened from the menu: a second tap waits.
    bool m_openingBrowserPage = false;
    bool m_disposed = false;
};

// Where the casting controller's own reports ("presenter-003", "presenter-004") go; tests put a
// recorder in its place.
extern const ValueProvider<CastingErrorReporter> castingErrorReporterProvider;

// The one casting controller, for the application's lifetime.
extern const NotifierProvider<CastingNotifier> castingProvider;
