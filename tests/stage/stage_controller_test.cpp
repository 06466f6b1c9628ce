/*
 * Tests the rules for what the preview and live sides of the stage hold, and for the live
 * background. The StageRule tests pass plain StageState values through Stage::presented and
 * Stage::withdrawn, starting from a side with every slot filled so that a slot wrongly kept or
 * emptied shows. The StageHolders tests write through the verses controller and the song and note
 * providers, then read back through the others, because a change made through one must be seen by
 * the rest.
 */
#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/services/song_staging.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace {

NoteDisplay stageTestNote(const QString& text)
{
    NoteDisplay note;
    note.plainText = text;
    return note;
}

// Something in every slot of the side, pages 3 and 4, the live background as given.
StageState stageFilledOn(StageSide side, LiveBg background)
{
    StageState state;
    // A reference into the state that is returned, so the writes below fill that side. The other
    // side keeps its default slots.
    StageSlots& held = state.side(side);
    held.verse = VerseRef {"John", 3, 16, std::nullopt, "old", QStringLiteral("KJV")};
    // The slot must hold an entry before the next line can write through it.
    held.word = WordEntry {};
    held.word->word = QStringLiteral("old word");
    // Pages 3 and 4 differ from each other and from the pages 2 and 5 that the new content brings,
    // so a kept page can be told from a replaced one.
    held.wordPage = 3;
    held.strongs = StagedStrongs {};
    held.strongsPage = 4;
    held.libraryImage = QStringLiteral("old.png");
    held.video = QStringLiteral("old.mp4");
    held.songChunk = SongChunkRef {7, 1};
    held.note = stageTestNote(QStringLiteral("old note"));
    // Set for the preview side too, so a test can see that presenting there leaves it alone.
    state.liveBg = background;
    return state;
}

// Which slots are filled, in the order verse, word, Strong's, image, video, song, note.
std::string stageFilledSlots(const StageSlots& held)
{
    std::string out;
    // The position in this list is the position in the string: a side with just a verse gives
    // "scccccc". The withdrawal test indexes the string by the number of a StageSlot, so the two
    // orders must stay the same.
    for (bool filled : {bool(held.verse), bool(held.word), bool(held.strongs),
             bool(held.libraryImage), bool(held.video), bool(held.songChunk), bool(held.note)})
        out += filled ? 's' : 'c';
    return out;
}

// One kind of content with the slots and backgrounds expected after it is presented.
struct PresentRow {
    const char* name;
    StageContent content;
    // In the form stageFilledSlots returns, with one 's' for the slot the content goes to.
    const char* filled;
    // The live background after presenting live over black, and over clear.
    LiveBg overBlack;
    LiveBg overClear;
};

} // namespace

// The side starts full, so six slots must be emptied as the seventh takes the new content.
TEST(StageRule, PresentingFillsOneSlotAndSetsTheBackgroundByKind)
{
    WordEntry word;
    word.word = QStringLiteral("new word");
    const std::vector<PresentRow> rows = {
        {"verse", VerseRef {"John", 1, 1, std::nullopt, "new", {}}, "scccccc", LiveBg::live,
            LiveBg::live},
        {"word", StagedWord {word, 2}, "csccccc", LiveBg::live, LiveBg::live},
        {"Strong's", StagedStrongsPage {{}, 5}, "ccscccc", LiveBg::live, LiveBg::live},
        {"image", StagedImage {QStringLiteral("new.png")}, "cccsccc", LiveBg::black, LiveBg::live},
        {"video", StagedVideo {QStringLiteral("new.mp4")}, "ccccscc", LiveBg::black, LiveBg::live},
        {"song chunk", SongChunkRef {8, 2}, "cccccsc", LiveBg::black, LiveBg::clear},
        {"note", stageTestNote(QStringLiteral("new note")), "ccccccs", LiveBg::live, LiveBg::live},
    };
    for (const PresentRow& row : rows) {
        SCOPED_TRACE(row.name);
        // These two starts tell the three background rules apart. A verse turns both into live, an
        // image keeps black but turns clear into live, and a song chunk keeps both as they were.
        for (LiveBg background : {LiveBg::black, LiveBg::clear}) {
            const StageState live = Stage::presented(
                stageFilledOn(StageSide::live, background), StageSide::live, row.content);
            EXPECT_EQ(stageFilledSlots(live.live), row.filled);
            EXPECT_EQ(live.liveBg, background == LiveBg::black ? row.overBlack : row.overClear);

            // The preview side never touches the live background.
            const StageState preview = Stage::presented(
                stageFilledOn(StageSide::preview, background), StageSide::preview, row.content);
            EXPECT_EQ(stageFilledSlots(preview.preview), row.filled);
            EXPECT_EQ(preview.liveBg, background);
        }
    }

    // Pages stay with their side unless the content brings its own.
    const StageState versed = Stage::presented(stageFilledOn(StageSide::live, LiveBg::live),
        StageSide::live, VerseRef {"John", 1, 1, std::nullopt, "new", {}});
    // A verse has no page of its own, so both pages stay although the word and Strong's slots were
    // emptied.
    EXPECT_EQ(versed.live.wordPage, 3);
    EXPECT_EQ(versed.live.strongsPage, 4);
    const StageState worded = Stage::presented(
        stageFilledOn(StageSide::live, LiveBg::live), StageSide::live, StagedWord {word, 2});
    // StagedWord brings page 2, which replaces the 3 set by stageFilledOn.
    EXPECT_EQ(worded.live.wordPage, 2);
}

