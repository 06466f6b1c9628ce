#pragma once

#include "core/services/render_capture/capture_boundary.h"
#include "core/services/render_capture/render_capture_scheduler.h"
#include "features/ndi/services/ndi_feeder_port.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/provider_container.h"
#include "support/qt_printers.h"

#include <QColor>
#include <QObject>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>

class CaptureSurface;
class FakeClock;
class NdiNotifier;
class NdiVideoFeeder;
class RenderCaptureService;
class RenderCaptureSubscription;

namespace ndi_test {

struct Report {
    QString code;
    QString error;
    QString context;
    bool operator==(const Report&) const = default;
};

inline void PrintTo(const Report& report, std::ostream* out)
{
    *out << report.code.toStdString() << " / " << report.context.toStdString() << " / "
         << report.error.toStdString();
}

// The video feeder as the controller sees it, scripted: every call is written down, a start
// takes `startDelayMs` on the test's clock and then answers `startResult`, and fail() plays a
// worker that dies while it runs.
class FakeFeeder final : public NdiFeederPort {
public:
    explicit FakeFeeder(FakeClock& clock)
        : m_clock(clock)
    { }

    bool running() const override { return m_running; }
    QCoro::Task<bool> start(QString path, bool background, int dimPct,
        std::shared_ptr<void> instance, std::optional<QByteArray> text) override;
    void load(const QString& path, bool background, int dimPct) override;
    void updateText(const QByteArray& rgba) override;
    void setPaused(bool paused) override;
    void setLoop(bool loop) override;
    void seek(int positionMs, bool exact) override;
    void setMuted(bool muted) override;
    QCoro::Task<void> stop() override;
    void setCallbacks(ErrorCallback onError, PositionCallback onPosition) override;

    void fail(const QString& message);
    void reportPosition(int positionMs, int durationMs, bool playing);

    int startDelayMs = 0;
    bool startResult = true;
    QStringList calls;
    // The sender's instance while a worker holds it.
    std::shared_ptr<void> instance;

private:
    FakeClock& m_clock;
    bool m_running = false;
    ErrorCallback m_onError;
    PositionCallback m_onPosition;
};

// A small solid picture in place of the live display.
class SolidBoundary final : public CaptureBoundary {
public:
    QSize captureSize() const override { return size; }
    void paintCapture(QPainter& painter) override;
    QSize size {64, 36};
    QColor color {Qt::darkBlue};
};

// The capture service's time: the test's clock, captures on the next turn of the event loop,
// timers that never fire (each frame is asked for by the test).
class ManualCaptureScheduler final : public RenderCaptureScheduler {
public:
    explicit ManualCaptureScheduler(FakeClock& clock)
        : m_clock(clock)
    { }
    qint64 nowUs() const override;
    std::unique_ptr<Timer> start(int, bool, std::function<void()>) override;
    void afterNextFrame(std::function<void()> callback) override;

private:
    FakeClock& m_clock;
    QObject m_context;
};

// A container with the NDI controller wired to the fake runtime, a scripted feeder (or the real
// video feeder on the same runtime), a report recorder and a capture service over a solid
// picture, on a fake clock.
class NdiHarness {
public:
    explicit NdiHarness(bool realVideoFeeder = false);
    ~NdiHarness();

    NdiNotifier& notifier();
    // Starts and stops, running the event loop until done; rethrows a failure.
    void start();
    void stop();
    // Moves the clock past the capture throttle, asks for a capture and waits until the
    // controller has handled it (the fake runtime then counts one frame more, unless the
    // feeder runs or the send failed).
    void capture();
    // Moves the clock and lets queued work run.
    void advance(qint64 ms);
    void settle();
    // From now on the capture draws the program's real output picture (the live content over
    // the display settings) in place of the solid one.
    void drawOutputPicture();

    // The video intent: a background video through the display settings, a live video through
    // the verses controller.
    void setBackgroundVideo(const QString& path, int dimPct);
    void clearBackgroundVideo();
    void sendLiveVideo(const QString& path);

    ProviderContainer container;
    FakeClock& clock;
    FakeNdiControl runtime;
    NdiRuntimeLoader loader {QStringList {FakeNdiControl::libraryPath()}};
    FakeFeeder* feeder = nullptr;
    NdiVideoFeeder* videoFeeder = nullptr;
    SolidBoundary boundary;
    QList<Report> reports;
    // Frames the controller's subscription has seen.
    int framesSeen = 0;

private:
    RenderCaptureService* m_service = nullptr;
    QString m_boundaryKey;
    std::unique_ptr<RenderCaptureSubscription> m_counter;
    std::unique_ptr<CaptureSurface> m_outputPicture;
};

} // namespace ndi_test
