/*
 * Drives the songs panel against a temporary song database, a fake clock and canned source
 * figures. The fixture overrides providers before the panel is built; tests then act through the
 * mouse, keys or provider state and read back both the widgets and the providers. Search delays,
 * double-tap waits and animations move when a test advances the fake clock, while loads and queued
 * events finish inside waitUntil or processEvents. A derived fixture adds a selected song with
 * known chunks for the section tests. The closing test works on a bare button in real time.
 */
#include "core/async/async.h"
#include "core/providers/active_search_focus.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/style/app_colors.h"
#include "core/ui/app_spinner.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/resize_grips.h"
#include "features/songs/data/songs_db.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/song_source_discovery.h"
#include "features/songs/widgets/songs_panel.h"
#include "fixtures/song_import_fixture.h"
#include "staging_fixture.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests fill figures, settings and further overrides first, and call open() last. The window is
// the panel's parent and deletes it, so `panel` is only borrowed and is valid from open() until
// the window is reset.
class SongsPanelTest : public StagingTest {
protected:
    void SetUp() override
    {
        // Installed ahead of the base setup, so that whatever the base setup reads from the
        // container already sees the fake clock.
        clock = &useFakeClock(container);
        StagingTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        location.emplace(folder.filePath(QStringLiteral("songs.db")));
        // The figures of each source are the test's own.
        container.overrideWith(
            sourceSyncStatusProvider, [this](Ref& ref, const SongSource& source) {
                // The counter goes up each time the provider builds a holder, not when its task
                // finishes, so it tells how often the figures were asked for. The tab test
                // compares these counts.
                return std::make_unique<SourceSyncStatusHolder>(
                    ref, figuresOf(source, ++figureReads[source]));
            });
    }

    // Destroys the window and its panel while the whole fixture is still alive, so widget
    // destructors can still use the container, the clock and the members below.
    void TearDown() override { window.reset(); }

    // The result depends on the source alone; the unnamed argument just gives the caller a place
    // to bump its counter. A source without an entry yields a default status, and the lookup adds
    // nothing to the map.
    QCoro::Task<SourceSyncStatus> figuresOf(SongSource source, int)
    {
        co_return figures.value(source);
    }

    // The default width of 1000 is the basis of the width sums in the tests. The window is really
    // shown, because visibility checks and item rectangles need a laid-out widget, and one round
    // of events lets work queued at opening run.
    SongsPanel& open(int width = 1000, int height = 520)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        panel = new SongsPanel(container, true, window.get());
        panel->setGeometry(0, 0, width, height);
        window->show();
        QApplication::processEvents();
        return *panel;
    }

    // Blocks until the insert is done, so the song is stored when this returns and a panel opened
    // afterwards can list it. Different titles give different source paths.
    qint64 addSong(
        const QString& title, QList<SongSection> sections, SongSource source = SongSource::manual)
    {
        Song song {.title = title, .source = source, .sourcePath = QStringLiteral("/x/") + title};
        return runTask(container.read(songsRepositoryProvider).insertSong(song, sections));
    }

    SongsPanelLayoutNotifier& layout() { return container.read(songsPanelLayoutProvider); }

    void advance(int ms) { clock->advance(ms); }

    FakeClock* clock = nullptr;
    QTemporaryDir folder;
    std::optional<SongsDb::Location> location;
    QMap<SongSource, SourceSyncStatus> figures;
    QMap<SongSource, int> figureReads;
    std::unique_ptr<QWidget> window;
    SongsPanel* panel = nullptr;
};

