// The Notes tab: nothing open, the editor with its toolbar and formatted text, the block view
// with a marked block, a note that could not be opened, a failed save, the collapsed rail and
// a search without a match.

#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/ui/orlinde_input.h"
#include "features/notes/data/notes_repository.h"
#include "features/notes/providers/notes_controller.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/notes/services/note_block_operations.h"
#include "features/notes/widgets/notes_list_column.h"
#include "features/notes/widgets/notes_panel.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "platform/richtext/delta_document.h"
#include "platform/state/provider_container.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTextCursor>

namespace {

// Alignment and list type sit on the newline that ends a line, not on its text, so "by the way
// side" becomes a numbered item through the insert after it. This must stay valid JSON with an
// array at the top: for malformed text fromJson() gives a null document, whose array() is empty.
constexpr auto kSowerSermon = R"([
    {"insert":"The Sower","attributes":{"bold":true,"size":"28"}},
    {"insert":"\n","attributes":{"align":"center"}},
    {"insert":"Matthew 13:3","attributes":{"bold":true,"color":"#ffffff"}},
    {"insert":"\n","attributes":{"align":"center"}},
    {"insert":"Behold, a sower went forth to sow","attributes":{"color":"#cccccc"}},
    {"insert":"\n\n"},
    {"insert":"Four kinds of ground","attributes":{"underline":true}},
    {"insert":"\n"},
    {"insert":"by the "},{"insert":"way side","attributes":{"italic":true}},
    {"insert":"\n","attributes":{"list":"ordered"}},
    {"insert":"stony places","attributes":{"background":"#66FBBF24"}},
    {"insert":"\n","attributes":{"list":"ordered"}},
    {"insert":"among thorns"},{"insert":"\n","attributes":{"list":"ordered"}},
    {"insert":"good ground","attributes":{"bold":true,"color":"#FF22C55E"}},
    {"insert":"\n","attributes":{"list":"ordered"}},
    {"insert":"\nHe that hath ears to hear, let him hear.\n"}
])";

NotesController& notes(TourStage& stage)
{
    return stage.container.read(notesControllerProvider);
}

// The layout is only switched by a toggle here, so the current state is compared first; toggling a
// list that is already as wanted would flip it the wrong way.
void expandList(TourStage& stage, bool expanded)
{
    auto& layout = stage.container.read(notesPanelLayoutProvider);
    if (layout.state().listExpanded != expanded)
        layout.toggleExpanded();
}

// A note with the sermon text, open in the panel.
NotesPanel* sermonPanel(TourStage& stage, bool editing)
{
    expandList(stage, true);
    NotesController& controller = notes(stage);
    // A query left in the controller by a search would still filter the list, so it is cleared
    // before the new note is made and listed.
    if (!controller.state().searchQuery.isEmpty())
        runTask(controller.search(QString()));
    auto* panel = new NotesPanel(stage.container, stage.dark);
    runTask(controller.createNote());
    runTask(controller.loadList());
    // Runs the event loop for up to five seconds until the panel has an editor controller for the
    // new note, since the sermon is loaded through that controller next.
    QTest::qWaitFor([&] { return panel->editorController() != nullptr; }, 5000);
    panel->editorController()->setDocument(
        richtext::DeltaDocument::fromJson(QJsonDocument::fromJson(kSowerSermon).array()));
    // Needs the active id that createNote() left in the state, so it cannot move above that call.
    controller.renameTitle(
        *controller.state().activeNoteId, QStringLiteral("The parable of the sower"));
    // Saves the text and title at once instead of leaving them pending, then the list is loaded
    // again so that it is read after the save.
    runTask(controller.flushSave());
    runTask(controller.loadList());
    panel->setEditing(editing);
    return panel;
}

