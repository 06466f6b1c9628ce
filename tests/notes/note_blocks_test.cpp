/*
 * Checks the path from a note's text to the screen: the text is split into blocks at blank lines,
 * formatted text becomes coloured runs for drawing, and NoteBlockOperations sends chosen blocks to
 * the preview and live slots. The first tests call the free functions with literal input. The
 * fixture then joins a document controller to the operations over one provider container, so a
 * tap, key or cursor move made through either can be checked by reading the two slots and the
 * stage state. An editor must be set before there are any blocks to stage.
 */
#include "core/async/clock.h"
#include "features/auth/providers/auth_providers.h"
#include "features/notes/models/note_blocks.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/notes/render/note_block_runs.h"
#include "features/notes/services/note_block_operations.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/richtext/delta_document.h"
#include "platform/state/ref.h"
#include "staging_fixture.h"
#include "support/json_text.h"
#include "support/planted_stage.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

richtext::DeltaDocument doc(const char* json)
{
    return richtext::DeltaDocument::fromJson(jsonArray(json));
}

} // namespace

TEST(NoteBlockSpans, SplitTable)
{
    // Each expected span is start, end, text. The end lies just after the block's own line break,
    // which the text leaves out: in "A\n\nB\n" the A block covers 0 to 2 and the empty line's
    // break sits at offset 2, so B starts at 3. Only a truly empty line separates blocks; a line
    // holding one space keeps "a" and "b" together. Trimming the text does not move the start.
    struct Case {
        const char* name;
        QString text;
        std::vector<NoteBlockSpan> expected;
    };
    const Case cases[] = {
        {"one blank line", "A\n\nB\n", {{0, 2, "A"}, {3, 5, "B"}}},
        {"two blank lines", "A\n\n\nB\n", {{0, 2, "A"}, {4, 6, "B"}}},
        {"leading blank lines", "\n\nA\n", {{2, 4, "A"}}},
        {"a line of blanks joins", "a\n \nb\n", {{0, 6, "a\n \nb"}}},
        {"only blank lines", "\n\n\n", {}},
        {"only spaces", "   \n", {}},
        {"trailing blank lines", "A\n\n\n\n", {{0, 2, "A"}}},
        {"indented block keeps its start", "  A\n\nB\n", {{0, 4, "A"}, {5, 7, "B"}}},
        {"end capped at the length", "A", {{0, 1, "A"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the length that caps the last end. "A" has no line break, so its
        // end would be 2 without the cap of 1.
        EXPECT_EQ(noteBlockSpans(c.text, int(c.text.size())), c.expected);
    }
}

TEST(NoteBlockSpans, CursorMapsToTheBlockAboveOrTheLast)
{
    // "A\n\n\nB\n": A is 0..2, B is 4..6; offset 3 is the second blank line.
    const auto spans = noteBlockSpans(u"A\n\n\nB\n", 6);
    struct Case {
        int offset;
        int block;
    };
    // Offset 3 lies after A's end and before B's start, so no span holds it; the lookup still
    // gives a usable index, 1, instead of -1. An offset equal to a block's end, such as 2, counts
    // as that block.
    for (const Case c : {Case {0, 0}, Case {2, 0}, Case {3, 1}, Case {4, 1}, Case {6, 1}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(noteBlockIndexAt(spans, c.offset), c.block);
    }
    // With one blank line every offset has a block: the blank line is the upper block's.
    const auto tight = noteBlockSpans(u"A\n\nB\n", 5);
    EXPECT_EQ(noteBlockIndexAt(tight, 2), 0);
    EXPECT_EQ(noteBlockIndexAt(tight, 3), 1);
    // With no blocks at all there is no index to fall back on, so the answer is -1.
    EXPECT_EQ(noteBlockIndexAt({}, 0), -1);
}

TEST(NoteBlockRuns, FormatsRunsAndReadsSixAndEightDigitColours)
{
    const QColor base(Qt::white);
    // Seven entries go in and five runs come out: the image insert and the bare 7 carry no text
    // and are skipped. Attributes a run has no field for, such as "size", are ignored.
    const auto runs = noteBlockRuns(jsonArray(R"([
        {"insert":"Grace ","attributes":{"bold":true,"size":"huge"}},
        {"insert":{"image":"x.png"}},
        7,
        {"insert":"and","attributes":{"italic":true,"underline":true,"color":"#80ff0000"}},
        {"insert":" peace","attributes":{"color":"#00ff00"}},
        {"insert":"\n","attributes":{"align":"center"}},
        {"insert":"Amen\n","attributes":{"color":"nonsense"}}])"),
        base);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0], (NoteBlockRun {"Grace ", base, true, false, false}));
    // Eight digits are read alpha first, so 80 is the opacity and ff the red. The expected colour
    // is built with fromRgba because building a QColor straight from a QRgb drops the alpha.
    EXPECT_EQ(runs[1], (NoteBlockRun {"and", QColor::fromRgba(0x80ff0000), false, true, true}));
    EXPECT_EQ(runs[2].color, QColor::fromRgba(0xff00ff00));
    // A break inside the block stays (it starts the next line); the last operation loses its
    // one trailing break; a colour that does not read is the base colour.
    EXPECT_EQ(runs[3].text, "\n");
    EXPECT_EQ(runs[4], (NoteBlockRun {"Amen", base, false, false, false}));

    struct Case {
        QJsonValue value;
        std::optional<QColor> expected;
    };
    // The leading # is required and each digit must be hexadecimal. A JSON number gives no colour
    // and does not throw, which is what lets a run fall back to the base colour.
    const Case colours[] = {
        {"#336699", QColor::fromRgba(0xff336699)},
        {"#80336699", QColor::fromRgba(0x80336699)},
        {"336699", std::nullopt},
        {"#zz3366", std::nullopt},
        {"#", std::nullopt},
        {3, std::nullopt},
    };
    for (const Case& c : colours) {
        SCOPED_TRACE(c.value.toVariant().toString().toStdString());
        EXPECT_EQ(parseNoteHexColor(c.value), c.expected);
    }
}

class NoteBlockOperationsTest : public StagingTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, since the override and the operations below
        // work on its container.
        StagingTest::SetUp();
        container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        });
        blocks = std::make_unique<NoteBlockOperations>(container);
        // The note's text is "First\n\nSecond line\n\n\nThird\n", which makes three blocks,
        // indexes 0 to 2. The uneven gaps cover one and two blank lines, and the centred first
        // paragraph gives one slice an attribute on its break.
        editor = std::make_unique<richtext::DocumentController>(doc(R"([
            {"insert":"First"},{"insert":"\n","attributes":{"align":"center"}},
            {"insert":"\nSecond line\n\n\nThird\n"}])"));
        blocks->setEditorController(editor.get());
    }

    std::optional<NoteDisplay> preview() { return noteSlot(false).state(); }
    // A verse in preview and a black live background, so the tests see what is left alone.
    void putVerseInPreview()
    {
        VerseRef john;
        john.book = QStringLiteral("John");
        john.chapter = 3;
        john.verse = 16;
        plantStage(container, [&john](StageState& s) {
            s.preview.verse = john;
            s.liveBg = LiveBg::black;
        });
    }
    std::optional<NoteDisplay> live() { return noteSlot(true).state(); }
    // Hands the event straight to the handler, so no widget, focus or event loop takes part.
    void key(int code, QEvent::Type type = QEvent::KeyPress, Qt::KeyboardModifiers mods = {})
    {
        QKeyEvent event(type, code, mods);
        blocks->handleBlockKeyEvent(event);
    }

    std::unique_ptr<NoteBlockOperations> blocks;
    std::unique_ptr<richtext::DocumentController> editor;
};

