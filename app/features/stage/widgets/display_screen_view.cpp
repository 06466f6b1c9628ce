/*
 * Paints the picture of one screen role into a widget and repaints it when the role's input, the
 * display settings or a picture changes. The input is kept as a copy to compare against, while the
 * settings are read again at each paint.
 */
#include "features/stage/widgets/display_screen_view.h"

#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/stage/providers/screen_input_provider.h"

#include <QPainter>

DisplayScreenView::DisplayScreenView(ProviderContainer& container, ScreenRole role, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_role(role)
    , m_images(&container.read(networkImageLoaderProvider))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_subscriptions.push_back(
        container.listen(screenInputProvider(role), this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { update(); }));
    // No address check here, unlike in the capture surface: any finished picture costs a repaint.
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
    m_input = container.read(screenInputProvider(role)).state();
}

void DisplayScreenView::refresh()
{
    const DisplayScreenInput& input = m_container.read(screenInputProvider(m_role)).state();
    // A notification that brings an equal input is dropped here and costs no repaint.
    if (input == m_input)
        return;
    m_input = input;
    update();
}

void DisplayScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DisplayScreen::paint(painter, QRectF(rect()), m_input,
        m_container.read(displaySettingsNotifierProvider).state(),
        [this](const QString& address) { return m_images->image(address); });
}
