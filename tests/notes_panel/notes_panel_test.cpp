/*
 * Runs the notes panel against the local service and checks what the operator sees, what the
 * controller holds and what is stored. A test usually creates notes on the service, opens the
 * panel, waits for the list and then works the widgets with simulated keys and clicks. Work on the
 * service finishes later, so results are awaited with waitUntil or runTask. The search delay and
 * the autosave depend on the fake clock and move when a test advances it. A save seen without such
 * an advance was therefore caused by the action under test.
 */
#include "core/providers/active_search_focus.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/ui/orlinde_input.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/notes/services/note_block_operations.h"
#include "features/notes/widgets/note_block_view.h"
#include "features/notes/widgets/notes_list_column.h"
#include "features/notes/widgets/notes_toolbar.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "notes_panel_fixture.h"
#include "platform/richtext/delta_document.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <type_traits>

namespace {

// The body must bring its own final line end, since the stored content is compared with it as it
// stands.
QJsonArray plain(const QString& body)
{
    return QJsonArray {QJsonObject {{"insert", body}}};
}

} // namespace

TEST(NotesListDates, CountWholeUnitsThenShowTheDateAsItCame)
{
    const QDateTime now(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
    // The ages sit on both sides of each change of unit: 59 seconds is still "Just now" and 60 is
    // "1m ago", and a started unit is not rounded up. From seven days on the date is shown with
    // the day first, so 10 June minus 7 days gives "3/6/2025". A stamp 30 seconds in the future
    // counts as now.
    const struct {
        qint64 secondsAgo;
        const char* text;
    } cases[] = {
        {-30, "Just now"},
        {59, "Just now"},
        {60, "1m ago"},
        {59 * 60 + 59, "59m ago"},
        {60 * 60, "1h ago"},
        {23 * 3600 + 59 * 60, "23h ago"},
        {24 * 3600, "1d ago"},
        {6 * 86400 + 23 * 3600, "6d ago"},
        {7 * 86400, "3/6/2025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesListColumn::formatDate(now.addSecs(-c.secondsAgo), now), c.text)
            << c.secondsAgo;
    // A stamp that came in UTC keeps its own day, whatever the local zone.
    const QDateTime lateUtc(QDate(2024, 11, 3), QTime(23, 30), Qt::UTC);
    // At 23:30 UTC a zone east of UTC may already have the 4th, so a conversion to local time
    // would show the wrong day there. Thirty days is far enough back to get a date and not an age.
    EXPECT_EQ(NotesListColumn::formatDate(lateUtc, lateUtc.addDays(30)), "3/11/2024");
}

TEST_F(NotesPanelTest, SearchWaitsForTheLastKeystrokeAndSaysWhatItFound)
{
    openPanel();
    ASSERT_TRUE(listLoaded());
    NotesListColumn* list = panel->listColumn();
    EXPECT_EQ(list->bodyText(), "No notes yet.\nTap + to create one.");

    createOnService(plain("Grace\n"), "Sunday grace");
    // The note was created behind the controller's back, so the list has to be loaded again to
    // show it.
    runTask(notes().loadList());
    ASSERT_EQ(list->rows().size(), 1);

    list->searchField()->setFocus();
    // The pauses of 100 ms are shorter than the delay, so each group of letters starts the wait
    // anew. The blanks at both ends test that the query is trimmed.
    for (const char* letters : {" ", "x", "y", "z "}) {
        QTest::keyClicks(list->searchField(), letters);
        advance(100);
    }
    EXPECT_EQ(state().searchQuery, "");
    // The loop has already let 100 ms pass since the last key, so this makes 299 and the next step
    // completes the 300. An exact pair of checks like this catches a delay that is off by one
    // millisecond.
    advance(199);
    EXPECT_EQ(state().searchQuery, "");
    advance(1);
    EXPECT_EQ(state().searchQuery, "xyz");
    ASSERT_TRUE(listLoaded());
    EXPECT_EQ(list->bodyText(), "No notes match \u201Cxyz\u201D.");

    list->searchField()->selectAll();
    QTest::keyClick(list->searchField(), Qt::Key_Backspace);
    // An emptied field waits for the same delay before the full list comes back.
    advance(300);
    ASSERT_TRUE(listLoaded());
    EXPECT_EQ(list->rows().size(), 1);
}

TEST_F(NotesPanelTest, RowsOpenDeleteAndAReloadKeepsThemShown)
{
    const QString first = createOnService(plain("One\n"), "First");
    const QString second = createOnService(plain("Two\n"), "Second");
    openPanel();
    ASSERT_TRUE(listLoaded());
    NotesListColumn* list = panel->listColumn();
    ASSERT_EQ(list->rows().size(), 2);

    // While a reload runs the rows stay and the reload control turns into a spinner.
    list->reloadButton()->click();
    // Checked before the event loop runs again, so the reload cannot have finished yet.
    EXPECT_TRUE(list->reloadShowsSpinner());
    EXPECT_EQ(list->rows().size(), 2);
    ASSERT_TRUE(listLoaded());
    EXPECT_FALSE(list->reloadShowsSpinner());

    NoteListRow* row = nullptr;
    // The row is looked up by its id, which keeps the test independent of the order of the list.
    for (NoteListRow* r : list->rows())
        if (r->noteId() == first)
            row = r;
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return panel->columnState() == "editing"; }));
    EXPECT_EQ(state().activeNoteId, first);
    EXPECT_EQ(panel->titleText(), "First");

    for (NoteListRow* r : list->rows())
        if (r->noteId() == second)
            r->deleteButton()->click();
    // Deleting the other note must leave the open one in the list and still marked as active.
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 1; }));
    EXPECT_EQ(list->rows().first()->noteId(), first);
    EXPECT_TRUE(list->rows().first()->isActive());
}