const bool registeredNotesPanel = addTourScenes({
    {"notes-panel", "no-note",
        [](TourStage& stage) {
            expandList(stage, true);
            auto* panel = new NotesPanel(stage.container, stage.dark);
            runTask(notes(stage).loadList());
            return panel;
        }},
    {"notes-panel", "editor", [](TourStage& stage) -> QWidget* { return sermonPanel(stage, true); },
        [](TourStage& stage) {
            auto* panel = stage.window->findChild<NotesPanel*>();
            QTextCursor cursor = panel->editor()->textCursor();
            // The first call moves anchor and position together and the second moves only the
            // position, so the 11 characters from 12 up to 23 end up selected.
            cursor.setPosition(12);
            cursor.setPosition(23, QTextCursor::KeepAnchor);
            panel->editor()->setTextCursor(cursor);
        }},
    {"notes-panel", "blocks",
        [](TourStage& stage) -> QWidget* {
            NotesPanel* panel = sermonPanel(stage, false);
            // Block indexes start at zero, so this stages the second block.
            panel->blockOperations()->stageBlockToPreview(1);
            return panel;
        }},
    {"notes-panel", "save-failed",
        [](TourStage& stage) -> QWidget* {
            NotesPanel* panel = sermonPanel(stage, true);
            ApiClient& api = stage.container.read(apiClientProvider);
            // The real token is kept so it can be put back after the failed save; the stage's API
            // client is used by more than this scene's one request.
            const auto token = api.token();
            // Swapped before the edit, so that a save of the new text carries the bad token. The
            // edit itself is needed because sermonPanel() has already flushed, and this gives
            // flushSave() something new to send.
            api.setToken(QStringLiteral("expired"));
            QTextCursor cursor = panel->editor()->textCursor();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral(" Amen."));
            runTask(notes(stage).flushSave());
            api.setToken(token);
            return panel;
        }},
    {"notes-panel", "too-large",
        [](TourStage& stage) -> QWidget* {
            NotesPanel* panel = sermonPanel(stage, true);
            // Pasted into the editor, which shows what the refused save carried (and every
            // later page made while the note waits opens with it).
            QTextCursor cursor = panel->editor()->textCursor();
            cursor.movePosition(QTextCursor::End);
            // The line is 63 characters with its newline, so 18000 copies add 1,134,000 characters
            // to the note.
            cursor.insertText(
                QStringLiteral("Grace and peace to you from God our Father and the Lord Jesus.\n")
                    .repeated(18000));
            runTask(notes(stage).flushSave());
            return panel;
        }},
    {"notes-panel", "open-failed",
        [](TourStage& stage) -> QWidget* {
            expandList(stage, true);
            auto* panel = new NotesPanel(stage.container, stage.dark);
            // Created straight through the repository, so the malformed content is stored without
            // passing through an editor. Its first insert is an object with two keys, image and
            // video, where a delta embed has one.
            const Note broken
                = runTask(stage.container.read(notesRepositoryProvider)
                              .create(QJsonDocument::fromJson(
                                  R"([{"insert":{"image":"a","video":"b"}},{"insert":"\n"}])")
                                          .array()));
            runTask(notes(stage).loadList());
            // The failure belongs to opening the note, so it is selected only after it has been
            // stored and the list reloaded.
            runTask(notes(stage).selectNote(broken.id));
            return panel;
        }},
    {"notes-panel", "rail",
        [](TourStage& stage) -> QWidget* {
            NotesPanel* panel = sermonPanel(stage, true);
            // Has to come after sermonPanel(), which expands the list itself and would undo an
            // earlier collapse.
            expandList(stage, false);
            return panel;
        }},
    {"notes-panel", "no-match",
        [](TourStage& stage) {
            expandList(stage, true);
            auto* panel = new NotesPanel(stage.container, stage.dark);
            runTask(notes(stage).search(QStringLiteral("leviathan")));
            // The search above is run directly on the controller so that it has finished before
            // the page is returned; the field is filled separately so that it shows the same word.
            panel->listColumn()->searchField()->setText(QStringLiteral("leviathan"));
            return panel;
        }},
});

} // namespace