TEST_F(SongsPanelTest, ColumnWidthsFollowTheLayoutWithinTheirBounds)
{
    SongsPanel& songs = open();
    // The cases build on each other: each arrange() starts from the layout the previous one left,
    // so their order matters.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        double library;
        double search;
        double sections;
    };
    // Two 8 px gaps take 16 of the 1000. The default library of 280 leaves 704, or 352 for each of
    // the other columns. A stored 600 is shown as 480 and leaves 504, or 252 each. The collapsed
    // rail of 40 leaves 944, or 472 each.
    const std::vector<Case> cases {
        {"defaults", [] {}, 280, 352, 352},
        {"stored width past the maximum", [this] { layout().setLibraryWidth(600); }, 480, 252, 252},
        {"collapsed rail", [this] { layout().toggleExpanded(); }, 40, 472, 472},
        {"ratio past its clamp",
            [this] {
                // Opens the rail that the previous case collapsed, and brings the library back to
                // 280. Of the remaining 704, a ratio of 0.9 would leave the sections about 70, so
                // they are held at 200 and the search column gets 504.
                layout().toggleExpanded();
                layout().setLibraryWidth(280);
                layout().setDetectionsRatio(0.9);
            },
            280, 504, 200},
    };
    for (const Case& c : cases) {
        c.arrange();
        const SongsPanel::Widths widths = songs.widthsFor(1000);
        EXPECT_DOUBLE_EQ(widths.library, c.library) << c.name;
        EXPECT_DOUBLE_EQ(widths.search, c.search) << c.name;
        EXPECT_DOUBLE_EQ(widths.sections, c.sections) << c.name;
    }
    // The shown width never rewrote the stored one.
    layout().setLibraryWidth(600);
    EXPECT_EQ(layout().state().libraryWidth, 600);
    // Collapsed: the rail and an 8 px gap, and no grip left of the search column.
    layout().toggleExpanded();
    // The toggle changes provider state; the panel gets a round of events to lay itself out before
    // its geometry is read.
    QApplication::processEvents();
    EXPECT_FALSE(songs.libraryGrip()->isVisible());
    EXPECT_EQ(songs.searchColumn()->x(), 48);
    EXPECT_TRUE(songs.libraryColumn()->showButton()->isVisible());
}

// Calls the grip's callbacks directly, each drag being a step relative to the last. From 280, two
// steps of 150 would reach 580 but hold at 480, and the step of -10 then gives 470, not 570.
// Listeners hear nothing until onEnd stores the result.
TEST_F(SongsPanelTest, AGripDragStoresOnlyItsFinalWidth)
{
    SongsPanel& songs = open();
    int changes = 0;
    auto sub = container.listen(songsPanelLayoutProvider, nullptr, [&changes] { ++changes; });
    const ResizeGrip::Params& grip = songs.libraryGrip()->params();
    grip.onDrag(150);
    grip.onDrag(150);
    EXPECT_EQ(songs.libraryColumn()->width(), 480);
    // Beyond the bound the column holds; the way back starts from the bound.
    grip.onDrag(-10);
    EXPECT_EQ(songs.libraryColumn()->width(), 470);
    EXPECT_EQ(changes, 0);
    grip.onEnd();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(layout().state().libraryWidth, 470);
    // Ending again with no drag in between has nothing to store and must not notify.
    grip.onEnd();
    EXPECT_EQ(changes, 1);

    const ResizeGrip::Params& middle = songs.middleGrip()->params();
    // The 16 is the two gaps, so 514 is left to share. A drag of 1000 pushes the sections down to
    // their minimum of 200, and the stored ratio is the search column's share: 1 - 200/514, about
    // 0.61.
    const double rest = 1000 - 470 - 16;
    middle.onDrag(1000);
    EXPECT_EQ(changes, 1);
    middle.onEnd();
    EXPECT_EQ(changes, 2);
    EXPECT_NEAR(layout().state().detectionsRatio, 1 - 200 / rest, 1e-9);
}