TEST_F(NotesPanelTest, ANewNoteOpensInTheEditorAndEditsReachTheController)
{
    openPanel();
    ASSERT_TRUE(listLoaded());
    EXPECT_EQ(panel->columnState(), "message");
    EXPECT_EQ(panel->columnMessage(), NotesPanel::kNoNoteText);

    panel->listColumn()->newNoteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->columnState() == "editing"; }));
    EXPECT_TRUE(panel->isEditing());
    EXPECT_TRUE(panel->toolbar()->isVisible());
    // A new note starts with nothing unsaved, so the change to "Typing…" below is caused by the
    // keys.
    EXPECT_EQ(panel->statusText(), "Saved");

    panel->editor()->setFocus();
    QTest::keyClicks(panel->editor(), "Amen");
    EXPECT_EQ(panel->statusText(), "Typing\u2026");
    // The letters go in before the final line end that an empty note already has.
    EXPECT_EQ(compact(panel->editorController()->document().toJson()), compact(plain("Amen\n")));

    // Switching Edit off saves at once and shows the blocks.
    const QString id = *state().activeNoteId;
    // The clock has not moved since the typing, so the content found on the service was not put
    // there by the autosave.
    panel->editSwitch()->click();
    EXPECT_FALSE(panel->isEditing());
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Saved"; }));
    EXPECT_EQ(onService(id)["content"].toArray(), plain("Amen\n"));
    EXPECT_TRUE(panel->blockView()->isVisible());
    EXPECT_EQ(panel->blockView()->blockCount(), 1);
}

