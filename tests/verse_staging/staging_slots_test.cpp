/*
 * Checks, for the operations that stage, promote or clear content, what happens to the seven slots
 * on each side of the stage and to the live background. A table row names an operation and writes
 * the expected fate of the slots as letters. The single test fills both sides, takes text
 * snapshots before and after the operation and compares them letter by letter. Since everything is
 * filled first, a slot that an operation forgets to empty shows up as a failure.
 */
#include "staging_fixture.h"
#include "support/planted_stage.h"
#include "support/task_runner.h"

#include <array>
#include <functional>

namespace {

// Column order of the slot table: the preview side, then the live side.
enum Slot { slotVerse, slotWord, slotStrongs, slotImage, slotVideo, slotSong, slotNote, slotCount };
// Indexed by Slot, so the names must stay in the enum's order; they appear in failure traces only.
constexpr std::array<const char*, slotCount> kSlotNames
    = {"verse", "word", "Strong's", "image", "video", "song", "note"};

// What a slot holds on one side, as text, so "kept" and "replaced" compare simply; empty text is
// an empty slot.
struct SideSnapshot {
    std::array<QString, slotCount> held;
};

class StagingSlotsTest : public StagingTest {
protected:
    // Flattens one side to text. Page numbers and the background are left out, so a kept slot says
    // nothing about its page.
    SideSnapshot snapshot(bool live)
    {
        const StageSlots& side = live ? container.read(stageControllerProvider).state().live
                                      : container.read(stageControllerProvider).state().preview;
        SideSnapshot out;
        const auto& verseSlot = side.verse;
        const auto& wordSlot = side.word;
        const auto& strongsSlot = side.strongs;
        const auto& imageSlot = side.libraryImage;
        const auto& videoSlot = side.video;
        const auto chunk = songSlot(live).state();
        const auto noteBlock = noteSlot(live).state();
        // The text is joined to the reference, so a verse with the same reference but other words
        // still counts as replaced. The planted preview verse reads "John 3:1 (KJV)old".
        out.held[slotVerse] = verseSlot ? verseSlot->displayRef() + verseSlot->text : QString();
        out.held[slotWord] = wordSlot ? wordSlot->word : QString();
        out.held[slotStrongs] = strongsSlot ? strongsSlot->entry.id : QString();
        out.held[slotImage] = imageSlot.value_or(QString());
        out.held[slotVideo] = videoSlot.value_or(QString());
        // Only the ordinal is kept, so two chunks that share one look the same here.
        out.held[slotSong] = chunk ? QString::number(chunk->ordinal) : QString();
        out.held[slotNote] = noteBlock ? noteBlock->plainText : QString();
        return out;
    }