TEST_F(SongsPanelTest, SourceRowsWordTheirStateInCaptionsAndTooltips)
{
    // Songs still to fetch are those at the source less those in the library less those skipped:
    // 30 - 20 - 5 = 5 for ProPresenter, hence amber, and 20 - 20 - 0 = 0 for EasyWorship, hence
    // green. FreeShow's count at the source is unknown.
    figures[SongSource::propresenter] = {.inLibrary = 20, .atSource = 30, .skipped = 5};
    figures[SongSource::easyworship] = {.inLibrary = 20, .atSource = 20, .skipped = 0};
    figures[SongSource::freeshow] = {.inLibrary = 0, .atSource = std::nullopt, .skipped = 0};
    open();
    // Figures reach the rows through a task. Without this wait the FreeShow caption could pass
    // before any figures came, since a row without figures also reads "Not synced yet".
    ASSERT_TRUE(waitUntil(
        [&] { return panel->libraryColumn()->row(SongSource::freeshow)->figures().has_value(); }));
    SongSourceRow* pro = panel->libraryColumn()->row(SongSource::propresenter);
    SongSourceRow* ew = panel->libraryColumn()->row(SongSource::easyworship);
    EXPECT_EQ(pro->caption(), QStringLiteral("+5 songs on disk"));
    EXPECT_EQ(pro->captionColor(), AppColors::amber);
    EXPECT_EQ(pro->syncButton()->color(), AppColors::amber);
    EXPECT_TRUE(pro->syncTooltip().startsWith(
        QStringLiteral("Tap to sync \u2014 5 songs on disk not in library yet\n")));
    EXPECT_EQ(ew->caption(), QStringLiteral("In sync \u00b7 20 songs"));
    EXPECT_EQ(ew->syncButton()->color(), AppColors::green);
    EXPECT_EQ(ew->syncTooltip(),
        QStringLiteral("Sync \u2014 add new songs from EasyWorship\nLong-press: full disk scan "
                       "(skips cache)"));
    EXPECT_EQ(ew->overrideTooltip(),
        QStringLiteral("Override \u2014 wipe and re-sync all EasyWorship songs"));
    EXPECT_EQ(panel->libraryColumn()->row(SongSource::freeshow)->caption(),
        QStringLiteral("Not synced yet"));

    const SongImportStatus idle;
    const auto caption = [&idle](int inLibrary, std::optional<int> atSource, int skipped) {
        return SongSourceRow::captionFor(idle,
            SourceSyncStatus {.inLibrary = inLibrary, .atSource = atSource, .skipped = skipped});
    };
    EXPECT_EQ(caption(0, 1, 0), QStringLiteral("+1 song on disk"));
    EXPECT_EQ(caption(0, 0, 0), QStringLiteral("No songs found"));
    // All ten songs at the source were skipped, so none is pending, yet songs were found: neither
    // the pending text nor "No songs found" fits, and the caption stays empty.
    EXPECT_EQ(caption(0, 10, 10), QString());
    EXPECT_EQ(SongSourceRow::captionFor(idle, std::nullopt), QStringLiteral("Not synced yet"));
    // Pending songs come before the phase; the phase before the figures.
    const SongImportStatus failed {.phase = SongImportPhase::fail,
        .message = QStringLiteral("No permission to read the folder")};
    // With 3 of 3 in the library nothing is pending and the failure shows; with 4 at the source,
    // one pending song takes its place.
    EXPECT_EQ(SongSourceRow::captionFor(failed, SourceSyncStatus {.inLibrary = 3, .atSource = 3}),
        QStringLiteral("No permission to read the folder"));
    EXPECT_EQ(SongSourceRow::captionFor(failed, SourceSyncStatus {.inLibrary = 3, .atSource = 4}),
        QStringLiteral("+1 song on disk"));
    EXPECT_EQ(SongSourceRow::captionFor({.phase = SongImportPhase::scanning}, std::nullopt),
        QStringLiteral("Scanning\u2026"));
    EXPECT_EQ(SongSourceRow::captionFor(
                  {.phase = SongImportPhase::importing, .total = 9, .done = 4}, std::nullopt),
        QStringLiteral("Syncing 4/9\u2026"));
    EXPECT_FALSE(pro->spinner()->isVisible());
}

TEST_F(SongsPanelTest, ShowingTheSongsTabRefreshesTheFigures)
{
    // Starts away from the songs tab, so that switching to it later is a real change.
    container.read(bottomTabsProvider).setActive(BottomTab::context);
    open();
    // The first frame refreshes once.
    ASSERT_TRUE(waitUntil([&] { return figureReads.value(SongSource::easyworship) == 2; }));
    // Two rounds of events give a refresh that was wrongly queued the chance to run, so an
    // unchanged count is not just one read too early.
    const auto reads = [this] {
        QApplication::processEvents();
        QApplication::processEvents();
        return QList<int> {figureReads.value(SongSource::propresenter),
            figureReads.value(SongSource::easyworship), figureReads.value(SongSource::freeshow),
            figureReads.value(SongSource::manual)};
    };
    // Two reads each: one when the panel is built and one for the first-frame refresh. Manual
    // songs have no outside source to compare with and are never asked for, so their count stays
    // 0.
    EXPECT_EQ(reads(), (QList<int> {2, 2, 2, 0}));
    container.read(bottomTabsProvider).setActive(BottomTab::notes);
    EXPECT_EQ(reads(), (QList<int> {2, 2, 2, 0}));
    container.read(bottomTabsProvider).setActive(BottomTab::songs);
    ASSERT_TRUE(waitUntil([&] { return figureReads.value(SongSource::freeshow) == 3; }));
    EXPECT_EQ(reads(), (QList<int> {3, 3, 3, 0}));
    // Setting the tab that is already active is not a new showing, so the counts stay at 3.
    container.read(bottomTabsProvider).setActive(BottomTab::songs);
    EXPECT_EQ(reads(), (QList<int> {3, 3, 3, 0}));
}

