#pragma once

#include "core/async/shared_future.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/media/models/video_intent.h"
#include "features/ndi/providers/ndi_state.h"
#include "features/ndi/services/ndi_feeder_port.h"
#include "platform/state/notifier.h"
#include "platform/time/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <optional>

struct CapturedFrame;

// Switches the NDI source on and off and feeds it. While on, every captured frame of the live
// picture goes to the sender; while a video plays too, the video feeder produces the stream
// and the captured frames only reach it as the text over a background video. Starts, loads and
// stops of the feeder run one after another on a chain, so they never overlap, and a stop
// lets the sender go only after the feeder has stopped sending through it.
class NdiNotifier : public Notifier<NdiState> {
public:
    static constexpr qint64 kCaptureLogIntervalMs = 1000;
    static constexpr qint64 kBaselineIntervalMs = 60000;
    static constexpr int kSlowToByteDataMs = 50;
    static constexpr qint64 kSlowSendMs = 20;

    explicit NdiNotifier(Ref& ref);

    // Turns NDI on (nothing when on); a failure is reported, leaves NDI off and is kept in
    // lastError.
    QCoro::Task<void> startBroadcast();
    // Turns NDI off (nothing when off): the feeder stops first, then the sender.
    QCoro::Task<void> stopBroadcast();
    // Always true: reading it makes the sender.
    bool isSupported();

    void feederSetPaused(bool paused);
    void feederSetLoop(bool loop);
    void feederSeek(int positionMs, bool exact);
    // The stream carries no sound, so nothing depends on this; it is passed on all the same.
    void feederSetMuted(bool muted);

    // Receives the feeder's position reports (the casting controller installs it).
    void setOnFeederPosition(NdiFeederPort::PositionCallback callback);

    // What the capture subscription calls with each frame while NDI is on.
    void onCapturedFrame(const CapturedFrame& frame);

    // Completes when every feeder synchronisation queued so far has run.
    QCoro::Task<void> feederSynced() const;

    // Cancels the capture and stops the feeder without waiting; the sender is disposed with its
    // own holder. The holder's dispose hook calls it.
    void dispose();

private:
    void queueFeederSync();
    QCoro::Task<void> runFeederSync();
    static QCoro::Task<bool> chainLink(SharedFuture<bool> previous, QPointer<NdiNotifier> self);
    void feederFailed(const QString& message);
    void report(const QString& code, std::exception_ptr error, const QString& context);

    Clock& m_clock;
    NdiFeederPort& m_feeder;
    RenderCaptureSubscription m_capture;
    std::optional<qint64> m_lastCaptureLogMs;
    std::optional<qint64> m_lastBaselineMs;
    QByteArray m_lastFrame;
    SharedFuture<bool> m_chain = SharedFuture<bool>::ready(true);
    std::optional<VideoIntent> m_feederIntent;
    NdiFeederPort::PositionCallback m_onFeederPosition;
    bool m_disposed = false;
};

extern const NotifierProvider<NdiNotifier> ndiNotifierProvider;