    // Something in every slot of both sides, none of it what the operations stage.
    void fillEverySlot(LiveBg background)
    {
        // The chapter has to be loaded because rows such as sendToPreview(16) name a verse by
        // number alone.
        loadJohn3();
        const VerseRef old {"John", 3, 1, std::nullopt, "old", QStringLiteral("KJV")};
        // Written straight into the state: the staging operations empty other slots of the side,
        // so calling them in turn could not leave all seven filled.
        plantStage(container, [&](StageState& s) {
            s.preview.verse = old;
            s.live.verse = VerseRef {"John", 3, 2, std::nullopt, "old live", QStringLiteral("KJV")};
            s.preview.word = sampleWord("old preview word");
            s.live.word = sampleWord("old live word");
            s.preview.strongs = StagedStrongs {sampleStrongs("H1"), sampleTag("H1")};
            s.live.strongs = StagedStrongs {sampleStrongs("H2"), sampleTag("H2")};
            s.preview.libraryImage = QStringLiteral("old-preview.png");
            s.live.libraryImage = QStringLiteral("old-live.png");
            s.preview.video = QStringLiteral("old-preview.mp4");
            s.live.video = QStringLiteral("old-live.mp4");
            s.preview.songChunk = SongChunkRef {7, 1};
            s.live.songChunk = SongChunkRef {7, 2};
            s.preview.note = sampleNote("old preview note");
            s.live.note = sampleNote("old live note");
            s.liveBg = background;
        });
    }
};

using Operation = std::function<void(VersesController&)>;
using BackgroundRule = std::function<LiveBg(LiveBg before)>;

LiveBg keeps(LiveBg before)
{
    return before;
}
LiveBg becomesLive(LiveBg)
{
    return LiveBg::live;
}
// Live images and videos keep a plain white or black screen.
LiveBg clearBecomesLive(LiveBg before)
{
    return before == LiveBg::clear ? LiveBg::live : before;
}

// One operation with what it should do. The two strings are read by position in Slot order, so
// "csccccc" means that the word is set and the other six slots are emptied.
struct Row {
    const char* name;
    Operation operation;
    // One letter per slot, preview side then live side: s set, c emptied, . kept.
    const char* preview;
    const char* live;
    // Given the background before the operation, returns the one expected after it.
    BackgroundRule background;
    // Runs after the slots are filled, for rows that need other content staged first.
    std::function<void(ProviderContainer&)> prepare = {};
};

// These differ from what fillEverySlot plants, because an s cell demands a changed value and not
// just a filled one.
const WordEntry kWord = sampleWord("new word");
const StrongsEntry kStrongs = sampleStrongs("G26");
const SelectedStrongsTag kTag = sampleTag("G26");
const VerseRef kDetected {"John", 3, 16, std::nullopt, "detected text", QStringLiteral("KJV")};

const std::vector<Row>& rows()
{
    // Built on the first call and kept for later ones. The lambdas take the controller as an
    // argument rather than capturing it, since the test invalidates the controller before every
    // run.
    static const std::vector<Row> table = {
        {"sendToPreview", [](auto& c) { c.sendToPreview(16); }, "scccccc", ".......", keeps},
        {"sendRangeToPreview", [](auto& c) { c.sendRangeToPreview(16, 17); }, "scccccc", ".......",
            keeps},
        {"sendToLive", [](auto& c) { c.sendToLive(16); }, ".......", "scccccc", becomesLive},
        {"sendRangeToLive", [](auto& c) { c.sendRangeToLive(16, 18); }, ".......", "scccccc",
            becomesLive},
        {"previewRef", [](auto& c) { runTask(c.previewRef("John", 3, 16)); }, "scccccc", ".......",
            keeps},
        {"presentRef", [](auto& c) { runTask(c.presentRef("John", 3, 16, 17)); }, "scccccc",
            "scccccc", becomesLive},
        {"stageDetectionRef, preview only",
            [](auto& c) { runTask(c.stageDetectionRef(kDetected, false)); }, "scccccc", ".......",
            keeps},
        {"stageDetectionRef, live", [](auto& c) { runTask(c.stageDetectionRef(kDetected, true)); },
            "scccccc", "scccccc", becomesLive},
        {"sendPreviewToLive with a preview verse", [](auto& c) { runTask(c.sendPreviewToLive()); },
            ".....cc", "scccccc", becomesLive,
            [](ProviderContainer& container) {
                VersesController& c = container.read(versesControllerProvider);
                // With every slot filled this operation promotes the image, as the next row shows,
                // so the preview is cut down to the verse first. The chunk and note are planted
                // last because sendToPreview would empty them.
                c.clearPreview();
                c.sendToPreview(16);
                // A song chunk or note block beside the verse goes too.
                plantStage(container, [](StageState& s) {
                    s.preview.songChunk = SongChunkRef {7, 3};
                    s.preview.note = sampleNote("later note");
                });
            }},
        {"sendPreviewToLive with a preview image", [](auto& c) { runTask(c.sendPreviewToLive()); },
            ".......", "cccsccc", clearBecomesLive},
        {"sendWordToPreview", [](auto& c) { c.sendWordToPreview(kWord, 1); }, "csccccc", ".......",
            keeps},
        {"sendWordToLive", [](auto& c) { c.sendWordToLive(kWord, 1); }, ".......", "csccccc",
            becomesLive},
        {"presentWord", [](auto& c) { c.presentWord(kWord, 1); }, "csccccc", "csccccc",
            becomesLive},
        {"sendStrongsToPreview", [](auto& c) { c.sendStrongsToPreview(kStrongs, kTag, 2); },
            "ccscccc", ".......", keeps},
        {"sendStrongsToLive", [](auto& c) { c.sendStrongsToLive(kStrongs, kTag, 2); }, ".......",
            "ccscccc", becomesLive},
        {"presentStrongs", [](auto& c) { c.presentStrongs(kStrongs, kTag, 2); }, "ccscccc",
            "ccscccc", becomesLive},
        {"sendLibraryImageToPreview", [](auto& c) { c.sendLibraryImageToPreview("new.png"); },
            "cccsccc", ".......", keeps},
        {"sendLibraryImageToLive", [](auto& c) { c.sendLibraryImageToLive("new.png"); }, ".......",
            "cccsccc", clearBecomesLive},
        {"sendVideoToPreview", [](auto& c) { c.sendVideoToPreview("new.mp4"); }, "ccccscc",
            ".......", keeps},
        {"sendVideoToLive", [](auto& c) { c.sendVideoToLive("new.mp4"); }, ".......", "ccccscc",
            clearBecomesLive},
        {"clearPreview", [](auto& c) { c.clearPreview(); }, "ccccccc", ".......", keeps},
        {"clearLive", [](auto& c) { c.clearLive(); }, ".......", "ccccccc", keeps},
        {"clearPreviewVideo", [](auto& c) { c.clearPreviewVideo(); }, "....c..", ".......", keeps},
        {"clearLiveVideo", [](auto& c) { c.clearLiveVideo(); }, ".......", "....c..", keeps},
        {"stageNoteText", [](auto& c) { c.stageNoteText(sampleNote("new note")); }, ".......",
            "ccccccs", becomesLive},
        {"applyRemoteLiveState with content",
            [](auto& c) {
                // Four slots of one side are filled at once here, unlike in the other rows. The
                // video is kept, the chunk and note are emptied, and the background comes from the
                // argument whatever it was before.
                c.applyRemoteLiveState({VerseRef {"John", 3, 5, std::nullopt, "remote", {}}, kWord,
                    3, StagedStrongs {kStrongs, kTag}, 1, LiveBg::white, QStringLiteral("r.png")});
            },
            ".......", "ssss.cc", [](LiveBg) { return LiveBg::white; }},
        {"applyRemoteLiveState with nothing", [](auto& c) { c.applyRemoteLiveState({}); },
            ".......", "cccc.cc", becomesLive},
    };
    return table;
}

} // namespace