TEST_F(SongsPanelTest, SearchWaitsForTheLastKeyAndFollowsTheFilter)
{
    addSong(QStringLiteral("Amazing Grace"),
        {{.label = QStringLiteral("Verse 1"),
            .orderIndex = 0,
            .text = QStringLiteral("Amazing grace how sweet")}});
    addSong(QStringLiteral("Grace Alone"),
        {{.label = std::nullopt, .orderIndex = 0, .text = QStringLiteral("Grace alone")}},
        SongSource::easyworship);
    open();
    SongSearchColumn* search = panel->searchColumn();
    // With no query the column browses every song, so both are listed before anything is typed.
    ASSERT_TRUE(waitUntil([&] { return search->bodyState() == QStringLiteral("list"); }));
    EXPECT_EQ(search->shownEntries().size(), 2);

    QLineEdit* field = search->input()->lineEdit();
    field->setFocus();
    // The search waits 250 ms after the last key. Keys 100 ms apart keep restarting that wait, so
    // even 500 ms after the first key no query is set. The loop's last step already counts 100 ms;
    // 149 more make 249, one short, and the final 1 starts the search.
    for (const char* key : {"g", "r", "a", "c", "e"}) {
        QTest::keyClicks(field, QLatin1String(key));
        advance(100);
    }
    EXPECT_EQ(search->query(), QString());
    advance(149);
    EXPECT_EQ(search->query(), QString());
    advance(1);
    EXPECT_EQ(search->query(), QStringLiteral("grace"));
    ASSERT_TRUE(waitUntil([&] { return !search->isLoading(); }));
    EXPECT_EQ(search->shownEntries().size(), 2);

    // The filter searches again within its source.
    container.read(selectedSongSourceFilterProvider).set(SongSource::easyworship);
    // Lets the full search delay pass, so a search that waits has started before its end is polled
    // for.
    advance(250);
    ASSERT_TRUE(waitUntil([&] { return !search->isLoading(); }));
    ASSERT_EQ(search->shownEntries().size(), 1);
    EXPECT_EQ(search->shownEntries().first().song.title, QStringLiteral("Grace Alone"));

    field->selectAll();
    // The spaces around the word are trimmed from the query, as the placeholder below, which
    // quotes only the word, shows.
    QTest::keyClicks(field, QStringLiteral(" zzqx "));
    advance(250);
    // While it runs the earlier rows stay.
    EXPECT_TRUE(search->isLoading());
    EXPECT_EQ(search->bodyState(), QStringLiteral("list"));
    ASSERT_TRUE(waitUntil([&] { return !search->isLoading(); }));
    EXPECT_EQ(search->placeholder(), QStringLiteral("No songs match \"zzqx\"."));

    // Only spaces: the browse list of the filter's source, spaces kept.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("   "));
    advance(250);
    EXPECT_EQ(search->query(), QString());
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    // The failed search left a placeholder, so reaching the list again shows that a new load took
    // place. The EasyWorship filter is still set, hence one entry and not two.
    ASSERT_TRUE(waitUntil([&] { return search->bodyState() == QStringLiteral("list"); }));
    EXPECT_EQ(search->shownEntries().size(), 1);

    // A tap selects the song and highlights it.
    const QRect first = search->list()->visualRect(search->model()->index(0));
    // Item views take mouse events on their viewport, and visualRect gives viewport coordinates,
    // so the click must go there and not to the list itself.
    QTest::mouseClick(search->list()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(
        container.read(selectedSongIdProvider).state(), search->shownEntries().first().song.id);
    EXPECT_TRUE(search->model()->index(0).data(SongResultsModel::SelectedRole).toBool());
}

TEST_F(SongsPanelTest, TheFindShortcutEmptiesTheFieldAndDropsThePendingSearch)
{
    addSong(QStringLiteral("Holy"),
        {{.label = std::nullopt, .orderIndex = 0, .text = QStringLiteral("Holy holy")}});
    open();
    SongSearchColumn* search = panel->searchColumn();
    QLineEdit* field = search->input()->lineEdit();
    // The clock stands still after these keys, so the search for "holy" is still waiting when the
    // field is emptied.
    QTest::keyClicks(field, QStringLiteral("holy"));
    const ActiveSearchMap& searches = container.read(activeSearchFocusProvider).state();
    // The panel registers its search field under its tab; the entry's focus() is the action tested
    // here.
    ASSERT_TRUE(searches.contains(BottomTab::songs));
    EXPECT_EQ(searches.at(BottomTab::songs).focusNode, field);
    searches.at(BottomTab::songs).focus();
    // Far beyond the 250 ms delay, so an empty query means the waiting search was dropped and is
    // not merely late.
    advance(1000);
    EXPECT_EQ(search->query(), QString());
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(search->isHintSuppressed());
    EXPECT_EQ(field->placeholderText(), QString());
    // A widget has focus only in an active window, and a test run may not get its window
    // activated, so focus is required only when the window is active.
    EXPECT_TRUE(field->hasFocus() || !window->isActiveWindow());
    // Typing brings the hint back.
    QTest::keyClicks(field, QStringLiteral("h"));
    EXPECT_FALSE(search->isHintSuppressed());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search songs\u2026"));
}

// Answers the folder picker with a chosen folder, or none.
class AnsweringPicker final : public SongFolderPicker {
public:
    // Read each time the picker is asked, so a test can set it after the picker has been handed to
    // the container.
    std::optional<QString> answer;
    int asked = 0;
    QCoro::Task<std::optional<QString>> chooseFolder(QWidget*) override
    {
        ++asked;
        co_return answer;
    }
};

TEST_F(SongsPanelTest, WithoutAFolderTheDialogAndThePickerLeadToTheSync)
{
    // The disk search gets only this empty folder, and the stored setting names a folder that is
    // never created. Neither can lead to FreeShow, even on a machine that has it installed, so the
    // dialog has to appear.
    const QString root = folder.filePath(QStringLiteral("disk"));
    QDir().mkpath(root);
    QSettings().setValue(
        SongSourcePaths::settingKey(SongSource::freeshow), folder.filePath(QStringLiteral("none")));
    container.overrideWith(
        songSourceSearchFactoryProvider, [this, root](Ref&) -> SongSourceSearchFactory {
            return [this, root] {
                return std::make_unique<SongSourceSearch>(QStringList {root}, *clock);
            };
        });
    // The container's unique_ptr owns the picker; the raw pointer stays here to set the answer and
    // read the count. The factory wraps this one object, so it must run only once.
    auto* picker = new AnsweringPicker;
    container.overrideWith(songFolderPickerProvider,
        [picker](Ref&) { return std::unique_ptr<SongFolderPicker>(picker); });
    const QString shows = folder.filePath(QStringLiteral("elsewhere"));
    // One show outside both the search root and the stored setting, so only the picker can lead to
    // it.
    ASSERT_TRUE(writeFixtureFile(shows + QStringLiteral("/A.show"),
        freeShowShow(QStringLiteral("A"),
            {{QStringLiteral("v"), QStringLiteral("Verse"), {QStringLiteral("a")}}},
            {QStringLiteral("v")})));
    open();
    SongSourceRow* row = panel->libraryColumn()->row(SongSource::freeshow);
    // The open dialog (an answered one hides at once and goes on the next loop turn).
    const auto dialog = [this]() -> SourceNotFoundDialog* {
        for (SourceNotFoundDialog* open : window->findChildren<SourceNotFoundDialog*>())
            if (open->isVisible())
                return open;
        return nullptr;
    };

    // Cancel: nothing runs.
    launch(row->handleTap(SyncMode::add));
    // The tap is launched and not run to its end, because it waits for a dialog that this test has
    // yet to answer; blocking on it here would never return.
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->titleLabel()->text(), QStringLiteral("FreeShow library not found"));
    // A second tap while the dialog is open starts nothing.
    launch(row->handleTap(SyncMode::add));
    QApplication::processEvents();
    // Counts the visible dialogs itself, since dialog() stops at the first one and could not
    // reveal a second.
    int shown = 0;
    for (SourceNotFoundDialog* open : window->findChildren<SourceNotFoundDialog*>())
        shown += open->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    // A click near the corner of the dialog widget, away from its buttons, counts as cancelling.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    // Gives the waiting tap a chance to resume after the cancel, so that a wrong call to the
    // picker or a started import would show in the checks below.
    QApplication::processEvents();
    EXPECT_EQ(picker->asked, 0);
    EXPECT_EQ(container.read(songImportProvider(SongSource::freeshow)).state().phase,
        SongImportPhase::idle);

    // Choose: the picked folder is synced (and not remembered).
    picker->answer = shows;
    launch(row->handleTap(SyncMode::add));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    dialog()->chooseButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return container.read(songImportProvider(SongSource::freeshow)).state().phase
            == SongImportPhase::success;
    }));
    EXPECT_EQ(picker->asked, 1);
    // The chosen folder holds a single show, hence one new song.
    EXPECT_EQ(container.read(songImportProvider(SongSource::freeshow)).state().message,
        QStringLiteral("+1 new \u00b7 just now"));
    EXPECT_EQ(PersistedLastFoundPath::read(SongSource::freeshow), std::nullopt);
    EXPECT_FALSE(container.read(songImportProvider(SongSource::freeshow)).isStarting());
    // Settings outlive the fixture, so the key is removed again; otherwise later tests would start
    // with a path into a deleted folder.
    QSettings().remove(SongSourcePaths::settingKey(SongSource::freeshow));
}

