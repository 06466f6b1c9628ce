/*
 * Checks how key presses drive what is staged. The ShortcutRouting tests feed keys and modifiers
 * straight to the lookup functions; the ShortcutsTest ones stage content through the controller,
 * send a key with press and read the state back. The return value of press is checked apart from
 * the effect, because a key can be consumed while nothing changes.
 */
#include "core/async/async.h"
#include "features/verses/services/global_shortcut_actions.h"
#include "platform/time/clock.h"
#include "staging_fixture.h"
#include "support/planted_stage.h"
#include "support/task_runner.h"

namespace {

class ShortcutsTest : public StagingTest {
protected:
    // Runs one key through the routing against this test's container and returns whether it was
    // consumed; false means the key is left for whatever has focus.
    bool press(
        int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool editorFocused = false)
    {
        return routeShortcutKey(container, key, modifiers, editorFocused, pageCount);
    }

    // Three pages for every word.
    WordPageCount pageCount = [](const WordEntry&) { return 3; };
};

} // namespace

TEST(ShortcutRouting, KeysAndModifiers)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<ShortcutIntent> expected;
    };
    // The keypad flag is ignored, as Qt sets it on keypad keys by itself, while Shift, Ctrl or
    // Meta on an arrow and Alt on Enter give no intent.
    const Case cases[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier, ShortcutIntent::advanceLive},
        {"Right", Qt::Key_Right, Qt::NoModifier, ShortcutIntent::advanceLive},
        {"Up", Qt::Key_Up, Qt::NoModifier, ShortcutIntent::retreatLive},
        {"Left", Qt::Key_Left, Qt::NoModifier, ShortcutIntent::retreatLive},
        {"Return", Qt::Key_Return, Qt::NoModifier, ShortcutIntent::promotePreview},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, ShortcutIntent::promotePreview},
        {"keypad arrow", Qt::Key_Down, Qt::KeypadModifier, ShortcutIntent::advanceLive},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, std::nullopt},
        {"Ctrl+Down", Qt::Key_Down, Qt::ControlModifier, std::nullopt},
        {"Meta+Down", Qt::Key_Down, Qt::MetaModifier, std::nullopt},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, std::nullopt},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, std::nullopt},
        {"Space", Qt::Key_Space, Qt::NoModifier, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcutIntentForKey(c.key, c.modifiers), c.expected);
    }
}

TEST(ShortcutRouting, SearchFocusKey)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool down;
        bool repeat;
        bool expected;
    };
    // Ctrl or Meta is enough and an added Shift changes nothing, but only the first press counts:
    // the release and the repeats of a held key do not.
    const Case cases[] = {
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, true, false, true},
        {"Meta+F", Qt::Key_F, Qt::MetaModifier, true, false, true},
        {"Ctrl+Shift+F", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, true, false, true},
        {"F alone", Qt::Key_F, Qt::NoModifier, true, false, false},
        {"Ctrl+G", Qt::Key_G, Qt::ControlModifier, true, false, false},
        {"release", Qt::Key_F, Qt::ControlModifier, false, false, false},
        {"auto-repeat", Qt::Key_F, Qt::ControlModifier, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSearchFocusKey(c.key, c.modifiers, c.down, c.repeat), c.expected);
    }
}

TEST_F(ShortcutsTest, ArrowsStepTheLiveVerseWithinTheChapter)
{
    loadJohn3();
    controller().sendToLive(35);
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(controller().liveVerse()->verse, 36);
    EXPECT_EQ(controller().previewVerse()->verse, 36);
    const VersesState atEnd = state();
    EXPECT_TRUE(press(Qt::Key_Right)); // consumed even though nothing moves
    EXPECT_EQ(state(), atEnd);
    EXPECT_TRUE(press(Qt::Key_Left));
    EXPECT_EQ(controller().liveVerse()->verse, 35);
}

