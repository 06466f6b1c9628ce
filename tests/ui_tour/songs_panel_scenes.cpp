// The Songs tab: an empty library, a synced library with results and a live chunk, a source
// searching the disk, a failed sync, the collapsed rail and the source-not-found dialog.

#include "core/ui/orlinde_input.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/song_import_provider.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/widgets/songs_panel.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QTest>

namespace {

// A notifier whose status the tour sets by hand.
class StagedImportNotifier final : public SongImportNotifier {
public:
    using SongImportNotifier::setState;
    using SongImportNotifier::SongImportNotifier;
};

// One map for the whole run, shared by the scenes that write the figures, figuresOf which reads
// them and stage() which empties them. Being a local static, it is made on first use.
QMap<SongSource, SourceSyncStatus>& stagedFigures()
{
    static QMap<SongSource, SourceSyncStatus> figures;
    return figures;
}

// Stands in for looking at the real source. The map is read when the coroutine runs, so a scene
// has to put its figures in before the panel asks for them. A source without an entry gets a
// default-built status.
QCoro::Task<SourceSyncStatus> figuresOf(SongSource source)
{
    co_return stagedFigures().value(source);
}

// Brings the shared container to a known start and has to come first in a scene: it installs the
// staged notifiers that setStatus relies on, and it would wipe any figures or statuses set before
// it.
void stage(TourStage& stage, bool expanded = true)
{
    ProviderContainer& container = stage.container;
    // The overrides are installed once per run, on the first call; later calls only reset what the
    // providers hold.
    static bool overridden = false;
    if (!overridden) {
        overridden = true;
        // Every import notifier made through this provider is a StagedImportNotifier. The
        // static_casts below and in setStatus are valid only because of this.
        container.overrideWith(songImportProvider,
            [](Ref& ref, const SongSource& source) -> std::unique_ptr<SongImportNotifier> {
                return std::make_unique<StagedImportNotifier>(ref, source);
            });
        container.overrideWith(sourceSyncStatusProvider, [](Ref& ref, const SongSource& source) {
            return std::make_unique<SourceSyncStatusHolder>(ref, figuresOf(source));
        });
    }
    // Each source goes back to a default status, and its sync figures are dropped so that the next
    // read asks figuresOf again.
    for (const SongSource source : kSyncedSongSources) {
        static_cast<StagedImportNotifier&>(container.read(songImportProvider(source))).setState({});
        container.invalidate(sourceSyncStatusProvider(source));
    }
    // Figures of an earlier scene would otherwise show up for a source that this scene does not
    // mention.
    stagedFigures().clear();
    // No song selected and no source filter, so the lists start out whole.
    container.read(selectedSongIdProvider).set(std::nullopt);
    container.read(selectedSongSourceFilterProvider).set(std::nullopt);
    auto& layout = container.read(songsPanelLayoutProvider);
    // The layout is changed here by a toggle, so it is flipped only when it differs from what is
    // wanted; toggling every time would open and close the library on alternate scenes.
    if (layout.state().libraryExpanded != expanded)
        layout.toggleExpanded();
}

// Call it after stage(), which makes the cast valid and also resets the status. It can come before
// the panel is built, because the status is kept in the container and not in the panel.
void setStatus(TourStage& tour, SongSource source, SongImportStatus status)
{
    static_cast<StagedImportNotifier&>(tour.container.read(songImportProvider(source)))
        .setState(std::move(status));
}

// Deletes source by source, the manually added songs included, and runs each deletion to its end
// before the next.
void emptyLibrary(TourStage& tour)
{
    SongsRepository& songs = tour.container.read(songsRepositoryProvider);
    for (const SongSource source : {SongSource::propresenter, SongSource::easyworship,
             SongSource::freeshow, SongSource::manual})
        runTask(songs.deleteAllFromSource(source));
    // The repository was changed directly, so the cached count and browse results have to be
    // dropped, or the panel could show songs that are gone.
    tour.container.invalidate(songsCountProvider);
    tour.container.invalidate(browseSongsProvider);
}

// Starts from an empty library, so filling it again in a later scene does not double the songs.
// Returns the id of "Amazing Grace", which the live scene needs to select it and to point at its
// chunks.
qint64 fillLibrary(TourStage& tour)
{
    emptyLibrary(tour);
    SongsRepository& songs = tour.container.read(songsRepositoryProvider);
    // Inserts one song with its sections and returns the new id. The source path is made from the
    // title, for example "/songs/Amazing Grace", so each of the four songs has a different one.
    const auto add = [&songs](const char* title, SongSource source, QList<SongSection> sections) {
        Song song {.title = QString::fromUtf8(title),
            .source = source,
            .sourcePath = QStringLiteral("/songs/") + QString::fromUtf8(title)};
        return runTask(songs.insertSong(song, sections));
    };
    // The one song with several sections: three verses with order indexes 0 to 2, enough to show
    // one chunk live and another in the preview.
    const qint64 grace = add("Amazing Grace", SongSource::freeshow,
        {{.label = QStringLiteral("Verse 1"),
             .orderIndex = 0,
             .text = QStringLiteral(
                 "Amazing grace how sweet the sound\nThat saved a wretch like me\nI once "
                 "was lost but now am found\nWas blind but now I see")},
            {.label = QStringLiteral("Verse 2"),
                .orderIndex = 1,
                .text = QStringLiteral(
                    "'Twas grace that taught my heart to fear\nAnd grace my fears "
                    "relieved\nHow precious did that grace appear\nThe hour I first believed")},
            {.label = QStringLiteral("Verse 3"),
                .orderIndex = 2,
                .text = QStringLiteral(
                    "Through many dangers toils and snares\nI have already come\n'Tis "
                    "grace hath brought me safe thus far\nAnd grace will lead me home")}});
    // Three of the four titles contain "grace", the word typed in the live scene. "Great Is Thy
    // Faithfulness" has it neither in its title nor in its text.
    add("Grace Alone", SongSource::easyworship,
        {{.label = QStringLiteral("Verse"),
            .orderIndex = 0,
            .text = QStringLiteral("Every promise we can make\nEvery prayer and step of faith")}});
    add("Grace Greater Than Our Sin", SongSource::propresenter,
        {{.label = QStringLiteral("Chorus"),
            .orderIndex = 0,
            .text = QStringLiteral(
                "Grace grace God's grace\nGrace that will pardon and cleanse within")}});
    add("Great Is Thy Faithfulness", SongSource::freeshow,
        {{.label = QStringLiteral("Chorus"),
            .orderIndex = 0,
            .text
            = QStringLiteral("Great is Thy faithfulness\nMorning by morning new mercies I see")}});
    // emptyLibrary dropped the cached values before the inserts; they are dropped again now that
    // the songs are in.
    tour.container.invalidate(songsCountProvider);
    tour.container.invalidate(browseSongsProvider);
    return grace;
}

// One round of events can post further ones, for instance when a layout change leads to a repaint,
// so several rounds are run. Twenty is a fixed bound: the function does not wait for anything that
// takes time.
void settlePanel()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

// The builders share one order: stage(), then the library, then figures and statuses, then the
// panel, so that the panel finds everything in place when it is made.
const bool registeredSongsPanel = addTourScenes({
    {"songs-panel", "empty",
        [](TourStage& tour) -> QWidget* {
            stage(tour);
            emptyLibrary(tour);
            return new SongsPanel(tour.container, tour.dark);
        }},
    {"songs-panel", "synced-live",
        [](TourStage& tour) -> QWidget* {
            stage(tour);
            const qint64 grace = fillLibrary(tour);
            // The library counts match fillLibrary: one song, one song and two songs for the three
            // sources. This source has 6 songs of which 1 is in the library, so it is shown as
            // only partly synced.
            stagedFigures()[SongSource::propresenter]
                = {.inLibrary = 1, .atSource = 6, .skipped = 0};
            stagedFigures()[SongSource::easyworship]
                = {.inLibrary = 1, .atSource = 1, .skipped = 0};
            // The figures add up: 2 in the library and 1 skipped make the 3 at the source. The
            // status below agrees with them, with 2 done of 3.
            stagedFigures()[SongSource::freeshow] = {.inLibrary = 2, .atSource = 3, .skipped = 1};
            setStatus(tour, SongSource::freeshow,
                {.phase = SongImportPhase::success,
                    .total = 3,
                    .done = 2,
                    .message = QStringLiteral("+2 new \u00b7 just now")});
            auto* panel = new SongsPanel(tour.container, tour.dark);
            // Selected once the panel exists, so that its sections column loads the song; the wait
            // below runs the event loop until that column shows its list, for at most 5 seconds.
            tour.container.read(selectedSongIdProvider).set(grace);
            QTest::qWaitFor(
                [&] { return panel->sectionsColumn()->bodyState() == QStringLiteral("list"); },
                5000);
            // The selected and the previewed chunk are the same one, while the live chunk is
            // another, so the picture shows both kinds of mark side by side.
            tour.container.read(selectedSongChunkProvider).set(SongChunkRef {grace, 2});
            tour.container.read(previewSongChunkProvider).set(SongChunkRef {grace, 2});
            tour.container.read(liveSongChunkProvider).set(SongChunkRef {grace, 1});
            return panel;
        },
        [](TourStage& tour) {
            // The panel is looked up through the window, since this step gets only the stage and
            // not the widget that the builder returned.
            auto* panel = tour.window->findChild<SongsPanel*>();
            QTest::keyClicks(panel->searchColumn()->input()->lineEdit(), QStringLiteral("grace"));
            // The search waits for a pause in typing, measured on the stage's clock, which does
            // not move by itself. Without this step the typed word would not be searched for. It
            // has to come after the keys, as each key may start the pause again.
            tour.clock.advance(SongSearchColumn::kDebounceMs);
            // The search itself finishes in real time, so the event loop runs until the column is
            // no longer loading.
            QTest::qWaitFor([&] { return !panel->searchColumn()->isLoading(); }, 5000);
            settlePanel();
        }},
    {"songs-panel", "searching",
        [](TourStage& tour) -> QWidget* {
            stage(tour);
            fillLibrary(tour);
            // Set before the panel is built, so the panel shows the running search from the start.
            // No figures are staged for this source; it gets the default ones.
            setStatus(tour, SongSource::propresenter,
                {.phase = SongImportPhase::scanning,
                    .message = QStringLiteral(
                        "Searching ProPresenter\u2026 12,345 files \u00b7 3 matches")});
            stagedFigures()[SongSource::easyworship]
                = {.inLibrary = 1, .atSource = 1, .skipped = 0};
            return new SongsPanel(tour.container, tour.dark);
        }},
    {"songs-panel", "sync-failed",
        [](TourStage& tour) -> QWidget* {
            stage(tour);
            fillLibrary(tour);
            // The failure carries a path as well as a message. The other source staged below is
            // fully synced, 2 of 2, so a failed and a finished source stand in the same picture.
            setStatus(tour, SongSource::easyworship,
                {.phase = SongImportPhase::fail,
                    .message
                    = QStringLiteral("Database read failed \u2014 file may be corrupted or locked"),
                    .path = QStringLiteral("/home/sam/Documents/EasyWorship")});
            stagedFigures()[SongSource::freeshow] = {.inLibrary = 2, .atSource = 2, .skipped = 0};
            return new SongsPanel(tour.container, tour.dark);
        }},
    {"songs-panel", "rail",
        [](TourStage& tour) -> QWidget* {
            // False asks for the collapsed library. The next scene's stage() call asks for the
            // expanded one again, so the rail does not carry over.
            stage(tour, false);
            fillLibrary(tour);
            return new SongsPanel(tour.container, tour.dark);
        }},
    {"songs-panel", "source-not-found",
        [](TourStage& tour) -> QWidget* {
            stage(tour);
            emptyLibrary(tour);
            return new SongsPanel(tour.container, tour.dark);
        },
        [](TourStage& tour) { SourceNotFoundDialog::open(tour.window, SongSource::propresenter); }},
});

} // namespace