// Works on the sections column with a single song whose chunk ordinals the tests know in advance.
class SongSectionsTest : public SongsPanelTest {
protected:
    // At the default two lines a chunk, the four lines of Verse 1 give ordinals 0 and 1, and the
    // three lines of the Chorus give 2 and 3. The song loads asynchronously after it is selected,
    // so the helper waits for the list; before that there are no rows to click.
    void selectSong()
    {
        songId = addSong(QStringLiteral("Blessed Assurance"),
            {{.label = QStringLiteral("Verse 1"),
                 .orderIndex = 0,
                 .text = QStringLiteral("one\ntwo\nthree\nfour")},
                {.label = QStringLiteral("Chorus"),
                    .orderIndex = 1,
                    .text = QStringLiteral("five\nsix\nseven")}});
        open();
        container.read(selectedSongIdProvider).set(songId);
        ASSERT_TRUE(waitUntil(
            [&] { return panel->sectionsColumn()->bodyState() == QStringLiteral("list"); }));
    }

    SongSectionsColumn* column() { return panel->sectionsColumn(); }
    // Headers take up rows but have no ordinal, so the two differ: ordinal 2 sits in row 4, after
    // two headers and two chunks. The point is in viewport coordinates.
    QPoint chunkCentre(int ordinal)
    {
        const int row = column()->model()->rowForOrdinal(ordinal);
        return column()->list()->visualRect(column()->model()->index(row)).center();
    }
    // Compares by ordinal alone and leaves out which song the chunk belongs to; an empty slot
    // gives nullopt.
    std::optional<int> ordinalIn(const NotifierProvider<SongChunkSlot>& slot)
    {
        const auto chunk = container.read(slot).state();
        return chunk ? std::optional<int>(chunk->ordinal) : std::nullopt;
    }
    // Sends a key to the song list; whether it stopped there.
    bool key(int code)
    {
        // sendEvent runs the handlers before it returns and needs no keyboard focus. Qt offers a
        // key that a widget ignores to its parents in turn, so false means that neither the list
        // nor a parent took it.
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(column()->list(), &press);
        return press.isAccepted();
    }

