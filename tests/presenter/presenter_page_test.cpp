/*
 * Drives the whole console page through the fixture's clock and scripted server. The tests sign in
 * first and then mostly open the page, because the layout belongs to the user and the dialogs,
 * broadcasts and restored passage belong to the page. State lives in the container's providers and
 * outlasts a closed page, which several tests use by closing and opening it again. Time moves when
 * a test advances the clock, so delays can be checked to the millisecond.
 */
#include "core/ui/dismissible_dialog.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/live_broadcast_channel.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/idle_warning_dialog.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/last_passage_store.h"
#include "presenter_samples.h"
#include "presenter_test_fixture.h"
#include "staging_fixture.h"
#include "support/planted_stage.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace {

// The verses differ by number alone, so that number is enough to tell which one arrived.
VerseRef verse(int number)
{
    return verseRef(QStringLiteral("John"), 3, number);
}

// The state starts out with its defaults, so whatever the function does not set stays at its
// default.
RemoteLiveState live(const std::function<void(RemoteLiveState&)>& stage)
{
    RemoteLiveState state;
    stage(state);
    return state;
}

} // namespace

TEST_F(PresenterTest, TheConsoleShowsTheSignedInUsersLayoutAndFollowsEachNewUser)
{
    ASSERT_TRUE(signIn(parseObject(
        R"({"panels": {"colFlex": [3400, 2000, 2000, 5300], "colSplit": [0.3, 0.4, 0.25, 0.25]}})")));
    openPage(2000, 1000);
    EXPECT_EQ(canvas().layoutState().colFlex, (std::array<int, 4> {3400, 2000, 2000, 5300}));
    // The columns share 1960 px of the page's 2000. The first weight is 3400 of 12700, which gives
    // about 524.7 px, above the column's minimum.
    EXPECT_NEAR(canvas().columnWidths()[0], 1960 * 3400.0 / 12700, 0.01);

    // A new record of the user with a broken member: the defaults, and the next change
    // overwrites it.
    document = parseObject(
        R"({"panels": {"colFlex": [0, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]}})");
    User replaced = *state().user;
    replaced.displaySettings = document;
    auth().replaceUser(replaced);
    // One weight of 0 makes the whole member invalid, so the valid split ratios beside it are
    // dropped as well.
    EXPECT_TRUE(waitFor([&] { return canvas().layoutState() == PresenterLayoutState {}; }));
    // Changing one split saves the complete layout, so the default weights replace the broken ones
    // in the saved settings.
    container.read(presenterLayoutProvider).setColSplit(0, 0.5);
    passDebounce();
    ASSERT_FALSE(puts().isEmpty());
    EXPECT_EQ(
        savedPanels(puts().size() - 1).value("colFlex").toArray(), (QJsonArray {25, 25, 25, 25}));
    EXPECT_DOUBLE_EQ(canvas().layoutState().colSplit[0], 0.5);

    // Signed out, nothing of this user's layout stays.
    runTask(auth().signOut());
    EXPECT_TRUE(waitFor([&] { return canvas().layoutState() == PresenterLayoutState {}; }));
}

TEST_F(PresenterTest, LayoutChangesAreSavedLocalOnesOnlyAndAFailedSaveKeepsTheLocalLayout)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    // Read afresh each time: a saved layout replaces the user, which rebuilds the holder.
    const auto layout
        = [this]() -> PresenterLayout& { return container.read(presenterLayoutProvider); };
    // There are four splits, so index 4 does not exist, and the next line passes three weights
    // where four are needed. Both calls are ignored, and nothing is sent even after the save
    // delay.
    layout().setColSplit(4, 0.5);
    layout().setColFlex({1, 2, 3});
    advance(600);
    EXPECT_TRUE(puts().isEmpty());

    layout().resetToDefaults(); // the defaults already: saved all the same
    passDebounce();
    EXPECT_EQ(puts().size(), 1);

    layout().applyRemote(PresenterLayoutState {{3, 2, 2, 5}, {0.3, 0.4, 0.25, 0.25}});
    // The mark for a remote change is down again once the call returns, so the local change
    // further down is saved as usual.
    EXPECT_FALSE(layout().applyingRemote());
    advance(600);
    // The remote layout was taken over without a save; the count still stands at the one from the
    // reset.
    EXPECT_EQ(puts().size(), 1);

    // The failing answer has to be in place before the change whose save it is to meet.
    putAnswer = ScriptedHttpServer::reply(500, R"({"message": "down"})");
    layout().setColFlex({4, 3, 2, 1});
    passDebounce();
    // The second request did go out, and its failure does not roll the local weights back.
    EXPECT_EQ(puts().size(), 2);
    EXPECT_EQ(layout().state().colFlex, (std::array<int, 4> {4, 3, 2, 1}));
}