TEST_F(StagingSlotsTest, EachOperationSetsEmptiesAndKeepsItsSlots)
{
    for (const Row& row : rows()) {
        // Two backgrounds are needed to tell the rules apart: over black, clearBecomesLive gives
        // the same as keeps; over clear, the same as becomesLive.
        for (LiveBg background : {LiveBg::black, LiveBg::clear}) {
            SCOPED_TRACE(std::string(row.name) + " over " + liveBgName(background).toStdString());
            // Drops the controller and the song and note slots of the previous run, so the next
            // read builds them anew; fillEverySlot then writes all seven slots of both sides.
            container.invalidate(versesControllerProvider);
            container.invalidate(previewSongChunkProvider);
            container.invalidate(liveSongChunkProvider);
            container.invalidate(previewNoteTextProvider);
            container.invalidate(liveNoteTextProvider);
            fillEverySlot(background);
            if (row.prepare)
                row.prepare(container);
            // Taken after prepare, so that a kept slot is compared with what the row itself
            // staged.
            const SideSnapshot before[2] = {snapshot(false), snapshot(true)};

            row.operation(controller());

            const SideSnapshot after[2] = {snapshot(false), snapshot(true)};
            const char* expected[2] = {row.preview, row.live};
            for (int side = 0; side < 2; ++side) {
                const QString cells = QString::fromLatin1(expected[side]).remove(QLatin1Char(' '));
                // The loop below indexes cells up to slotCount, so a row of the wrong length has
                // to stop the test here.
                ASSERT_EQ(cells.size(), slotCount) << row.name;
                for (int slot = 0; slot < slotCount; ++slot) {
                    SCOPED_TRACE(std::string(side ? "live " : "preview ") + kSlotNames[slot]);
                    const QString& was = before[side].held[slot];
                    const QString& now = after[side].held[slot];
                    switch (cells.at(slot).toLatin1()) {
                    case 's':
                        // An emptied slot also differs from what it held, so being filled is
                        // checked as well.
                        EXPECT_FALSE(now.isEmpty());
                        EXPECT_NE(now, was);
                        break;
                    case 'c':
                        EXPECT_TRUE(now.isEmpty());
                        break;
                    default:
                        EXPECT_EQ(now, was);
                        break;
                    }
                }
            }
            // Checked even for rows that touch the preview alone, whose rule is keeps.
            EXPECT_EQ(controller().liveBg(), row.background(background));
        }
    }
}
