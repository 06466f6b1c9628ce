// The song detection view as the detections panel shows it in song mode: idle, listening,
// analysing, and with a library match above a guess of the service.

#include "core/providers/theme_mode_notifier.h"
#include "core/ui/panel_card.h"
#include "features/songs/providers/songs_providers.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/songs_detection_controller.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/widgets/song_detection_view.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QHBoxLayout>

namespace {

// Song mode, no cards, and the next chunk starting a cycle of its own.
SongsDetectionController& freshDetection(TourStage& stage)
{
    ProviderContainer& container = stage.container;
    container.read(themeModeNotifierProvider)
        .applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
    DetectionModeNotifier& mode = container.read(detectionModeProvider);
    if (mode.state() != DetectionMode::song)
        mode.toggle();
    SongsDetectionController& controller = container.read(songsDetectionControllerProvider);
    while (!controller.state().matches.isEmpty())
        controller.dismiss(controller.state().matches.first());
    stage.clock.advance(60'000);
    return controller;
}

// One sung chunk, processed to its end (a service request included).
void sing(TourStage& stage, const QString& text)
{
    stage.container.read(transcriptSinkProvider).add({text});
    waitUntil([] { return false; }, 400);
}

QWidget* detectionPanel(TourStage& stage, bool listening)
{
    auto* page = new QWidget(stage.window);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    auto* view = new SongDetectionView(stage.container, stage.dark, listening);
    auto* card = new PanelCard(
        {.title = QStringLiteral("Detections"), .child = view, .isDark = stage.dark});
    card->setFixedWidth(380); // a detections column of the console
    row->addWidget(card);
    row->addStretch(1);
    return page;
}

void ensureLibrarySong(TourStage& stage)
{
    SongsRepository& library = stage.container.read(songsRepositoryProvider);
    if (runTask(library.count()) > 0)
        return;
    Song song;
    song.title = QStringLiteral("Come, Thou Fount of Every Blessing");
    song.author = QStringLiteral("Robert Robinson");
    song.importedAt = QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs);
    runTask(library.insertSong(song,
        {{QStringLiteral("Verse 1"), 0,
            QStringLiteral("Come, Thou Fount of every blessing,\nTune my heart to sing Thy "
                           "grace;\nStreams of mercy, never ceasing,\nCall for songs of loudest "
                           "praise.")}}));
}

const bool registeredSongDetection = addTourScenes({
    {"song-detection", "idle",
        [](TourStage& stage) {
            freshDetection(stage);
            return detectionPanel(stage, false);
        }},
    {"song-detection", "listening",
        [](TourStage& stage) {
            freshDetection(stage);
            return detectionPanel(stage, true);
        }},
    {"song-detection", "analysing",
        [](TourStage& stage) {
            freshDetection(stage);
            // Words the library and the service's hymns do not hold: a miss keeps the cycle on.
            sing(stage, QStringLiteral("good morning everyone please stand"));
            return detectionPanel(stage, true);
        }},
    {"song-detection", "matches",
        [](TourStage& stage) {
            freshDetection(stage);
            ensureLibrarySong(stage);
            // The service recognises a hymn the library lacks: a guess.
            sing(stage, QStringLiteral("amazing grace how sweet the sound that saved a wretch"));
            stage.clock.advance(6000);
            // Then a line of the library's own song, confirmed by the service's anchor line.
            sing(stage, QStringLiteral("tune my heart to sing thy grace"));
            return detectionPanel(stage, true);
        }},
});

} // namespace
