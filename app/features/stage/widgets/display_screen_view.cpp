#include "features/stage/widgets/display_screen_view.h"

#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/verses/providers/verses_controller.h"

#include <QPainter>

DisplayScreenView::DisplayScreenView(ProviderContainer& container, ScreenRole role, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_role(role)
    , m_images(&container.read(networkImageLoaderProvider))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_subscriptions.push_back(container.listen(versesControllerProvider, this,
        [this](const VersesState& previous, const VersesState& next) {
            if (DisplayScreenInputs::versesFieldsDiffer(m_role, previous, next))
                refresh();
        }));
    if (role == ScreenRole::previewMonitor) {
        m_subscriptions.push_back(
            container.listen(previewNoteTextProvider, this, [this] { refresh(); }));
        m_subscriptions.push_back(
            container.listen(previewSongChunkProvider, this, [this] { refresh(); }));
        m_subscriptions.push_back(
            container.listen(selectedSongDetailProvider, this, [this] { refresh(); }));
        m_subscriptions.push_back(
            container.listen(songsPanelLayoutProvider, this, [this] { refresh(); }));
    } else {
        m_subscriptions.push_back(container.listen(liveSongProvider, this, [this] { refresh(); }));
        m_subscriptions.push_back(
            container.listen(liveNoteTextProvider, this, [this] { refresh(); }));
    }
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { update(); }));
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
    m_input = DisplayScreenInputs::read(m_role, m_container);
}

void DisplayScreenView::refresh()
{
    DisplayScreenInput input = DisplayScreenInputs::read(m_role, m_container);
    if (input == m_input)
        return;
    m_input = std::move(input);
    update();
}

void DisplayScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DisplayScreen::paint(painter, QRectF(rect()), m_input,
        m_container.read(displaySettingsNotifierProvider).state(),
        [this](const QString& address) { return m_images->image(address); });
}