    qint64 songId = 0;
};

TEST_F(SongSectionsTest, CutsSectionsIntoChunksWithRunningOrdinals)
{
    selectSong();
    EXPECT_EQ(column()->title(), QStringLiteral("Blessed Assurance"));
    // Ordinals run on across sections, and headers carry -1. The seventh line has no partner
    // within its section and forms a chunk of its own.
    const QList<SongSectionItem> expected {{true, QStringLiteral("Verse 1"), -1},
        {false, QStringLiteral("one\ntwo"), 0}, {false, QStringLiteral("three\nfour"), 1},
        {true, QStringLiteral("Chorus"), -1}, {false, QStringLiteral("five\nsix"), 2},
        {false, QStringLiteral("seven"), 3}};
    EXPECT_EQ(column()->model()->items(), expected);
    // A divider separates two chunks that follow each other directly, here rows 2 and 5. Headers
    // and the first chunk below a header have none.
    QList<bool> dividers;
    for (int row = 0; row < expected.size(); ++row)
        dividers.append(
            column()->model()->index(row).data(SongSectionsModel::DividerAboveRole).toBool());
    EXPECT_EQ(dividers, (QList<bool> {false, false, true, false, false, true}));
    // A section without a label follows the previous chunk with a divider.
    const auto unlabelled
        = songSectionItems({{.label = QStringLiteral("A"), .text = QStringLiteral("x")},
                               {.label = std::nullopt, .text = QStringLiteral("y")}},
            2);
    // Three items: the header A, its chunk x as ordinal 0, and y as ordinal 1 with no header
    // between.
    EXPECT_EQ(unlabelled.size(), 3);
    EXPECT_EQ(unlabelled.at(2).ordinal, 1);
}

