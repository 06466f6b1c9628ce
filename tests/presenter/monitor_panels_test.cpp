// The preview and go-live panels of the console: the send rules, the pagers, the background
// controls and the toasts, driven through their widgets.

#include "core/ui/app_notification.h"
#include "core/ui/dismissible_dialog.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/small_components.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/media_video_player.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/widgets/go_live_panel.h"
#include "features/presenter/widgets/header_pager.h"
#include "features/presenter/widgets/live_video_mirror.h"
#include "features/presenter/widgets/monitor_stack.h"
#include "features/presenter/widgets/preview_panel.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/render/word_entry_view.h"
#include "features/stage/widgets/display_screen_view.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "presenter_samples.h"
#include "presenter_test_fixture.h"
#include "staging_fixture.h"
#include "support/task_runner.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// A word whose definitions fill `pages` pages of the output canvas.
WordEntry wordOfPages(int pages)
{
    // Starts without definitions and adds them one at a time until the page count that the view
    // itself computes reaches the target. The result therefore has at least `pages` pages, and
    // exactly that many as long as one more definition never adds more than one page. Tests that
    // expect "3 / 3" or "4/4" rely on this.
    QStringList definitions;
    WordEntry word = wordEntry(QStringLiteral("grace"), definitions);
    while (WordEntryView::pageCount(word, CanvasTextContext()) < pages) {
        // Each definition carries its own number, taken from the list's size before the append, so
        // no two are the same text.
        definitions.append(
            QStringLiteral("Unmerited favour shown freely to those who have not earned "
                           "it, given again and again, number %1.")
                .arg(definitions.size()));
        // The entry is built again from the longer list; without this the loop would keep
        // measuring the old word and never end.
        word = wordEntry(QStringLiteral("grace"), definitions);
    }
    return word;
}