TEST_F(NotesPanelTest, SavingKeepsTheEditorItsCursorAndItsUndoHistory)
{
    const QString id = createOnService(plain("Hope\n"));
    openPanel();
    ASSERT_TRUE(listLoaded());
    openNote(id);
    panel->setEditing(true);
    // Kept to compare after the save. A controller made anew would lose the undo history, even if
    // the text looked the same.
    auto* controller = panel->editorController();
    QTextCursor cursor = panel->editor()->textCursor();
    // Position 4 is the end of "Hope", so the three typed letters leave the cursor at 7.
    cursor.setPosition(4);
    panel->editor()->setTextCursor(cursor);
    QTest::keyClicks(panel->editor(), "ful");
    runTask(notes().flushSave());
    ASSERT_EQ(state().lifecycle, NoteLifecycle::loaded);
    EXPECT_EQ(panel->editorController(), controller);
    EXPECT_EQ(panel->editor()->textCursor().position(), 7);
    // Letters typed in a row form one undo step, so a single undo takes away "ful" even though a
    // save came after it.
    panel->editor()->undo();
    EXPECT_EQ(compact(controller->document().toJson()), compact(plain("Hope\n")));

    // Leaving the Notes tab saves at once.
    container.read(bottomTabsProvider).setActive(BottomTab::notes);
    // Undo left the cursor behind "Hope", where the "!" now goes. The Notes tab was made active
    // before this, so that the switch to Songs counts as leaving it.
    QTest::keyClicks(panel->editor(), "!");
    EXPECT_TRUE(state().dirty);
    container.read(bottomTabsProvider).setActive(BottomTab::songs);
    ASSERT_TRUE(
        waitUntil([&] { return !state().dirty && state().lifecycle == NoteLifecycle::loaded; }));
    EXPECT_EQ(onService(id)["content"].toArray(), plain("Hope!\n"));
}

TEST_F(NotesPanelTest, TitleIsRenamedOnceByEnterOrByLeavingTheField)
{
    const QString id = createOnService(plain("x\n"), "Old");
    openPanel();
    ASSERT_TRUE(listLoaded());
    openNote(id);

    QTest::mouseClick(panel->titleButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->isEditingTitle());
    // The move of the focus into the field is complete once the pending events have run.
    QApplication::processEvents();
    EXPECT_TRUE(panel->titleField()->hasFocus());
    panel->titleField()->selectAll();
    QTest::keyClicks(panel->titleField(), "By Enter");
    QTest::keyClick(panel->titleField(), Qt::Key_Return);
    EXPECT_FALSE(panel->isEditingTitle());
    EXPECT_FALSE(panel->titleField()->isVisible());
    // Sends the rename to the service now, so the title read back on the next line is the new one.
    runTask(notes().flushSave());
    EXPECT_EQ(onService(id)["title"], "By Enter");

    QTest::mouseClick(panel->titleButton(), Qt::LeftButton);
    QApplication::processEvents();
    panel->titleField()->selectAll();
    QTest::keyClicks(panel->titleField(), "By focus");
    // Moving the focus to another widget must commit the title just as Return does.
    panel->editSwitch()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(panel->isEditingTitle());
    runTask(notes().flushSave());
    EXPECT_EQ(onService(id)["title"], "By focus");
    ASSERT_TRUE(listLoaded());
    EXPECT_EQ(panel->titleText(), "By focus");
}

TEST_F(NotesPanelTest, StatusFollowsAFailingSaveUntilSaveNowSucceeds)
{
    const QString id = createOnService(plain("Faith\n"));
    openPanel();
    ASSERT_TRUE(listLoaded());
    openNote(id);
    panel->setEditing(true);
    QTest::keyClicks(panel->editor(), "A ");
    EXPECT_EQ(panel->statusText(), "Typing\u2026");

    serviceDown();
    // "Saving…" has to show directly after the click; the refusal arrives later through the event
    // loop, hence the wait for "Save failed".
    panel->saveNowButton()->click();
    EXPECT_EQ(panel->statusText(), "Saving\u2026");
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Save failed"; }));
    EXPECT_EQ(panel->saveRefusalText(), "") << "a save that will be retried has no reason to show";

    serviceUp();
    panel->saveNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Saved"; }));
    // The cursor of a freshly opened note stands at the start, so "A " comes before "Faith". The
    // text typed before the failure is stored by the second save without being typed again.
    EXPECT_EQ(onService(id)["content"].toArray(), plain("A Faith\n"));
}