TEST_F(PresenterTest, LiveVerseChangesWithin50msGiveOneBroadcast100msAfterTheFirst)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    PresenterPage& shown = openPage();
    QList<LiveBroadcastPayload> sent;
    QObject::connect(shown.broadcastChannel(), &LiveBroadcastChannel::posted,
        [&](const LiveBroadcastPayload& payload) { sent.append(payload); });
    VersesController& verses = container.read(versesControllerProvider);
    const auto setLive = [&](int n) {
        verses.applyRemoteLiveState(live([n](RemoteLiveState& s) { s.verse = verse(n); }));
    };
    // The changes come at 0, 25 and 50 ms. The wait runs from the first one and is not restarted:
    // nothing is sent at 99 ms, and at 100 ms one message goes out with the latest verse, 3. A
    // restarted wait would have ended at 150 ms.
    setLive(1);
    clock.advance(25);
    setLive(2);
    clock.advance(25);
    setLive(3);
    clock.advance(49);
    EXPECT_TRUE(sent.isEmpty());
    clock.advance(1);
    ASSERT_EQ(sent.size(), 1);
    ASSERT_TRUE(sent[0].verse);
    EXPECT_EQ(sent[0].verse->verse, 3);
    // The two later changes started no wait of their own, so nothing more follows.
    clock.advance(500);
    EXPECT_EQ(sent.size(), 1);

    // Leaving the page in between drops the pending one.
    setLive(4);
    LiveBroadcastChannel* channel = shown.broadcastChannel();
    // Without something pending, the silence checked after closing would prove nothing.
    EXPECT_TRUE(shown.isBroadcastPending());
    // Drops every connection from this channel, the recorder above included; the counter below is
    // attached after it.
    QObject::disconnect(channel, nullptr, nullptr, nullptr);
    int afterLeaving = 0;
    QObject::connect(channel, &LiveBroadcastChannel::posted, [&] { ++afterLeaving; });
    closePage();
    // Well past the 100 ms at which the pending broadcast would have been due.
    clock.advance(500);
    EXPECT_EQ(afterLeaving, 0);
}

TEST_F(PresenterTest, NewLiveContentTakesTheSongChunkOffButABackgroundChangeDoesNot)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    // State set directly, so only the console can take the chunk off.
    const auto put
        = [&](const std::function<void(StageState&)>& change) { plantStage(container, change); };
    SongChunkSlot& chunk = container.read(liveSongChunkProvider);
    const SongChunkRef song {.songId = 4, .ordinal = 2};
    const struct {
        // Four rows fill one live slot each and must take the chunk off. The last two change the
        // stage while those slots stay empty, so the chunk must stay.
        const char* name;
        std::function<void(StageState&)> change;
        bool takesItOff;
    } cases[] = {
        {"a live verse", [](StageState& s) { s.live.verse = verse(16); }, true},
        {"a live word", [](StageState& s) { s.live.word = wordEntry("grace"); }, true},
        {"a live Strong's entry",
            [](StageState& s) {
                s.live.strongs = StagedStrongs {strongsEntry("G26"), strongsTag("G26", {}, {})};
            },
            true},
        {"a library image", [](StageState& s) { s.live.libraryImage = "https://x/bg.jpg"; }, true},
        {"only the live background", [](StageState& s) { s.liveBg = LiveBg::black; }, false},
        {"a change that leaves the four slots empty", [](StageState& s) { s.live.wordPage = 3; },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The slots are emptied before the chunk is set, so each row starts with the chunk as the
        // only live content and just the row's own change can take it off.
        put([](StageState& s) {
            s.live.verse.reset();
            s.live.word.reset();
            s.live.strongs.reset();
            s.live.libraryImage.reset();
            s.liveBg = LiveBg::live;
        });
        chunk.set(song);
        put(c.change);
        EXPECT_EQ(chunk.state().has_value(), !c.takesItOff);
    }
}