TEST_F(NoteBlockOperationsTest, BlocksCarryTheirSliceAndTheLayoutAlignments)
{
    EXPECT_EQ(blocks->extractBlocks(), (QStringList {"First", "Second line", "Third"}));
    const QList<QJsonArray> deltas = blocks->extractBlockDeltas();
    ASSERT_EQ(deltas.size(), 3);
    // The centred paragraph's slice ends with the break that carries "align".
    EXPECT_EQ(deltas[0],
        jsonArray(R"([{"insert":"First"},{"insert":"\n","attributes":{"align":"center"}}])"));
    // The slice keeps the closing line break that the block's plain text drops, so it is a
    // complete document by itself.
    EXPECT_EQ(deltas[2], jsonArray(R"([{"insert":"Third\n"}])"));

    container.read(notesPanelLayoutProvider).setVerticalAlign(NoteVerticalAlign::lowerThirds);
    // The alignments are taken from the panel layout when the display is built, so the change made
    // just above shows without the editor being touched.
    const auto display = blocks->blockDisplayAt(1);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->plainText, "Second line");
    EXPECT_EQ(display->verticalAlign, NoteVerticalAlign::lowerThirds);
    EXPECT_EQ(display->horizontalAlign, NoteHorizontalAlign::left);
    // Three blocks end at index 2, so 3 is the first index past the end.
    EXPECT_FALSE(blocks->blockDisplayAt(3));
    EXPECT_FALSE(blocks->blockDisplayAt(-1));

    blocks->setEditorController(nullptr);
    EXPECT_TRUE(blocks->extractBlocks().isEmpty());
    EXPECT_FALSE(blocks->blockDisplayAt(0));
    EXPECT_FALSE(blocks->cursorBlockIndex());
}