TEST_F(NotesPanelTest, ANoteTooLargeToSaveShowsTheServicesReasonUntilItSaves)
{
    const QString id = createOnService(plain("Faith\n"));
    openPanel();
    ASSERT_TRUE(listLoaded());
    openNote(id);
    // 1100 × 1024 makes 1,126,400 letters of one byte each. They go straight to the controller,
    // since typing that many keys would take far too long.
    notes().updateLocalDelta(id, plain(QString(1100 * 1024, QChar('w')) + "\n"));
    panel->saveNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Save failed"; }));
    // Unlike the failed save that will be retried, this refusal needs the operator to act, so a
    // reason is shown.
    EXPECT_TRUE(panel->saveRefusalText().startsWith("This note is too large to save"))
        << panel->saveRefusalText().toStdString();
    EXPECT_TRUE(panel->saveRefusalText().contains("kept on this computer"));

    // The shorter text goes through, and with the successful save the reason has to disappear as
    // well.
    notes().updateLocalDelta(id, plain("Faith, shorter\n"));
    panel->saveNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Saved"; }));
    EXPECT_EQ(panel->saveRefusalText(), "");
}

TEST_F(NotesPanelTest, ANoteThatFailedToOpenShowsTryAgainAndNoEditor)
{
    // An embed with two keys is accepted by the service as content but cannot be opened as a note,
    // which gives a lasting failure without touching the connection.
    const QString broken
        = createOnService(deltaOps(R"([{"insert":{"image":"a","video":"b"}},{"insert":"\n"}])"));
    openPanel();
    ASSERT_TRUE(listLoaded());
    // openNote would not do here, because it waits for the "editing" state that this note does not
    // reach.
    runTask(notes().selectNote(broken));
    ASSERT_EQ(state().lifecycle, NoteLifecycle::hydrateFailed);
    QApplication::processEvents();
    EXPECT_EQ(panel->columnState(), "error");
    EXPECT_EQ(panel->columnMessage(), NotesState::kHydrateFailedMessage);
    // Without a controller there is nothing to type into, so a note that could not be read cannot
    // be overwritten by an edit.
    EXPECT_EQ(panel->editorController(), nullptr);
    EXPECT_TRUE(panel->retryButton()->isVisible());
    panel->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().lifecycle == NoteLifecycle::hydrateFailed; }));
    EXPECT_EQ(panel->editorController(), nullptr);
}

TEST_F(NotesPanelTest, PreviewChipWholeNoteAndVerticalAlignment)
{
    const QString id = createOnService(plain("First\n\nSecond\n"));
    openPanel();
    ASSERT_TRUE(listLoaded());
    openNote(id);
    panel->setEditing(true);
    QTextCursor cursor = panel->editor()->textCursor();
    // "First" and the two line ends fill positions 0 to 6, so "Second" begins at 7 and 8 lies
    // inside it. The preview follows the block that holds the cursor.
    cursor.setPosition(8);
    panel->editor()->setTextCursor(cursor);
    QApplication::processEvents();
    ASSERT_TRUE(noteSlot(false).state());
    EXPECT_EQ(noteSlot(false).state()->plainText, "Second");
    EXPECT_EQ(panel->chipText(), "Block");

    QTest::mouseClick(panel->chip(), Qt::LeftButton);
    EXPECT_EQ(panel->chipText(), "All");
    // For the whole note the blocks are joined by one line end, so the blank line between them
    // does not appear in the text.
    EXPECT_EQ(noteSlot(false).state()->plainText, "First\nSecond");

    // A block on the outputs stays as it is when the vertical placement changes.
    panel->blockOperations()->promoteToLive(0);
    // Remembered so that the live slot can be compared after the alignment of the preview has
    // changed.
    const auto liveBefore = noteSlot(true).state();
    ASSERT_TRUE(liveBefore);
    panel->verticalAlign()->tap("top");
    EXPECT_EQ(
        container.read(notesPanelLayoutProvider).state().verticalAlign, NoteVerticalAlign::top);
    EXPECT_EQ(noteSlot(false).state()->verticalAlign, NoteVerticalAlign::top);
    EXPECT_EQ(noteSlot(true).state()->verticalAlign, liveBefore->verticalAlign);

    EXPECT_EQ(panel->wholeNoteAlign()->highlighted(), "left");
    // Acts on all lines, the blank one included, wherever the cursor is. That is why the expected
    // delta has "\n\n" as one centred run: the end of "First" and the blank line.
    panel->wholeNoteAlign()->tap("center");
    EXPECT_EQ(panel->wholeNoteAlign()->highlighted(), "center");
    EXPECT_TRUE(state().dirty);
    EXPECT_EQ(compact(panel->editorController()->document().toJson()),
        compact(
            deltaOps(R"([{"insert":"First"},{"insert":"\n\n","attributes":{"align":"center"}},)"
                     R"({"insert":"Second"},{"insert":"\n","attributes":{"align":"center"}}])")));
    // The editor shows it, and takes it back as one step.
    EXPECT_EQ(panel->editor()->document()->lastBlock().blockFormat().alignment()
            & Qt::AlignHorizontal_Mask,
        Qt::AlignHCenter);
    // One undo must bring the lines back, and the highlighted button has to follow the document
    // and not the last tap.
    panel->editor()->undo();
    EXPECT_EQ(panel->wholeNoteAlign()->highlighted(), "left");
}