TEST_F(SongSectionsTest, TapPreviewsDoubleTapGoesLiveAndArrowsStepTheLiveChunk)
{
    selectSong();
    QWidget* viewport = column()->list()->viewport();
    const int doubleClick = QGuiApplication::styleHints()->mouseDoubleClickInterval();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, chunkCentre(1));
    // A single tap waits out the double-tap time.
    EXPECT_EQ(ordinalIn(previewSongChunkProvider), std::nullopt);
    advance(doubleClick);
    // A single tap fills the selected and the preview slot and leaves the live one empty.
    EXPECT_EQ(ordinalIn(selectedSongChunkProvider), 1);
    EXPECT_EQ(ordinalIn(previewSongChunkProvider), 1);
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), std::nullopt);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, chunkCentre(2));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, chunkCentre(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, chunkCentre(2));
    // Twice the interval gives a single tap left waiting time to fire, so the slots checked below
    // are final.
    advance(doubleClick * 2);
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 2);
    EXPECT_EQ(ordinalIn(previewSongChunkProvider), 2);
    EXPECT_TRUE(column()
                    ->model()
                    ->index(column()->model()->rowForOrdinal(2))
                    .data(SongSectionsModel::HighlightRole)
                    .toBool());

    // The step moves the selected chunk along with the live one.
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 3);
    EXPECT_EQ(ordinalIn(selectedSongChunkProvider), 3);
    // The last chunk holds, and the key stops here.
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 3);
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 2);
    // Keys the list has no use for must pass through, so that other handlers can still get them.
    for (const int other : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Return})
        EXPECT_FALSE(key(other)) << other;

    // A tap on the live chunk stages it; it stays live.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, chunkCentre(2));
    advance(doubleClick);
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 2);
}

TEST_F(SongSectionsTest, ArrowsStartFromEitherEndAndANewCutKeepsTheLiveOrdinal)
{
    selectSong();
    // With no live or selected chunk, Up begins at the last chunk, 3, and Down at the first, 0.
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 3);
    // The Up step filled both slots. Both are emptied, or Down would step on from chunk 3 instead
    // of starting afresh.
    container.read(liveSongChunkProvider).set(std::nullopt);
    container.read(selectedSongChunkProvider).set(std::nullopt);
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 0);

    container.read(liveSongChunkProvider).set(SongChunkRef {songId, 3});
    // Ties Qt animations to the fake clock while it is in scope, so it must exist before the
    // nudges set the wheel turning.
    ClockAnimationDriver driver(*clock);
    SongLinesWheel* wheel = column()->linesPill()->wheel();
    const double before = wheel->position();
    column()->linesPill()->nudge(+1);
    column()->linesPill()->nudge(+1);
    EXPECT_EQ(layout().state().chunkLines, 4);
    // The wheel turns to the new value through the items between, then rests on it.
    for (int ms = 0; ms < SongLinesWheel::kTurnMs / 2; ms += ClockAnimationDriver::kFrameMs) {
        advance(ClockAnimationDriver::kFrameMs);
        QApplication::processEvents();
    }
    EXPECT_GT(wheel->position(), before);
    // Four lines rest at wheel position 3, so halfway through the turn the wheel must lie strictly
    // between its start and 3.
    EXPECT_LT(wheel->position(), 3.0);
    // Runs for another full turn time, more than what is left, so the wheel has surely come to
    // rest.
    for (int ms = 0; ms <= SongLinesWheel::kTurnMs; ms += ClockAnimationDriver::kFrameMs) {
        advance(ClockAnimationDriver::kFrameMs);
        QApplication::processEvents();
    }
    EXPECT_DOUBLE_EQ(wheel->position(), 3.0);
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 3);
    // Four lines a chunk: Verse 1 is one chunk, the Chorus another; ordinal 3 names none.
    EXPECT_EQ(column()->model()->chunkCount(), 2);
    EXPECT_EQ(column()->model()->rowForOrdinal(3), -1);
    // The live ordinal 3 lies past the two chunks that are left, so Up lands on the last real one,
    // 1, and not on 2, which no longer exists.
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(ordinalIn(liveSongChunkProvider), 1);

    // The alignment pill never takes the focus; the chosen segment stores nothing new.
    EXPECT_EQ(column()->alignmentPill()->focusPolicy(), Qt::NoFocus);
    int changes = 0;
    auto sub = container.listen(songsPanelLayoutProvider, nullptr, [&changes] { ++changes; });
    column()->alignmentPill()->tap(layout().state().chunkAlignment);
    EXPECT_EQ(changes, 0);
    column()->alignmentPill()->tap(SongChunkAlignment::lowerThirds);
    EXPECT_EQ(layout().state().chunkAlignment, SongChunkAlignment::lowerThirds);
}

