/*
 * Drives a notes toolbar over a real editor and document controller, then checks the result twice:
 * in what the toolbar shows and in the delta JSON the controller holds. The fixture loads a
 * two-line document, tests select by character position, press a button or menu entry, and compare
 * the whole document so that stray changes to neighbouring text also fail. A separate test,
 * without the fixture, resolves the font choices offered for notes against the fonts that are
 * loaded.
 */
#include "core/style/app_fonts.h"
#include "features/notes/models/note_fonts.h"
#include "features/notes/widgets/notes_toolbar.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "notes_panel_fixture.h"
#include "platform/richtext/delta_document.h"

#include <QAction>
#include <QColorDialog>
#include <QFontInfo>
#include <QMenu>
#include <QPushButton>
#include <QTextCursor>

class NotesToolbarTest : public NotesPanelTest {
protected:
    // The text is "odd words\nline two\n": "odd" is 0 to 3, "words" 4 to 9, and the second line
    // starts at 10. In a delta, line formats sit on the newline, so "justify" belongs to the
    // second line only. The controller is attached before the toolbar is built on the editor.
    void SetUp() override
    {
        NotesPanelTest::SetUp();
        editor = std::make_unique<RichTextEditorBody>(container);
        controller
            = std::make_unique<richtext::DocumentController>(richtext::DeltaDocument::fromJson(
                deltaOps(R"([{"insert":"odd","attributes":{"size":"18"}},)"
                         R"({"insert":" words\nline two"},)"
                         R"({"insert":"\n","attributes":{"align":"justify"}}])")));
        editor->setController(controller.get());
        toolbar = std::make_unique<NotesToolbar>(editor.get(), false);
    }
    // The cursor is a copy, so nothing is selected until it is set back on the editor. Equal
    // positions leave a bare caret.
    void select(int from, int to)
    {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
    // Matches the visible text exactly and gives null when no entry has it, so labels used in the
    // tests must follow the menu's wording.
    QAction* entry(NoteMenuButton* menu, const QString& text)
    {
        for (QAction* action : menu->menu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    QString document() const { return compact(controller->document().toJson()); }

    std::unique_ptr<RichTextEditorBody> editor;
    std::unique_ptr<richtext::DocumentController> controller;
    // Declared last so that it is destroyed first, while the editor it was built on still exists.
    std::unique_ptr<NotesToolbar> toolbar;
};

TEST_F(NotesToolbarTest, SizeMenuWritesTextValuesAndShowsDefaultForOthers)
{
    // Inside "odd", whose stored size "18" is shown as "Default" although the text does carry a
    // size.
    select(1, 2);
    EXPECT_EQ(toolbar->currentSizeLabel(), "Default");
    EXPECT_EQ(toolbar->sizeMenu()->text(), "Default");
    select(4, 9);
    // The label "M" is stored as the text value "20", and only "words" takes it; the space before
    // it becomes a run of its own.
    entry(toolbar->sizeMenu(), "M")->trigger();
    EXPECT_EQ(document(),
        compact(deltaOps(R"([{"insert":"odd","attributes":{"size":"18"}},{"insert":" "},)"
                         R"({"insert":"words","attributes":{"size":"20"}},{"insert":"\nline two"},)"
                         R"({"insert":"\n","attributes":{"align":"justify"}}])")));
    EXPECT_EQ(toolbar->currentSizeLabel(), "M");
    // "Default" removes the attribute instead of writing a value, so "words" merges back into the
    // plain run around it.
    entry(toolbar->sizeMenu(), "Default")->trigger();
    EXPECT_EQ(document(),
        compact(deltaOps(
            R"([{"insert":"odd","attributes":{"size":"18"}},{"insert":" words\nline two"},)"
            R"({"insert":"\n","attributes":{"align":"justify"}}])")));
}

TEST_F(NotesToolbarTest, ButtonsToggleAlignAndClearWhatTheSelectionHolds)
{
    // A justified line shows the left entry.
    select(12, 12);
    EXPECT_EQ(toolbar->currentAlign(), "left");

    select(0, 3);
    toolbar->button("Bold")->click();
    EXPECT_TRUE(toolbar->button("Bold")->isToggled());
    // Bold lands on the three selected letters, but list and alignment land on the newline that
    // ends their line, at position 9. The second line must keep its own "justify".
    toolbar->button("Bullet list")->click();
    EXPECT_TRUE(toolbar->button("Bullet list")->isToggled());
    entry(toolbar->fontMenu(), "Nunito")->trigger();
    EXPECT_EQ(toolbar->fontMenu()->text(), "Nunito");
    entry(toolbar->alignMenu(), "Align centre")->trigger();
    EXPECT_EQ(toolbar->currentAlign(), "center");
    EXPECT_EQ(document(),
        compact(deltaOps(
            R"([{"insert":"odd","attributes":{"bold":true,"font":"nunito","size":"18"}},)"
            R"({"insert":" words"},{"insert":"\n","attributes":{"align":"center","list":"bullet"}},)"
            R"({"insert":"line two"},{"insert":"\n","attributes":{"align":"justify"}}])")));

    // Undo is the editor's: one step per action.
    toolbar->button("Undo")->click();
    // One undo takes back only the last action, the centring, so the first line reads "left"
    // again.
    EXPECT_EQ(toolbar->currentAlign(), "left");

    // The range stops just before the last newline at 18, yet the second line's "justify" must go
    // too: line formats are cleared for lines the selection touches.
    select(0, 18);
    toolbar->button("Clear formatting")->click();
    EXPECT_EQ(document(), compact(deltaOps(R"([{"insert":"odd words\nline two\n"}])")));
    // Clearing was a new edit after the undo, so the undone centring can no longer be redone and
    // the document stays as it is.
    toolbar->button("Redo")->click();
    EXPECT_EQ(document(), compact(deltaOps(R"([{"insert":"odd words\nline two\n"}])")));
}

// A highlight is taken away alone: the selection keeps its other formatting.
TEST_F(NotesToolbarTest, NoColourRemovesOnlyTheHighlight)
{
    select(0, 3);
    toolbar->button("Bold")->click();
    toolbar->button("Highlight colour")->click();
    ASSERT_TRUE(toolbar->colorDialog());
    // The colour has no alpha given, so it is opaque and is stored alpha first: FF, then FFEB3B.
    toolbar->colorDialog()->setCurrentColor(QColor(0xFF, 0xEB, 0x3B));
    toolbar->colorDialog()->accept();
    EXPECT_EQ(document(),
        compact(deltaOps(R"([{"insert":"odd","attributes":{"background":"#FFFFEB3B",)"
                         R"("bold":true,"size":"18"}},{"insert":" words\nline two"},)"
                         R"({"insert":"\n","attributes":{"align":"justify"}}])")));

    toolbar->button("Highlight colour")->click();
    ASSERT_TRUE(toolbar->colorDialog());
    // Looked up by object name, so the dialog's button must keep the name "noColour".
    auto* none = toolbar->colorDialog()->findChild<QPushButton*>("noColour");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), "No colour");
    none->click();
    EXPECT_EQ(document(),
        compact(deltaOps(R"([{"insert":"odd","attributes":{"bold":true,"size":"18"}},)"
                         R"({"insert":" words\nline two"},)"
                         R"({"insert":"\n","attributes":{"align":"justify"}}])")));
}

// Every face of the font menu is drawn in itself or in its named stand-in, never in whatever
// generic font the system picks.
TEST(NoteFontsTest, EveryChoiceResolvesToOneOfItsOwnFaces)
{
    AppFonts::ensureLoaded();
    for (const NoteFont& choice : noteFonts()) {
        if (choice.families.size() == 1)
            continue; // "serif" and "monospace" are the generic faces by name
        QFont font;
        font.setFamilies(choice.families);
        // QFontInfo reports the family really matched, where QFont would only repeat the one
        // requested.
        const QString drawn = QFontInfo(font).family();
        // The last family is left out, so a choice that falls through to it fails: of three
        // families, only the first two count.
        const QStringList named = choice.families.mid(0, choice.families.size() - 1);
        EXPECT_TRUE(named.contains(drawn))
            << choice.label.toStdString() << " drawn in " << drawn.toStdString();
    }
}