TEST_F(PresenterTest, TheIdleDialogOpensOncePerRisingEdgeAndItsButtonsActOnce)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    TranscriptionController& transcription = container.read(transcriptionControllerProvider);
    QStringList stops;
    QObject::connect(&transcription, &TranscriptionController::stopped,
        [&](const QString& reason) { stops.append(reason); });
    // A closed dialog can still be found under the window, so closed ones are left out of the
    // count.
    const auto dialogs = [&] {
        QList<IdleWarningDialog*> open;
        for (auto* dialog : window->findChildren<IdleWarningDialog*>()) {
            if (!dialog->isClosed())
                open.append(dialog);
        }
        return open;
    };

    transcription.setIdleWarning(true);
    ASSERT_EQ(dialogs().size(), 1);
    transcription.setIdleWarning(true);
    EXPECT_EQ(dialogs().size(), 1) << "the flag staying up opens nothing more";

    // Continuing closes the dialog and also lowers the flag, and only a lowered flag can rise
    // again to open the next dialog.
    QTest::mouseClick(dialogs()[0]->continueButton(), Qt::LeftButton);
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_FALSE(transcription.state().idleWarning);

    transcription.setIdleWarning(true);
    ASSERT_EQ(dialogs().size(), 1);
    // Left unanswered for 120,000 ms, the dialog stops the session and closes. The list must hold
    // exactly one stop, so the countdown of the dialog continued earlier must not fire as well.
    clock.advance(120'000);
    EXPECT_EQ(stops, QStringList {"manual"});
    EXPECT_TRUE(dialogs().isEmpty());
    // As much time again brings no second stop, since the countdown ended with its dialog.
    clock.advance(120'000);
    EXPECT_EQ(stops.size(), 1);
}

TEST_F(PresenterTest, TheKickIsAcknowledgedOnlyAfterItsDialogCloses)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    openPage();
    container.read(sessionUsageProvider).clearLocal(true);
    // The dialog is looked for straight after the call, without waiting, so it has to be raised
    // while the flag is being set.
    auto* dialog = window->findChild<DismissibleDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Session ended on another device"));
    // Showing the dialog is not enough to lower the flag; the click on its close button does that.
    EXPECT_TRUE(container.read(sessionUsageProvider).state().sessionEndedElsewhere);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(container.read(sessionUsageProvider).state().sessionEndedElsewhere);
}

TEST_F(PresenterTest, TheLastPassageComesBackAfterTheFirstFrameUnlessAChapterIsLoaded)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    LastPassageStore& last = container.read(lastPassageStoreProvider);
    // The passage is stored before the page opens, since the page looks for it on opening.
    last.remember(QStringLiteral("John"), 3, 16);
    openPage();
    // The restore comes after the first frame, so the selected verse is polled for before the
    // state is read.
    ASSERT_TRUE(waitFor(
        [&] { return container.read(versesControllerProvider).state().selectedVerse == 16; }));
    const VersesState& verses = container.read(versesControllerProvider).state();
    EXPECT_EQ(verses.loadedBook, QStringLiteral("John"));
    EXPECT_EQ(verses.loadedChapter, 3);

    // A chapter loaded before the first frame wins.
    closePage();
    // The controller outlives the page and still has John 3 loaded, so the newly stored Genesis
    // passage must not replace it.
    last.remember(QStringLiteral("Genesis"), 1, 2);
    openPage();
    // Gives a restore time to happen, so the check that follows would notice one.
    advance(100);
    EXPECT_EQ(container.read(versesControllerProvider).state().loadedBook, QStringLiteral("John"));
}