TEST_F(NotesPanelTest, FindShortcutExpandsTheRailAndFocusesAnEmptySearch)
{
    openPanel();
    ASSERT_TRUE(listLoaded());
    NotesListColumn* list = panel->listColumn();
    list->searchField()->setFocus();
    QTest::keyClicks(list->searchField(), "abc");
    // Collapsing hides the list and shows the rail in its place; the typed text is still needed
    // for the check that focusing the search clears it.
    panel->listColumn()->collapseButton()->click();
    ASSERT_FALSE(container.read(notesPanelLayoutProvider).state().listExpanded);
    QApplication::processEvents();
    EXPECT_TRUE(panel->rail()->isVisible());
    EXPECT_EQ(panel->rail()->width(), NotesPanel::kRailWidth);
    // Collapsed, the column keeps its search text.
    EXPECT_EQ(list->searchText(), "abc");

    // The panel registers its search under the Notes tab in this map, and the test calls the entry
    // as the shortcut would.
    const ActiveSearchMap& searches = container.read(activeSearchFocusProvider).state();
    ASSERT_TRUE(searches.count(BottomTab::notes));
    searches.at(BottomTab::notes).focus();
    QApplication::processEvents();
    EXPECT_TRUE(container.read(notesPanelLayoutProvider).state().listExpanded);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->searchText(), "");
    // The hint is gone while the field is empty and focused, and is set again once a letter has
    // been typed.
    EXPECT_EQ(list->searchField()->placeholderText(), "");
    EXPECT_TRUE(list->searchField()->hasFocus());
    EXPECT_EQ(state().searchQuery, "");
    QTest::keyClicks(list->searchField(), "q");
    EXPECT_EQ(list->searchField()->placeholderText(), NotesListColumn::kSearchHint);
}

TEST_F(NotesPanelTest, WidthsFollowThePanelAndTheStoredListWidth)
{
    openPanel(900);
    container.read(notesPanelLayoutProvider).setListWidth(500);
    // The stored 500 is cut to 400 here. The editor gets the rest after a gap of 8: 900 - 400 - 8
    // = 492.
    EXPECT_EQ(panel->widthsFor(900).list, 400);
    EXPECT_EQ(panel->widthsFor(900).editor, 492);
    // Now half the panel is the tighter limit, so the list gets 250. That would leave 500 - 250 -
    // 8 = 242 for the editor, which is raised to its minimum of 300.
    EXPECT_EQ(panel->widthsFor(500).list, 250);
    EXPECT_EQ(panel->widthsFor(500).editor, 300);
    // Narrower than list + gap + 300 px the row is clipped, never squeezed.
    EXPECT_EQ(panel->widthsFor(400).list, 220);
    EXPECT_EQ(panel->widthsFor(400).editor, 300);
}