// Sends a real left press and release to the middle of the widget, so the widget's own mouse
// handling runs, not just a slot.
void click(QWidget* widget)
{
    // A null widget fails the test here before it is dereferenced. The fatal check leaves this
    // function alone; the calling test goes on with its next line.
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

class MonitorPanelsTest : public PresenterTest {
protected:
    void SetUp() override
    {
        // The user signs in with an empty settings document before the page opens, so each test
        // starts from default settings. A fatal failure here makes the test body be skipped.
        ASSERT_TRUE(signIn(QJsonObject {}));
        openPage();
    }

    TestableVersesController& verses()
    {
        // The cast is unchecked: it holds only while the container's provider builds a
        // TestableVersesController. The tests need that type to set the state directly.
        return static_cast<TestableVersesController&>(container.read(versesControllerProvider));
    }
    // Puts a state in place without going through the controller's own actions. Members left out
    // of the changes keep their value, which is why emptying a slot takes one of the clear flags.
    void stage(const VersesStateChanges& changes)
    {
        verses().setState(verses().state().copyWith(changes));
        // Queued updates run before this returns, so a test can check the widgets on its next
        // line.
        QCoreApplication::processEvents();
    }
    PreviewPanel& preview() { return *canvas().rightGroup()->preview(); }
    GoLivePanel& live() { return *canvas().rightGroup()->live(); }
    QString tooltipOf(QWidget* widget) { return AppTooltip::of(widget)->message(); }
    // The search goes through the whole tree under the window, so the count covers toasts raised
    // by either panel.
    QList<NotificationOverlay*> toasts() { return window->findChildren<NotificationOverlay*>(); }
};

TEST_F(MonitorPanelsTest, APageBeyondTheWordsLastIsClampedAndSentAsTheLast)
{
    // Pages count from 0, so a word of three pages ends at index 2 and the staged 7 lies beyond
    // it. The label must read "3 / 3", and one step back must give 1, counted from the clamped 2
    // and not from 7.
    stage({.previewWord = wordOfPages(3), .previewWordPage = 7});
    ASSERT_TRUE(preview().pager()->isVisible());
    EXPECT_EQ(preview().pager()->text(), QStringLiteral("3 / 3"));
    EXPECT_FALSE(preview().pager()->nextButton()->isActionable());
    click(preview().pager()->previousButton());
    EXPECT_EQ(verses().state().previewWordPage, 1);
    EXPECT_EQ(verses().state().liveWordPage, 0); // only the preview moves

    // Sending carries the page along with the word: the preview stands at index 1 after the step
    // back, so live starts at 1 too.
    click(preview().sendButton());
    EXPECT_TRUE(verses().state().liveWord);
    EXPECT_EQ(verses().state().liveWordPage, 1);
}

// Runs the kinds of preview content through one page in turn. The steps build on each other: what
// one step leaves live is what the next must replace, so their order matters.
TEST_F(MonitorPanelsTest, OneOfEachSendRuleAndWhatIsNotContent)
{
    // A Strong's entry wins over a staged word.
    stage({.previewWord = wordOfPages(1),
        .previewStrongs = StagedStrongs {sampleStrongs("G26"), sampleTag("G26")}});
    EXPECT_FALSE(preview().pager()->isVisible()); // one page: no pager
    // Both a word and a Strong's entry are staged at this point, and a single click must put just
    // the entry live.
    click(preview().sendButton());
    EXPECT_TRUE(verses().state().liveStrongs);
    EXPECT_FALSE(verses().state().liveWord);
    EXPECT_TRUE(verses().state().previewStrongs); // still staged

    // A song chunk replaces whatever is live.
    stage({.clearPreviewWord = true, .clearPreviewStrongs = true});
    // The song is loaded before the chunk is chosen, because the chunk holds just a song id and an
    // ordinal and its text comes from the loaded song.
    container.read(selectedSongDetailProvider)
        .set(SongDetail {{.id = 5, .title = QStringLiteral("Amazing Grace")},
            {{.text = QStringLiteral("Amazing grace\nhow sweet the sound\nthat saved a wretch")}}});
    container.read(previewSongChunkProvider).set(SongChunkRef {5, 1});
    // Ordinals count from 0. The song has three lines and ordinal 1 yields the third alone, so
    // chunk 0 takes the first two.
    EXPECT_EQ(preview().derived().song->text, QStringLiteral("that saved a wretch"));
    click(preview().sendButton());
    // The Strong's entry sent in the first step was still live until this click.
    EXPECT_FALSE(verses().state().liveStrongs);
    EXPECT_EQ(container.read(liveSongChunkProvider).state(), (SongChunkRef {5, 1}));

    // An ordinal past the song's end is no content.
    container.read(previewSongChunkProvider).set(SongChunkRef {5, 9});
    EXPECT_FALSE(preview().derived().hasContent);
    // The slot is emptied so that the note block that follows is the preview's sole content.
    container.read(previewSongChunkProvider).set(std::nullopt);

    // A note block in preview goes live with the button and replaces the live song chunk.
    container.read(previewNoteTextProvider).set(sampleNote("Welcome"));
    // The button's tooltip follows the state through queued updates, so they must run before it is
    // read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(preview().derived().hasContent);
    EXPECT_EQ(tooltipOf(preview().sendButton()), QStringLiteral("Send Preview to Live"));
    click(preview().sendButton());
    EXPECT_EQ(container.read(liveNoteTextProvider).state(), sampleNote("Welcome"));
    EXPECT_FALSE(container.read(liveSongChunkProvider).state());
    container.read(previewNoteTextProvider).set(std::nullopt);
    QCoreApplication::processEvents();
    // Word, Strong's entry, song chunk and note are all gone from the preview by now, which is
    // what turns the tooltip round.
    EXPECT_EQ(tooltipOf(preview().sendButton()), QStringLiteral("Nothing in Preview"));

    // A video alone: the button is there, and nothing goes live.
    stage({.previewVideo = QStringLiteral("/nowhere/clip.mp4")});
    // The tooltip is the same as for content that can be sent, although the click further down
    // leaves live without a video.
    EXPECT_EQ(tooltipOf(preview().sendButton()), QStringLiteral("Send Preview to Live"));
    ASSERT_TRUE(preview().videoCard());
    // The video's corners are cut like the monitor's frame.
    auto* video = preview().videoCard()->findChild<MediaVideoPlayer*>();
    ASSERT_TRUE(video);
    // The corner pixel lies outside the mask while the middle of the top edge lies inside.
    // Checking both tells cut corners from a mask that is merely smaller than the widget.
    EXPECT_FALSE(video->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(video->mask().contains(QPoint(video->width() / 2, 0)));
    EXPECT_TRUE(video->mask().contains(QPoint(video->width() / 2, video->height() / 2)));
    click(preview().sendButton());
    EXPECT_FALSE(verses().state().liveVideo);

    // A verse goes live through the controller.
    stage({.previewVerse = verseRef(QStringLiteral("John"), 3, 16), .clearPreviewVideo = true});
    click(preview().sendButton());
    // The other kinds are checked straight after the click; a verse is polled for, since it may
    // reach live later than the click returns.
    EXPECT_TRUE(waitFor([&] { return verses().state().liveVerse.has_value(); }));
    EXPECT_FALSE(preview().videoCard());
}

TEST_F(MonitorPanelsTest, TheLivePagerMovesLiveAndPreviewTogether)
{
    // Preview and live start on different pages, 0 and 3. One step back must leave both at 2: the
    // preview takes over live's new page, as a step of its own would have gone below 0. The staged
    // Strong's entry must not prevent this.
    stage({.previewWord = wordOfPages(4),
        .liveWord = wordOfPages(4),
        .previewWordPage = 0,
        .liveWordPage = 3,
        .previewStrongs = StagedStrongs {sampleStrongs("G26"), sampleTag("G26")}});
    HeaderPager* pager = live().pager();
    ASSERT_TRUE(pager->isVisible());
    EXPECT_EQ(pager->text(), QStringLiteral("4/4"));
    EXPECT_FALSE(pager->nextButton()->isActionable());
    click(pager->previousButton());
    EXPECT_EQ(verses().state().liveWordPage, 2);
    EXPECT_EQ(verses().state().previewWordPage, 2);

    // Black hides the pager.
    stage({.liveBg = LiveBg::black});
    // The pointer was taken before the change, so the panel has to hide this same pager and not
    // replace it.
    EXPECT_FALSE(pager->isVisible());
}

TEST_F(MonitorPanelsTest, TheSelectorCallsForTheCurrentValueTooAndTakesNoFocus)
{
    // Declared before the panel, so the list outlives the callback that writes to it.
    QList<LiveBg> asked;
    // A separate panel lets the test supply its own callback, which just records the value asked
    // for and changes no state.
    GoLivePanel panel(
        container, {.isDark = true, .onLiveBgChanged = [&](LiveBg value) { asked << value; }});
    panel.resize(700, 400);
    panel.show();
    QCoreApplication::processEvents();
    for (LiveBg value : LiveBgSelector::order()) {
        QWidget* square = panel.liveBgSelector()->square(value);
        // With NoFocus neither a click nor the Tab key moves the keyboard focus to the square.
        EXPECT_EQ(square->focusPolicy(), Qt::NoFocus);
        click(square);
    }
    click(panel.liveBgSelector()->square(LiveBg::live)); // already live: asked all the same
    EXPECT_EQ(asked,
        (QList<LiveBg> {LiveBg::clear, LiveBg::white, LiveBg::black, LiveBg::live, LiveBg::live}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(panel.bgButton()->square(i)->focusPolicy(), Qt::NoFocus);
}

TEST_F(MonitorPanelsTest, TheTransparentToastComesOnlyWithAChange)
{
    BgImagePillButton* bg = live().bgButton();
    click(bg->square(0));
    EXPECT_EQ(container.read(displaySettingsNotifierProvider).state().bgMode,
        BackgroundMode::transparent);
    // The count is a fatal check because the lines after it take the first toast, which an empty
    // list does not have.
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_EQ(toasts().first()->content().title, QStringLiteral("Transparent background"));
    EXPECT_EQ(toasts().first()->durationMs(), 5000);
    // The mode is transparent already, so this click changes nothing. The first toast is still up,
    // and a count of 1 means no second one joined it.
    click(bg->square(0));
    EXPECT_EQ(toasts().size(), 1);
    // The monitor shows the checkerboard under a transparent background while live or clear.
    EXPECT_TRUE(live().body()->showsCheckerboard());
    stage({.liveBg = LiveBg::black});
    EXPECT_FALSE(live().body()->showsCheckerboard());
    // Black covers the live monitor alone; the preview goes on showing the transparent background.
    EXPECT_TRUE(preview().body()->showsCheckerboard());
}

TEST_F(MonitorPanelsTest, TheImageSquareUsesTheLastImageOrAsksThePicker)
{
    // Read afresh each time: a saved change replaces the user, which rebuilds the holder.
    auto settings = [this]() -> DisplaySettingsNotifier& {
        return container.read(displaySettingsNotifierProvider);
    };
    BgImagePillButton* bg = live().bgButton();
    // No image has been chosen yet, so both squares that need one say so in their tooltips.
    EXPECT_EQ(bg->tooltipOf(2), QStringLiteral("Choose a background image"));
    EXPECT_EQ(bg->tooltipOf(3), QStringLiteral("Select an image first"));
    click(bg->square(2));
    advance(1000); // past the double-tap wait; the picker is dismissed
    EXPECT_EQ(settings().state().bgMode, BackgroundMode::solid);

    // Stores an image address directly, as if one had been picked before; the next click on the
    // square can then use it without asking.
    settings().update(
        settings().state().copyWith({.bgImageUrl = QStringLiteral("http://x/y.png")}));
    QCoreApplication::processEvents();
    click(bg->square(2));
    // A single tap takes effect only after the double-tap wait has run out, so the clock must move
    // before the mode is read.
    advance(1000);
    EXPECT_EQ(settings().state().bgMode, BackgroundMode::image);
    EXPECT_TRUE(bg->imageOn());
    // The fit square has no such wait and is checked at once. It works now because an image is
    // set.
    click(bg->square(3));
    EXPECT_EQ(settings().state().bgFitMode, BgFitMode::fit);
}

TEST_F(MonitorPanelsTest, AnOutputPlaybackErrorIsShownOnceAndCleared)
{
    stage({.liveVideo = QStringLiteral("/videos/broken.mp4")});
    container.read(castingProvider); // the controller exists while the panel shows
    container.read(castWindowManagerProvider).onVideoError("2", "unsupported");
    QCoreApplication::processEvents();
    ASSERT_EQ(toasts().size(), 1);
    // The toast shows the panel's own fixed text, not the "unsupported" that the output reported.
    EXPECT_EQ(
        toasts().first()->content().message, QString::fromLatin1(GoLivePanel::kVideoErrorMessage));
    // Reporting the error also resets it and takes the video off live, which leaves nothing to
    // report again.
    EXPECT_FALSE(container.read(castingProvider).state().videoError);
    EXPECT_FALSE(verses().state().liveVideo);
}

TEST_F(MonitorPanelsTest, TheModeMenuPicksAModeSaysItsRuleAndIsSaved)
{
    AutoFireToggle* toggle = live().autoFire();
    EXPECT_EQ(toggle->text(), QStringLiteral("Hybrid"));
    EXPECT_GE(toggle->height(), 24) << "a framed control, not a bare word";
    click(toggle);
    ASSERT_TRUE(toggle->isOpen());
    const QList<QWidget*> rows = toggle->popover()->rows();
    // The rows run Manual, Hybrid, Auto. The fatal size check guards the index 2 used below, and
    // row 1 is checked because the mode starts as Hybrid.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(toggle->popover()->checkedRow(), 1);
    click(rows[2]);
    EXPECT_FALSE(toggle->isOpen());
    EXPECT_EQ(toggle->text(), QStringLiteral("Auto"));
    // The tooltip says the rule auto mode follows, not a promise it does not keep.
    const QString rule = tooltipOf(toggle);
    // The expected text is built from the shared constant, so a change of wording there does not
    // break this line; the two checks below still hold the wording to its meaning.
    EXPECT_EQ(
        rule, QStringLiteral("Auto — ") + QString::fromUtf8(TranscriptionText::kAutoLiveRule));
    EXPECT_FALSE(rule.contains(QLatin1String("100%")));
    EXPECT_TRUE(rule.contains(QLatin1String("Preview")));
    // The choice is saved after a delay, so the request exists only once that time has passed. The
    // saved "detection" object must hold the mode and nothing else.
    passDebounce();
    ASSERT_FALSE(puts().isEmpty());
    EXPECT_EQ(parseObject(puts().last().body).value("detection").toObject(),
        (QJsonObject {{"autoFire", "auto"}}));

    // A click that opens the menu alone changes nothing.
    click(toggle);
    EXPECT_EQ(toggle->text(), QStringLiteral("Auto"));
    // The rows are fetched again for this second opening; the earlier list belongs to the first
    // one.
    click(toggle->popover()->rows()[0]);
    EXPECT_EQ(toggle->text(), QStringLiteral("Manual"));
    EXPECT_EQ(tooltipOf(toggle), QStringLiteral("Manual — detections wait for your tap"));
}

TEST_F(MonitorPanelsTest, ALiveVideoShowsTheMirrorOnlyWhileLive)
{
    stage({.liveVideo = QStringLiteral("/nowhere/clip.mp4")});
    // The mirror exists only while the live background is `live`. Under white the body holds an
    // ordinary screen view, and going back brings a mirror again because the video stayed in the
    // state.
    ASSERT_TRUE(live().mirror());
    stage({.liveBg = LiveBg::white});
    EXPECT_FALSE(live().mirror());
    EXPECT_TRUE(qobject_cast<DisplayScreenView*>(live().body()->child()));
    stage({.liveBg = LiveBg::live});
    EXPECT_TRUE(live().mirror());
}

} // namespace

// A Start on another device takes this device's session over: the page says so once, and the
// notice is acknowledged only when the person closes it.
TEST_F(MonitorPanelsTest, ASessionTakenOverElsewhereIsToldOnceAndAcknowledgedOnClose)
{
    SessionUsageNotifier& usage = container.read(sessionUsageProvider);
    // A session is set up first, so that there is one to be taken over.
    runTask(usage.hydrateFromStart(1800, "s-1", QDateTime::currentDateTimeUtc(), 0));
    runTask(usage.clearLocal(/*kickedFromElsewhere=*/true));
    QCoreApplication::processEvents();
    QList<DismissibleDialog*> dialogs = window->findChildren<DismissibleDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    DismissibleDialog* dialog = dialogs.first();
    EXPECT_EQ(dialog->titleLabel()->text(), "Session ended on another device");
    EXPECT_TRUE(usage.state().sessionEndedElsewhere) << "not acknowledged before it is closed";

    // The same state told again raises no second dialog.
    runTask(usage.clearLocal(/*kickedFromElsewhere=*/true));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->findChildren<DismissibleDialog*>().size(), 1);

    click(dialog->closeButton());
    // The acknowledgement follows the close and may come a little later, so it is polled for.
    EXPECT_TRUE(waitFor([&] { return !usage.state().sessionEndedElsewhere; }));
}