TEST(StageRule, WithdrawingEmptiesOnlyItsOwnSlot)
{
    for (StageSlot slot : {StageSlot::verse, StageSlot::word, StageSlot::strongs,
             StageSlot::libraryImage, StageSlot::video, StageSlot::songChunk, StageSlot::note}) {
        // The trace shows the slot's number, which is also its index in the expected string.
        SCOPED_TRACE(int(slot));
        const StageState before = stageFilledOn(StageSide::live, LiveBg::black);
        const StageState after = Stage::withdrawn(before, StageSide::live, slot);
        // Starts as a full side and clears one letter. For the video, index 4, it becomes
        // "sssscss".
        std::string expected(7, 's');
        expected[std::size_t(slot)] = 'c'; // the slots in StageContent's order
        EXPECT_EQ(stageFilledSlots(after.live), expected);
        // Pages stay even when the word or Strong's slot is the one withdrawn.
        EXPECT_EQ(after.live.wordPage, 3);
        EXPECT_EQ(after.live.strongsPage, 4);
        EXPECT_EQ(after.liveBg, LiveBg::black);
        EXPECT_EQ(after.preview, before.preview);
    }
}

TEST(StageHolders, ASongChunkSetIsPresentedAndANoteBlockIsPlacedBeside)
{
    ProviderContainer container;
    VersesController& verses = container.read(versesControllerProvider);
    // Each side gets a different image, so the checks below can tell which side a later change
    // reached.
    verses.sendLibraryImageToPreview(QStringLiteral("a.png"));
    verses.sendLibraryImageToLive(QStringLiteral("b.png"));

    // The notes editor shows its block beside what preview holds; a song chunk takes the side.
    container.read(previewNoteTextProvider).set(stageTestNote(QStringLiteral("typed")));
    EXPECT_EQ(verses.previewLibraryImage(), QStringLiteral("a.png"));
    // Unlike the note above, a chunk goes through the presenting rule, so the image on live has to
    // go.
    container.read(liveSongChunkProvider).set(SongChunkRef {2, 1});
    EXPECT_FALSE(verses.liveLibraryImage());

    // Emptying a slot withdraws that content only.
    container.read(liveSongChunkProvider).set(std::nullopt);
    container.read(previewNoteTextProvider).set(std::nullopt);
    const StageState& stage = container.read(stageControllerProvider).state();
    // The displaced b.png does not come back when the chunk is withdrawn; live ends with nothing
    // in it.
    EXPECT_EQ(stage.live, StageSlots {});
    EXPECT_EQ(stage.preview.libraryImage, QStringLiteral("a.png"));
    EXPECT_FALSE(stage.preview.note);
}

TEST(StageHolders, SongsAndNotesShowTheStageAndOutliveASignedOutReader)
{
    ProviderContainer container;
    VersesController& verses = container.read(versesControllerProvider);
    verses.sendLibraryImageToPreview(QStringLiteral("a.png"));
    // Black is the start from which a song chunk leaves the background alone, as checked after
    // presentChunk.
    verses.setLiveBg(LiveBg::black);

    // A chunk presented from the songs displaces the verses' content on both sides.
    SongStaging::presentChunk(container, SongChunkRef {4, 2});
    // The inner parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(container.read(selectedSongChunkProvider).state(), (SongChunkRef {4, 2}));
    EXPECT_EQ(container.read(previewSongChunkProvider).state(), (SongChunkRef {4, 2}));
    EXPECT_EQ(container.read(liveSongChunkProvider).state(), (SongChunkRef {4, 2}));
    EXPECT_FALSE(verses.previewLibraryImage());
    EXPECT_EQ(verses.liveBg(), LiveBg::black);

    // Signing out starts the reader afresh; the songs' and notes' slots stay.
    container.read(previewNoteTextProvider).set(stageTestNote(QStringLiteral("kept")));
    container.read(versesControllerProvider).sendLibraryImageToLive(QStringLiteral("b.png"));
    container.read(liveSongChunkProvider).set(SongChunkRef {4, 3});
    container.invalidate(versesControllerProvider);
    // The test runs no event loop, so pending deferred deletes are delivered by hand. The verses
    // reference must not be used from here on, which is why the controller is read again below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const VersesController& fresh = container.read(versesControllerProvider);
    EXPECT_FALSE(fresh.liveLibraryImage());
    // The background was set to black above; a newly built controller starts at live.
    EXPECT_EQ(fresh.liveBg(), LiveBg::live);
    EXPECT_EQ(container.read(liveSongChunkProvider).state(), (SongChunkRef {4, 3}));
    EXPECT_EQ(container.read(previewNoteTextProvider).state()->plainText, QStringLiteral("kept"));
}