// A narrow list gives the "Notes" caption's room to the search field, whose hint then shows
// whole; a wide one shows both.
TEST_F(NotesPanelTest, ANarrowListShowsTheWholeSearchHint)
{
    openPanel(900);
    container.read(notesPanelLayoutProvider).setListWidth(220);
    QCoreApplication::processEvents();
    NotesListColumn* list = panel->listColumn();
    // Makes sure the list really is below the width at which the caption gives way; otherwise the
    // checks after it would prove nothing.
    ASSERT_LT(list->width(), NotesListColumn::kCaptionMinWidth);
    EXPECT_FALSE(list->caption()->isVisible());
    // Hiding the caption asks for another layout, and the field has its final width after that has
    // run.
    QCoreApplication::processEvents();
    GhostLineEdit* field = list->searchField();
    // Compares with the hint's width in the field's own font, so the check holds for whatever font
    // the machine uses.
    EXPECT_GE(field->width(),
        field->fontMetrics().horizontalAdvance(QString::fromUtf8(NotesListColumn::kSearchHint)));

    container.read(notesPanelLayoutProvider).setListWidth(400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->caption()->isVisible());
}

namespace {

// Types at the end of the note, as the operator does after clicking below the text.
void typeAtEnd(RichTextEditorBody* editor, const char* text)
{
    // An opened note has its cursor at the start, so without this move the text would go in before
    // the existing words.
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, text);
}

// Adds to the note's title through its field, committed by Return.
void addToTitle(NotesPanel* panel, const char* text)
{
    QTest::mouseClick(panel->titleButton(), Qt::LeftButton);
    QApplication::processEvents();
    // The false means that nothing gets selected on the way to the end; typing over a selection
    // would replace the title.
    panel->titleField()->end(false);
    QTest::keyClicks(panel->titleField(), text);
    QTest::keyClick(panel->titleField(), Qt::Key_Return);
}

} // namespace

// However a note's unsaved edits come back (the program quit or was killed before its autosave,
// a save failed and the note was left and opened again, or the page was made anew, as a theme
// change does), the editor and the title bar show them, and the next keystroke saves them
// together with it.
TEST_F(NotesPanelTest, KeptEditsOpenInTheEditorAndAreSavedWithTheNextChange)
{
    enum class Way { quit, kill, failedSaveThenReopen, panelMadeAnew };
    // The four ways share one service and one container. Each pass makes its own pair of notes, so
    // edits kept from an earlier pass cannot satisfy the checks of a later one.
    for (const Way way : {Way::quit, Way::kill, Way::failedSaveThenReopen, Way::panelMadeAnew}) {
        // Adds the number of the way, 0 to 3 in the order of the enum, to the message of a failing
        // check.
        SCOPED_TRACE(int(way));
        const QString id = createOnService(plain("Sermon (draft)\n"), "Advent");
        const QString other = createOnService(plain("Other\n"), "Other");
        // Just the first pass has to open a panel; the later ones go on with the one that the way
        // before left open.
        if (!panel)
            openPanel();
        runTask(notes().loadList());
        openNote(id);
        panel->setEditing(true);
        typeAtEnd(panel->editor(), " LASTWORDS");
        addToTitle(panel, " hope");
        // Confirms that the edits have not reached the service yet. If they had, reopening the
        // note would show them even when nothing had been kept.
        ASSERT_EQ(onService(id)["content"].toArray(), plain("Sermon (draft)\n"));

        switch (way) {
        case Way::quit:
            quitAndStartAgain();
            break;
        case Way::kill:
            killAndStartAgain();
            break;
        case Way::failedSaveThenReopen:
            serviceDown();
            panel->saveNowButton()->click();
            ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Save failed"; }));
            // Leaving for another note while the service refuses means the edits have to be held
            // on this side until the note is opened again.
            runTask(notes().selectNote(other));
            serviceUp();
            break;
        case Way::panelMadeAnew:
            // The notes controller lives on in the container here, unlike after quitting or
            // killing, so the edits come from its state and not from a new start.
            window.reset();
            openPanel();
            break;
        }
        // The note is still the active one for the surviving controller, so the new panel must
        // open it by itself. Calling openNote would hide a failure to do so.
        if (way == Way::panelMadeAnew)
            ASSERT_TRUE(waitUntil([&] { return panel->columnState() == "editing"; }));
        else
            openNote(id);
        EXPECT_EQ(panel->editor()->toPlainText().toStdString(), "Sermon (draft) LASTWORDS");
        EXPECT_EQ(panel->titleText().toStdString(), "Advent hope");
        // Edits that were brought back are still unsaved, and the status must not claim otherwise.
        EXPECT_NE(panel->statusText().toStdString(), "Saved");
        // The reloaded list carries the service's old title, "Advent", which must not replace the
        // unsaved one in the title bar.
        runTask(notes().loadList());
        EXPECT_EQ(panel->titleText().toStdString(), "Advent hope") << "after a reload of the list";

        panel->setEditing(true);
        typeAtEnd(panel->editor(), " z");
        addToTitle(panel, " z");
        // Moves the clock by the full autosave delay, so the save comes from the new keystrokes
        // and not from a button.
        advance(int(NotesController::kAutosaveDelay.count()));
        ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Saved"; }));
        const QJsonObject stored = onService(id);
        // The kept words and the new letter must arrive together. Content with just one of them
        // would mean that the save started from the wrong text.
        EXPECT_EQ(stored["content"].toArray(), plain("Sermon (draft) LASTWORDS z\n"));
        EXPECT_EQ(stored["title"], "Advent hope z");
        EXPECT_EQ(panel->editor()->toPlainText().toStdString(), "Sermon (draft) LASTWORDS z");
    }
}