TEST_F(SongSectionsTest, PlaceholdersBeforeASongAndForOneThatCannotLoad)
{
    open();
    EXPECT_EQ(column()->placeholder(), QString::fromUtf8(SongSectionsColumn::kNoSongText));
    EXPECT_EQ(column()->title(), QStringLiteral("Sections"));
    // Without chunks there is nothing to step to, so the list does not keep the key.
    EXPECT_FALSE(key(Qt::Key_Down));
    // This test inserts no song, so the id matches nothing and the load fails.
    container.read(selectedSongIdProvider).set(424242);
    ASSERT_TRUE(waitUntil([&] { return column()->bodyState() == QStringLiteral("placeholder"); }));
    EXPECT_EQ(column()->placeholder(), QString::fromUtf8(SongSectionsColumn::kLoadFailedText));
}

TEST_F(SongsPanelTest, AChunkCutOffBelowScrollsIntoViewAndAVisibleOneStays)
{
    // Twelve headers with a two-line chunk each are taller than the 360 px window, which the
    // search for a cut-off chunk below depends on.
    QList<SongSection> sections;
    for (int i = 0; i < 12; ++i)
        sections.append({.label = QStringLiteral("Verse %1").arg(i + 1),
            .orderIndex = i,
            .text = QStringLiteral("first line %1\nsecond line %1").arg(i)});
    const qint64 id = addSong(QStringLiteral("Long"), sections);
    open(1000, 360);
    ClockAnimationDriver driver(*clock);
    container.read(selectedSongIdProvider).set(id);
    SongSectionsColumn* column = panel->sectionsColumn();
    ASSERT_TRUE(waitUntil([&] { return column->bodyState() == QStringLiteral("list"); }));
    QListView* list = column->list();
    const auto rectOf = [&](int ordinal) {
        return list->visualRect(column->model()->index(column->model()->rowForOrdinal(ordinal)));
    };
    const int viewport = list->viewport()->height();
    // The animation moves with the clock, a frame per loop turn.
    const auto frames = [this](int count) {
        for (int i = 0; i < count; ++i) {
            advance(ClockAnimationDriver::kFrameMs);
            QApplication::processEvents();
        }
    };

    // Fully visible: nothing moves.
    column->tapChunk(0);
    QApplication::processEvents();
    // Twenty frames leave room for a scroll to show itself, so a value of 0 means that none was
    // started.
    frames(20);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);

    int cutOff = 0;
    // Finds the first chunk whose bottom edge lies below the viewport. The loop ends only because
    // the content overflows: past the last ordinal there is no row, and the empty rectangle would
    // always count as visible.
    while (rectOf(cutOff).bottom() <= viewport)
        ++cutOff;
    column->tapChunk(cutOff);
    QApplication::processEvents();
    frames(20);
    // The scroll rests with the chunk's top at 6% of the viewport height, so 300 px would give 18.
    // The 2 px allow for rounding.
    EXPECT_NEAR(rectOf(cutOff).top(), viewport * 0.06, 2);
}

} // namespace

// The sync button: a click syncs, a press held for the platform's hold time runs the full disk
// scan instead, and the release that ends a long press is not also a click.
TEST(SongsIconButtonTest, AHeldPressIsALongPressAndNotAlsoATap)
{
    SongsIconButton button(
        QStringLiteral("mingcute--refresh-2-line.svg"), 28, 16, 0xFF10B981, nullptr);
    int taps = 0;
    int longPresses = 0;
    button.onTap = [&] { ++taps; };
    button.onLongPress = [&] { ++longPresses; };
    button.show();

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(longPresses, 0);

    QTest::mousePress(&button, Qt::LeftButton);
    // No fake clock is installed here, so the hold time passes in real time; 5000 ms is only the
    // upper limit.
    ASSERT_TRUE(waitUntil([&] { return longPresses == 1; }, 5000));
    QTest::mouseRelease(&button, Qt::LeftButton);
    // Still the one tap from the plain click above: the release after the hold added none.
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(longPresses, 1);

    // Released outside the button: neither.
    QTest::mousePress(&button, Qt::LeftButton);
    // The button still receives this release although it lies outside, so it has to check the
    // position itself before counting a tap.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(taps, 1);
}
