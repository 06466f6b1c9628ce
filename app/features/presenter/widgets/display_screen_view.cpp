/*
 * Paints a display screen from the last input, the current display settings and the loader's
 * images, scheduling a repaint when one of them changes.
 */
#include "features/presenter/widgets/display_screen_view.h"

#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"

#include <QPainter>

DisplayScreenView::DisplayScreenView(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_images(&container.read(networkImageLoaderProvider))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_settingsSubscription
        = container.listen(displaySettingsNotifierProvider, this, [this] { update(); });
    // Any finished image triggers this, whether or not the input uses it; the next paint asks the
    // loader again.
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
}

void DisplayScreenView::setInput(const DisplayScreenInput& input)
{
    if (input == m_input)
        return;
    m_input = input;
    update();
}

void DisplayScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Settings are read at paint time, so their subscription only has to schedule a repaint.
    DisplayScreen::paint(painter, QRectF(rect()), m_input,
        m_container.read(displaySettingsNotifierProvider).state(),
        [this](const QString& address) { return m_images->image(address); });
}