TEST_F(NoteBlockOperationsTest, TapStagesToPreviewAndDoubleTapSendsLiveAsWell)
{
    putVerseInPreview();
    blocks->stageBlockToPreview(1);
    EXPECT_EQ(blocks->selectedBlock(), 1);
    ASSERT_TRUE(preview());
    EXPECT_EQ(preview()->plainText, "Second line");
    // Staging a block clears the other preview content; the live side is not touched.
    EXPECT_FALSE(controller().previewVerse());
    EXPECT_FALSE(live());
    EXPECT_EQ(controller().liveBg(), LiveBg::black);

    // Promoting fills both slots with the same block and turns the background from black to live,
    // which staging alone did not do.
    blocks->promoteToLive(2);
    EXPECT_EQ(blocks->selectedBlock(), 2);
    ASSERT_TRUE(live());
    EXPECT_EQ(live()->plainText, "Third");
    EXPECT_EQ(preview()->plainText, "Third");
    EXPECT_EQ(controller().liveBg(), LiveBg::live);

    // Stale indexes change nothing.
    blocks->stageBlockToPreview(7);
    blocks->promoteToLive(-1);
    EXPECT_EQ(blocks->selectedBlock(), 2);
    EXPECT_EQ(live()->plainText, "Third");
}

TEST_F(NoteBlockOperationsTest, KeysStepTheLiveBlock)
{
    // Nothing selected: Enter does nothing, and either arrow sends the first block.
    key(Qt::Key_Return);
    EXPECT_FALSE(live());
    key(Qt::Key_Up);
    EXPECT_EQ(live()->plainText, "First");
    // Up on the first block stays there and does not wrap round to the last.
    key(Qt::Key_Up);
    EXPECT_EQ(blocks->selectedBlock(), 0);
    // Releases must be ignored, or one keystroke would move two blocks.
    key(Qt::Key_Down, QEvent::KeyRelease);
    EXPECT_EQ(blocks->selectedBlock(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // From block 0 the three presses go 1, 2, 2: the last block is a stop.
    key(Qt::Key_Down);
    EXPECT_EQ(blocks->selectedBlock(), 2);
    EXPECT_EQ(live()->plainText, "Third");

    // Enter sends the marked block again, only from the main Enter key.
    container.read(liveNoteTextProvider).set(std::nullopt);
    // The live slot was emptied just above, so a resend would be visible. The keypad's Enter
    // arrives as Key_Enter and leaves the slot empty.
    key(Qt::Key_Enter, QEvent::KeyPress, Qt::KeypadModifier);
    EXPECT_FALSE(live());
    key(Qt::Key_Return);
    EXPECT_EQ(live()->plainText, "Third");
}

TEST_F(NoteBlockOperationsTest, PreviewFollowsTheCursorBlockOrTheWholeNote)
{
    // "First" and its two breaks take offsets 0 to 6, so the second block's letters run from 7 to
    // 17. Both 14 and the later 12 fall inside it.
    editor->setCursor(14); // inside "Second line"
    EXPECT_EQ(blocks->cursorBlock(), 1);
    EXPECT_EQ(preview()->plainText, "Second line");
    // A move inside the same block leaves the preview alone.
    container.read(previewNoteTextProvider).set(std::nullopt);
    editor->setCursor(12);
    EXPECT_FALSE(preview());

    // Switching the mode refreshes the preview at once, with no cursor move.
    blocks->setPreviewAll(true);
    ASSERT_TRUE(preview());
    // The joined text leaves out the blank lines between blocks, while the delta is the entire
    // document with them.
    EXPECT_EQ(preview()->plainText, "First\nSecond line\nThird");
    EXPECT_EQ(preview()->delta, editor->document().toJson());

    editor->setDocument(doc(R"([{"insert":"\n\n  \n"}])"));
    // A note without blocks empties the preview slot instead of leaving the old text there.
    blocks->updatePreviewFromEditor();
    EXPECT_FALSE(preview());
    EXPECT_FALSE(live());
}

TEST_F(NoteBlockOperationsTest, ClearFromDisplayEmptiesOnlyTheNoteSlots)
{
    // Promoting comes before the verse is planted because staging a block clears the preview
    // verse. For the same reason the preview slot is filled directly below, not through the
    // operations.
    blocks->promoteToLive(0);
    putVerseInPreview();
    container.read(previewNoteTextProvider).set(blocks->blockDisplayAt(0));
    int marks = 0;
    // Connected after the promotion, so the count covers only the signal from clearing.
    QObject::connect(blocks.get(), &NoteBlockOperations::selectedBlockChanged, [&] { ++marks; });
    blocks->clearNote();
    EXPECT_FALSE(preview());
    EXPECT_FALSE(live());
    EXPECT_FALSE(blocks->selectedBlock());
    EXPECT_EQ(marks, 1);
    EXPECT_TRUE(controller().previewVerse().has_value());
}
