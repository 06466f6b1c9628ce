/*
 * Registers two media scenes with the UI tour: a player whose file cannot load, and a pair of
 * projector bars in different states. Each builder fills a body widget and passes it to a shared
 * helper, which sets it in a titled card and returns the page. The failed-player scene also has a
 * second step, which looks the player up in the stage's window by object name and waits for the
 * failure to show. Registration runs when the constant at the end is initialised, so no code here
 * calls it.
 */
#include "core/ui/panel_card.h"
#include "features/media/services/in_window_player.h"
#include "features/media/widgets/media_video_player.h"
#include "features/media/widgets/projector_transport_bar.h"
#include "features/media/widgets/video_transport_bar.h"
#include "support/wait_until.h"
#include "tour.h"

#include <QVBoxLayout>

// The in-window player when its file cannot be played, with its bar left without a player,
// and the projector bar mid-way through a video on the outputs, each in a card of the width a
// console column gives it.

namespace {

QWidget* column(TourStage& stage, const QString& title, QWidget* body)
{
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* card
        = new PanelCard({.title = title, .child = body, .isDark = stage.dark, .headerHeight = 44});
    // The 48 is the left and right margins of 24 together, so a stage 400 wide gives a card of
    // 352, while one of 800 stops at 480.
    card->setFixedWidth(std::min(480, stage.width - 48));
    layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    return root;
}

QWidget* failedPlayer(TourStage& stage)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* player = new MediaVideoPlayer(
        {.path = QStringLiteral("/nonexistent/orlinde-tour/missing.mp4"), .muted = true});
    // The scene's second step finds the player by this name, so both strings must change together.
    player->setObjectName(QStringLiteral("tourPlayer"));
    player->setFixedHeight(240);
    layout->addWidget(player);
    layout->addWidget(new VideoTransportBar({.dark = stage.dark}));
    return column(stage, QStringLiteral("Preview"), body);
}

QWidget* projectorBar(TourStage& stage)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new ProjectorTransportBar({.positionMs = 73000,
        .durationMs = 245000,
        .playing = true,
        .dark = stage.dark,
        .loop = true}));
    // A second bar with zero duration covers the state where there is no length to measure
    // progress against.
    layout->addWidget(new ProjectorTransportBar(
        {.positionMs = 0, .durationMs = 0, .dark = stage.dark, .muted = true}));
    return column(stage, QStringLiteral("Live video"), body);
}

const bool registeredMediaPlayer = addTourScenes({
    {"media-player", "unavailable", failedPlayer,
        [](TourStage& stage) {
            auto* player = stage.window->findChild<MediaVideoPlayer*>(QStringLiteral("tourPlayer"));
            if (player)
                waitUntil([player] { return player->hasFailed(); }, 15000);
        }},
    {"media-player", "projector-bars", projectorBar},
});

} // namespace