TEST_F(ShortcutsTest, ModifiedKeysAndFocusedEditorsAreLeftAlone)
{
    loadJohn3();
    controller().sendToLive(5);
    // A preview verse other than the live one makes a wrongly accepted Enter visible, since it
    // would turn live verse 5 into 9.
    controller().sendToPreview(9);
    const auto before = everything();
    EXPECT_FALSE(press(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_Down, Qt::ControlModifier));
    EXPECT_FALSE(press(Qt::Key_Return, Qt::AltModifier));
    // Typing in a field: the caret keys and Enter reach the field.
    EXPECT_FALSE(press(Qt::Key_Left, Qt::NoModifier, true));
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier, true));
    EXPECT_EQ(everything(), before);
}

TEST_F(ShortcutsTest, StagedWordsArePagedInsteadOfVerses)
{
    loadJohn3();
    controller().sendToLive(5);
    // Staging a word empties the preview verse but leaves verse 5 live; the arrow then turns the
    // word to page 1 and the live verse stays put.
    controller().sendWordToPreview(sampleWord("grace"));
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(controller().previewWordPage(), 1);
    EXPECT_EQ(controller().liveVerse()->verse, 5);

    // Pages count from 0, so with three pages 2 is the last and Down cannot move it.
    controller().sendWordToLive(sampleWord("mercy"), 2);
    EXPECT_TRUE(press(Qt::Key_Down)); // the live word is on its last page
    EXPECT_EQ(controller().liveWordPage(), 2);
    EXPECT_EQ(controller().previewWordPage(), 2);
    // Two presses go from page 2 to 0; the third shows that the page stops there.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(controller().liveWordPage(), 0);
    EXPECT_EQ(controller().previewWordPage(), 0);
}

TEST_F(ShortcutsTest, StrongsEntriesAreNotPaged)
{
    // No verse or word is staged here, so the press finds nothing to move, yet the key is still
    // consumed.
    controller().sendStrongsToLive(sampleStrongs("G26"), sampleTag("G26"), 1);
    const auto before = everything();
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(everything(), before);
}

TEST_F(ShortcutsTest, EnterPromotesStrongsThenWordsAtTheirPreviewPage)
{
    controller().sendWordToPreview(sampleWord("grace"), 2);
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(controller().liveWord()->word, QStringLiteral("grace"));
    EXPECT_EQ(controller().liveWordPage(), 2);

    controller().sendStrongsToPreview(sampleStrongs("G26"), sampleTag("G26"), 0);
    // Moves the page after staging, so the 3 seen live must come from the preview's current page
    // and not from the 0 it was staged with.
    controller().setPreviewStrongsPage(3);
    EXPECT_TRUE(press(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(controller().liveStrongs(), controller().previewStrongs());
    EXPECT_EQ(controller().liveStrongsPage(), 3);
    EXPECT_FALSE(controller().liveWord());
}

TEST_F(ShortcutsTest, EnterWithOnlyASongChunkMakesItLive)
{
    loadJohn3();
    // The order matters: sendToLive empties the live note, so the note is set after it to have
    // both on screen when the chunk goes live.
    controller().sendToLive(3);
    noteSlot(true).set(sampleNote("live note"));
    // A preview video beside the chunk is not promoted.
    plantStage(container, [](StageState& s) {
        s.preview.video = QStringLiteral("intro.mp4");
        s.preview.songChunk = SongChunkRef {12, 4};
    });
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_FALSE(controller().liveVerse());
    EXPECT_FALSE(noteSlot(true).state());
    EXPECT_EQ(songSlot(true).state(), (SongChunkRef {12, 4}));
    EXPECT_EQ(controller().previewVideo(), QStringLiteral("intro.mp4"));

    // Only the video is left in the preview, and Enter does not promote it.
    songSlot(false).set(std::nullopt);
    const auto before = everything();
    EXPECT_TRUE(press(Qt::Key_Return)); // nothing to promote
    EXPECT_EQ(everything(), before);
}

TEST_F(ShortcutsTest, EnterSendsThePreviewVerseLive)
{
    loadJohn3();
    controller().sendToPreview(7);
    EXPECT_TRUE(press(Qt::Key_Return));
    // press does not wait for a task, so a zero delay lets the event loop run and a promotion
    // still under way finish before the checks.
    runTask(systemClock().delay(std::chrono::milliseconds(0)));
    ASSERT_TRUE(controller().liveVerse());
    EXPECT_EQ(controller().liveVerse()->verse, 7);
}
