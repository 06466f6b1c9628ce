/*
 * Drives the stage controller through its send, present, clear and remote operations and compares
 * the resulting preview and live sides with exact expected values. The fixture supplies the
 * controller, the chapter state, a planted scripture source and the song and note slots, which are
 * notifiers of their own beside the stage. Operations that may load a chapter are handed to
 * runTask, and their results are checked after it. Most verse operations act on the loaded
 * chapter, so loadJohn3 comes first where a verse must be found.
 */
#include "staging_fixture.h"
#include "support/planted_stage.h"
#include "support/task_runner.h"

#include <QSignalSpy>

namespace {

class StagingOpsTest : public StagingTest {
protected:
    // A song chunk and a note in both sides' slots, to see that they are left alone.
    void fillSongAndNoteSlots()
    {
        songSlot(false).set(SongChunkRef {1, 1});
        songSlot(true).set(SongChunkRef {1, 2});
        noteSlot(false).set(sampleNote("preview note"));
        noteSlot(true).set(sampleNote("live note"));
    }

    // One emptied slot on either side makes this false, so a single check covers all four.
    bool songAndNoteSlotsFull()
    {
        return songSlot(false).state() && songSlot(true).state() && noteSlot(false).state()
            && noteSlot(true).state();
    }
};

} // namespace

TEST_F(StagingOpsTest, VerseOperationsNeedTheVerseInTheLoadedChapter)
{
    fillSongAndNoteSlots();
    controller().sendToPreview(3); // no chapter loaded
    controller().sendRangeToLive(3, 5);
    controller().addToDeck(3);
    // Compares the whole chapter state with a default one, so a refused call may not leave a
    // selection or an error behind either.
    EXPECT_EQ(state(), VersesState());

    loadJohn3();
    // Taken after the load, because loading itself changes the state; the refused calls below must
    // add nothing to it.
    const VersesState loaded = state();
    // John 3 ends at verse 36 here, so 37 is one past the end and 0 lies before the first verse.
    // The range 40 to 42 starts outside the chapter, so there is no part of it to stage.
    controller().sendToPreview(37);
    controller().sendToLive(0);
    controller().sendRangeToPreview(40, 42);
    EXPECT_EQ(state(), loaded);
    EXPECT_TRUE(songAndNoteSlotsFull());
}

TEST_F(StagingOpsTest, VerseFromTheLoadedChapter)
{
    loadJohn3();
    controller().sendToLive(16);
    // A single verse has no verseEnd and its text carries no leading number, unlike the ranges in
    // the next test.
    EXPECT_EQ(controller().liveVerse(),
        (VerseRef {"John", 3, 16, std::nullopt, "John 3:16 text", QStringLiteral("KJV")}));
}

TEST_F(StagingOpsTest, RangesHoldAtMostThreeNumberedVerses)
{
    struct Case {
        int first;
        int last;
        int verse;
        int verseEnd;
        const char* text;
    };
    // The end is cut to the first verse plus two, so 16 to 20 becomes 16 to 18. An end before the
    // start shrinks to the first verse, still written in the numbered form with verseEnd set. An
    // end past the chapter stops at its last verse, so 35 to 40 gives 35 and 36.
    const Case cases[] = {
        {16, 20, 16, 18, "16 John 3:16 text\n17 John 3:17 text\n18 John 3:18 text"},
        {16, 10, 16, 16, "16 John 3:16 text"},
        {35, 40, 35, 36, "35 John 3:35 text\n36 John 3:36 text"},
    };
    loadJohn3();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        controller().sendRangeToPreview(c.first, c.last);
        // Stops the test here if nothing was staged, since the lines below dereference the
        // optional.
        ASSERT_TRUE(controller().previewVerse());
        EXPECT_EQ(controller().previewVerse()->verse, c.verse);
        EXPECT_EQ(controller().previewVerse()->verseEnd, c.verseEnd);
        EXPECT_EQ(controller().previewVerse()->text, QString::fromUtf8(c.text));
        EXPECT_EQ(controller().previewVerse()->version, QStringLiteral("KJV"));
    }
}

