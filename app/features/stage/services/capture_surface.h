#pragma once

#include "core/services/render_capture/capture_boundary.h"
#include "features/display_settings/models/display_settings.h"
#include "features/stage/render/display_screen.h"
#include "platform/state/provider_container.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

class NetworkImageLoader;
class RenderCaptureService;

// The output windows' and NDI's picture: the live content drawn at 1920 × 1080 off screen, over
// the user's display settings. It watches only the outputs' screen input (the live side of the
// stage and its background) and the display settings, rebuilds once per change on the next
// frame, and then asks the render capture service for exactly one capture. Preview
// staging, the deck, chapter loads and a live video change nothing here.
class CaptureSurface : public QObject, public CaptureBoundary {
    Q_OBJECT
public:
    static constexpr auto kSurfaceId = "ndi";
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    // Runs a callback on the next frame; the default is the next turn of the event loop.
    using FrameScheduler = std::function<void(std::function<void()>)>;

    explicit CaptureSurface(ProviderContainer& container, FrameScheduler scheduleFrame = {});
    ~CaptureSurface() override;

    QSize captureSize() const override { return {kWidth, kHeight}; }
    void paintCapture(QPainter& painter) override;
    // Every build may change the picture; between builds it stays the same.
    std::optional<quint64> captureVersion() const override { return quint64(m_buildCount); }
    QRect opaqueCaptureArea() const override;
    std::optional<Layers> captureLayers() const override;

    // What the last build handed to the display screen.
    const DisplayScreenInput& input() const { return m_input; }
    const DisplaySettings& settings() const { return m_settings; }
    const QString& boundaryKey() const { return m_boundaryKey; }
    int buildCount() const { return m_buildCount; }
    int captureRequests() const { return m_captureRequests; }

private:
    void inputsChanged();
    void build();

    ProviderContainer& m_container;
    FrameScheduler m_scheduleFrame;
    RenderCaptureService* m_service;
    NetworkImageLoader* m_images;
    QString m_boundaryKey;
    std::vector<ProviderSubscription> m_subscriptions;
    DisplayScreenInput m_input;
    DisplaySettings m_settings;
    QStringList m_imageAddresses;
    bool m_buildScheduled = false;
    int m_buildCount = 0;
    int m_captureRequests = 0;
};