// Each Return typed is a line of the note, the second of two included, so blank lines split
// the blocks where the operator split them.
TEST_F(NotesPanelTest, EveryReturnTypedIsALineAndBlankLinesSplitTheBlocks)
{
    openPanel();
    ASSERT_TRUE(listLoaded());
    panel->listColumn()->newNoteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->columnState() == "editing"; }));
    const QString id = *state().activeNoteId;
    // Keys go where the keyboard's go: to the widget that has the focus.
    const auto press = [this](auto key) {
        // Focus changes are delivered as events, so they are let through before asking which
        // widget has the focus.
        QApplication::processEvents();
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        // The generic parameter is taken by value, so a string literal arrives as const char* and
        // is typed letter by letter, while a Qt::Key is pressed once. The branch is chosen at
        // compile time, since neither call would accept the other type.
        if constexpr (std::is_same_v<decltype(key), const char*>)
            QTest::keyClicks(target, key);
        else
            QTest::keyClick(target, key);
    };
    press("alpha line");
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    press("beta line");
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    press("gamma line");
    // Two Returns give one blank line between the texts: the first ends the line, the second ends
    // the empty one.
    EXPECT_EQ(
        panel->editor()->toPlainText().toStdString(), "alpha line\n\nbeta line\n\ngamma line");

    advance(int(NotesController::kAutosaveDelay.count()));
    ASSERT_TRUE(waitUntil([&] { return panel->statusText() == "Saved"; }));
    EXPECT_EQ(onService(id)["content"].toArray(), plain("alpha line\n\nbeta line\n\ngamma line\n"));
    panel->setEditing(false);
    // The blank lines separate the blocks and are not counted themselves, so five lines make three
    // blocks.
    EXPECT_EQ(panel->blockView()->blockCount(), 3);

    // The lines of a note as it was opened too, and a new line keeps its line's alignment.
    const QString opened = createOnService(
        deltaOps(R"([{"insert":"Intro"},{"insert":"\n","attributes":{"align":"center"}},)"
                 R"({"insert":"Point\n"}])"));
    runTask(notes().loadList());
    openNote(opened);
    panel->setEditing(true);
    QTextCursor cursor = panel->editor()->textCursor();
    // The end of "Intro", on the centred line, so the Returns that follow split that line and not
    // "Point".
    cursor.setPosition(5);
    panel->editor()->setTextCursor(cursor);
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    press("Middle");
    // The first Return adds a centred blank line and the second the line on which "Middle" is
    // typed, so three line ends are centred. "Point" keeps its plain one.
    EXPECT_EQ(compact(panel->editorController()->document().toJson()),
        compact(deltaOps(R"([{"insert":"Intro"},{"insert":"\n\n","attributes":{"align":"center"}},)"
                         R"({"insert":"Middle"},{"insert":"\n","attributes":{"align":"center"}},)"
                         R"({"insert":"Point\n"}])")));
}