TEST_F(StagingOpsTest, PagesTravelWithTheirEntriesAndStayWhenCleared)
{
    controller().sendWordToPreview(sampleWord("grace"), 2);
    controller().sendStrongsToLive(sampleStrongs("G26"), sampleTag("G26"), 4);
    EXPECT_EQ(controller().previewWordPage(), 2);
    EXPECT_EQ(controller().liveStrongsPage(), 4);

    // Presenting fills both sides at once, so page 1 replaces the 2 that preview held from the
    // earlier send.
    controller().presentWord(sampleWord("mercy"), 1);
    EXPECT_EQ(controller().previewWordPage(), 1);
    EXPECT_EQ(controller().liveWordPage(), 1);
    // A Strong's entry going live takes the word's place, yet the word's page number is left as it
    // was.
    controller().presentStrongs(sampleStrongs("H2617"), sampleTag("H2617"), 3);
    EXPECT_FALSE(controller().liveWord());
    EXPECT_EQ(controller().liveWordPage(), 1); // the cleared word's page stays
    EXPECT_EQ(controller().previewStrongsPage(), 3);
    EXPECT_EQ(controller().liveStrongsPage(), 3);

    // Setters store what they get; the views clamp.
    controller().setPreviewWordPage(-3);
    // There is no live word at this point; the page is stored all the same.
    controller().setLiveWordPage(99);
    controller().setPreviewStrongsPage(7);
    controller().setLiveStrongsPage(0);
    EXPECT_EQ(controller().previewWordPage(), -3);
    EXPECT_EQ(controller().liveWordPage(), 99);
    EXPECT_EQ(controller().previewStrongsPage(), 7);
    EXPECT_EQ(controller().liveStrongsPage(), 0);
    // A page number out of range does not remove the entry it belongs to.
    EXPECT_TRUE(controller().previewStrongs() && controller().liveStrongs());
}

TEST_F(StagingOpsTest, LiveBackground)
{
    controller().sendLibraryImageToLive("sky.png");
    // Created after the image is sent, so it counts only what setLiveBg causes. Setting the
    // background already in force must not notify listeners.
    QSignalSpy changes(&controller(), &NotifierBase::stateChanged);
    controller().setLiveBg(LiveBg::live);
    EXPECT_EQ(changes.count(), 0);

    // Black hides the image without dropping it, and sending another image leaves the background
    // black.
    controller().setLiveBg(LiveBg::black);
    EXPECT_EQ(controller().liveLibraryImage(), QStringLiteral("sky.png"));
    controller().sendLibraryImageToLive("sea.png");
    EXPECT_EQ(controller().liveBg(), LiveBg::black);

    // Clear, unlike black, removes the image. The next video sent from that state brings the
    // background back to live.
    controller().setLiveBg(LiveBg::clear);
    EXPECT_FALSE(controller().liveLibraryImage());
    controller().sendVideoToLive("intro.mp4");
    EXPECT_EQ(controller().liveBg(), LiveBg::live);

    // clearLive empties the side but keeps the chosen white; staging a note then switches to live.
    controller().setLiveBg(LiveBg::white);
    controller().clearLive();
    EXPECT_EQ(controller().liveBg(), LiveBg::white);
    controller().stageNoteText(sampleNote("Point one"));
    EXPECT_EQ(controller().liveBg(), LiveBg::live);
    EXPECT_EQ(noteSlot(true).state(), sampleNote("Point one"));
}

TEST_F(StagingOpsTest, PreviewRefLoadsTheChapterOrStops)
{
    loadJohn3();
    // The end verse 2 lies before the start verse 3, so the reference is staged as the single
    // verse 3 with no verseEnd.
    runTask(controller().previewRef("Genesis", 1, 3, 2));
    EXPECT_EQ(state().loadedBook, QStringLiteral("Genesis"));
    EXPECT_EQ(state().selectedVerse, 3);
    EXPECT_EQ(controller().previewVerse()->displayRef(), QStringLiteral("Genesis 1:3 (KJV)"));
    EXPECT_FALSE(controller().previewVerse()->verseEnd);

    // Snapshots for the failing load below: a chapter that cannot be loaded must set the error and
    // leave both sides untouched.
    const std::optional<VerseRef> previewBefore = controller().previewVerse();
    const std::optional<VerseRef> liveBefore = controller().liveVerse();
    runTask(controller().presentRef("Jude", 2, 1));
    EXPECT_EQ(controller().previewVerse(), previewBefore);
    EXPECT_EQ(controller().liveVerse(), liveBefore);
    EXPECT_TRUE(state().error);

    // A loaded chapter lacking the verse selects it but stages nothing.
    runTask(controller().presentRef("John", 3, 50));
    EXPECT_EQ(state().selectedVerse, 50);
    EXPECT_EQ(controller().previewVerse(), previewBefore);
    EXPECT_FALSE(controller().liveVerse());
}

TEST_F(StagingOpsTest, SendPreviewToLiveOpensTheVersesChapterInItsVersion)
{
    const BibleVersion niv = bibleVersion("NIV", BibleVersionSource::easyworship, 2);
    source().versionList.append(niv);
    // Keyed the way the controller builds its cache key, so that loading Romans 8 in this version
    // finds the planted text.
    source().chapters.insert(
        VersesController::cacheKey("Romans", 8, niv), chapterText("Romans", 8, 39));
    loadJohn3();
    const VerseRef detected {"Romans", 8, 28, std::nullopt, "all things", QStringLiteral("NIV")};
    // The false keeps the detection on the preview side.
    runTask(controller().stageDetectionRef(detected, false));
    EXPECT_FALSE(controller().liveVerse());
    EXPECT_EQ(state().loadedBook, QStringLiteral("John")); // preview only: nothing loads

    runTask(controller().sendPreviewToLive());
    // The live verse keeps the detected text "all things" instead of taking the wording of the
    // chapter that gets loaded.
    EXPECT_EQ(controller().liveVerse(), detected);
    EXPECT_EQ(source().selections, QStringList {"NIV"});
    EXPECT_EQ(state().loadedBook, QStringLiteral("Romans"));
    EXPECT_EQ(state().loadedVersion, QStringLiteral("NIV"));
    EXPECT_EQ(state().selectedVerse, 28);
}

