/*
 * Funnels provider changes and finished pictures into inputsChanged(), which lets at most one
 * build wait at a time. build() copies the settings and the outputs' input into members, asks for
 * their pictures and marks the surface dirty. The paint, opaque area and layer queries work from
 * those copies, not from the providers, so they agree with one another until the next build.
 */
#include "features/stage/services/capture_surface.h"

#include "core/services/network_image_loader.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/stage/providers/screen_input_provider.h"

#include <QPainter>
#include <QTimer>

CaptureSurface::CaptureSurface(ProviderContainer& container, FrameScheduler scheduleFrame)
    : m_container(container)
    , m_scheduleFrame(std::move(scheduleFrame))
    , m_service(&container.read(renderCaptureServiceProvider))
    , m_images(&container.read(networkImageLoaderProvider))
{
    // The zero timer has this object as its context, so a callback still waiting when the surface
    // is destroyed is dropped.
    if (!m_scheduleFrame)
        m_scheduleFrame
            = [this](std::function<void()> run) { QTimer::singleShot(0, this, std::move(run)); };
    m_boundaryKey = m_service->acquireSurface(QString::fromLatin1(kSurfaceId));
    m_service->mountBoundary(m_boundaryKey, this);

    m_subscriptions.push_back(
        container.listen(outputScreenInputProvider, this, [this] { inputsChanged(); }));
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { inputsChanged(); }));
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this](const QString& address) {
        // The loader reports every picture it finishes; only addresses named by the last build can
        // change this one.
        if (m_imageAddresses.contains(address))
            inputsChanged();
    });
    // Nothing has changed yet, but without this first request the members would stay at their
    // defaults until a provider reports something.
    inputsChanged();
}

CaptureSurface::~CaptureSurface()
{
    m_service->unmountBoundary(m_boundaryKey, this);
}

void CaptureSurface::inputsChanged()
{
    if (m_buildScheduled)
        return;
    m_buildScheduled = true;
    m_scheduleFrame([this] {
        // Cleared before build(), so that a change reported while building schedules another frame
        // instead of being swallowed.
        m_buildScheduled = false;
        build();
    });
}

void CaptureSurface::build()
{
    // captureVersion() returns this count, so it has to grow before the surface is marked dirty.
    ++m_buildCount;
    m_settings = m_container.read(displaySettingsNotifierProvider).state();
    m_input = m_container.read(outputScreenInputProvider).state();

    // Pictures start loading now; when one arrives the surface is built again.
    m_imageAddresses = DisplayScreen::imageAddresses(m_input, m_settings);
    for (const QString& address : std::as_const(m_imageAddresses))
        m_images->image(address);

    ++m_captureRequests;
    m_service->markDirty(QString::fromLatin1(kSurfaceId));
}

void CaptureSurface::paintCapture(QPainter& painter)
{
    DisplayScreen::paint(painter, QRectF(0, 0, kWidth, kHeight), m_input, m_settings,
        [this](const QString& address) { return m_images->image(address); });
}

QRect CaptureSurface::opaqueCaptureArea() const
{
    return DisplayScreen::opaqueArea(QRectF(0, 0, kWidth, kHeight), m_input, m_settings);
}

std::optional<CaptureBoundary::Layers> CaptureSurface::captureLayers() const
{
    const QRectF box(0, 0, kWidth, kHeight);
    return Layers {DisplayScreen::backdropKey(box, m_input, m_settings,
                       [this](const QString& address) { return m_images->image(address); }),
        DisplayScreen::contentArea(box, m_input, m_settings)};
}