TEST_F(StagingOpsTest, SendPreviewToLivePromotesOnlyVersesAndImages)
{
    controller().sendWordToPreview(sampleWord("grace"));
    const VersesState before = state();
    runTask(controller().sendPreviewToLive());
    // A previewed word is not promoted, and the chapter state must not move either.
    EXPECT_EQ(state(), before);

    controller().sendVideoToPreview("intro.mp4");
    runTask(controller().sendPreviewToLive());
    EXPECT_FALSE(controller().liveVideo());

    controller().sendLibraryImageToPreview("sky.png");
    runTask(controller().sendPreviewToLive());
    EXPECT_EQ(controller().liveLibraryImage(), QStringLiteral("sky.png"));
    // Promotion copies the image, so preview still shows it afterwards.
    EXPECT_EQ(controller().previewLibraryImage(), QStringLiteral("sky.png"));
}

TEST_F(StagingOpsTest, LiveDetectionSwitchesVersionOnlyWhenAsked)
{
    const BibleVersion niv = bibleVersion("NIV", BibleVersionSource::easyworship, 2);
    source().versionList.append(niv);
    source().chapters.insert(
        VersesController::cacheKey("John", 3, niv), chapterText("John", 3, 36));
    // The text "detected" differs from the planted chapter text, which shows whether the verse was
    // staged as given or looked up.
    const VerseRef detected {"John", 3, 16, 17, "detected", QStringLiteral("NIV")};

    runTask(controller().stageDetectionRef(detected, true));
    EXPECT_TRUE(source().selections.isEmpty());
    EXPECT_EQ(state().loadedVersion, QStringLiteral("KJV"));
    EXPECT_EQ(controller().liveVerse(), detected); // staged as detected, not looked up
    EXPECT_EQ(state().selectedVerse, 16);

    // The third argument asks for the version switch; without it the call above selected no
    // version.
    runTask(controller().stageDetectionRef(detected, true, true));
    EXPECT_EQ(source().selections, QStringList {"NIV"});
    EXPECT_EQ(state().loadedVersion, QStringLiteral("NIV"));
}

TEST_F(StagingOpsTest, RemoteLiveStateIsAppliedUnderItsFlag)
{
    loadJohn3();
    controller().sendToPreview(3);
    controller().sendVideoToLive("intro.mp4");
    controller().sendToLive(4); // empties the video; put it back beside the verse
    // Controller calls empty one another's items, so this mix of verse, video, song and note is
    // planted directly.
    plantStage(container, [](StageState& s) {
        s.live.video = QStringLiteral("intro.mp4");
        s.live.songChunk = SongChunkRef {1, 2};
        s.live.note = sampleNote("live note");
    });
    const std::optional<VerseRef> previewBefore = controller().previewVerse();

    QList<bool> flags;
    // Reads the flag at the moment of each notification, which is when a listener has to tell a
    // remote change from a local one.
    auto record = [&] { flags.append(controller().applyingRemoteLiveState()); };
    // Ends with the test, before the stage changes again as the reader is disposed.
    QObject listening;
    QObject::connect(
        &container.read(stageControllerProvider), &NotifierBase::stateChanged, &listening, record);
    QObject::connect(&songSlot(true), &NotifierBase::stateChanged, &listening, record);
    QObject::connect(&noteSlot(true), &NotifierBase::stateChanged, &listening, record);

    // An empty remote state clears the live verse, song and note but leaves the live video and the
    // whole preview verse alone.
    controller().applyRemoteLiveState({});

    // Three notifications in total, all sent while the flag was up; it must be down again once the
    // call returns.
    EXPECT_EQ(flags, (QList<bool> {true, true, true}));
    EXPECT_FALSE(controller().applyingRemoteLiveState());
    EXPECT_FALSE(controller().liveVerse() || controller().liveWord() || controller().liveStrongs()
        || controller().liveLibraryImage());
    EXPECT_EQ(controller().liveVideo(), QStringLiteral("intro.mp4"));
    EXPECT_EQ(controller().previewVerse(), previewBefore);
    EXPECT_FALSE(songSlot(true).state());
    EXPECT_FALSE(noteSlot(true).state());
}
