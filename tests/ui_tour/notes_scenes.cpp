// The notes block view: a sermon note cut into blocks with formatted runs (bold, italic,
// underline, a six- and an eight-digit colour, a centred line) and the second block marked; and
// a note with nothing to show.

#include "features/notes/services/note_block_operations.h"
#include "features/notes/widgets/note_block_view.h"
#include "platform/richtext/delta_document.h"
#include "tour.h"

#include <QJsonDocument>
#include <QVBoxLayout>

namespace {

// Blank lines part the text into four passages, opening with "Three things abide", "Faith", "Hope"
// and "Love". The single newline before "Romans 10:17" keeps the reference in the Faith passage,
// while the three newlines after "hearts." leave two blank lines in a row.
constexpr auto kSermon = R"([
    {"insert":"Three things abide","attributes":{"bold":true}},
    {"insert":"\n","attributes":{"align":"center"}},
    {"insert":"\n"},
    {"insert":"Faith","attributes":{"italic":true,"color":"#7dd3fc"}},
    {"insert":" comes by hearing, and hearing by the "},
    {"insert":"word","attributes":{"underline":true}},
    {"insert":" of God.\nRomans 10:17","attributes":{"color":"#99ffffff"}},
    {"insert":"\n\n"},
    {"insert":"Hope","attributes":{"bold":true,"color":"#fbbf24"}},
    {"insert":" does not put us to shame, because God's love has been poured into our hearts.\n\n\n"},
    {"insert":"Love never fails.","attributes":{"bold":true,"italic":true}},
    {"insert":" Where there are prophecies, they will cease; where there are tongues, they will be stilled; where there is knowledge, it will pass away.\n"}
])";

QWidget* blockView(TourStage& stage, const char* delta, std::optional<int> selected)
{
    auto* root = new QWidget;
    // Makes Qt fill the widget with the palette's Window colour set below.
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, stage.dark ? QColor(0x0F172A) : QColor(0xF8FAFC));
    root->setPalette(palette);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 16);

    // The editor, the operations and the view are all children of root, so deleting the returned
    // page frees them, and the pointer held by the view's callbacks stays usable while the page
    // exists.
    auto* editor = new richtext::DocumentController(
        richtext::DeltaDocument::fromJson(QJsonDocument::fromJson(delta).array()), root);
    auto* blocks = new NoteBlockOperations(stage.container, root);
    blocks->setEditorController(editor);
    auto* view = new NoteBlockView(stage.container, stage.dark,
        {.onTap = [blocks](int index) { blocks->stageBlockToPreview(index); },
            .onDoubleTap = [blocks](int index) { blocks->promoteToLive(index); },
            .onKey = [blocks](const QKeyEvent& event) { blocks->handleBlockKeyEvent(event); }},
        root);
    // The operations read from the editor set above, so setEditorController() has to come first.
    // The selected index is handed straight to the view without staging a block: 1 marks the
    // second, and nullopt marks none.
    view->setBlocks(blocks->extractBlocks(), blocks->extractBlockDeltas(), selected);
    layout->addWidget(view);
    return root;
}

// The empty scene passes a document of two newlines rather than an empty array, so there are lines
// in it but no text.
const bool registeredNotes = addTourScenes({
    {"notes-blocks", "selected", [](TourStage& stage) { return blockView(stage, kSermon, 1); }},
    {"notes-blocks", "empty",
        [](TourStage& stage) { return blockView(stage, R"([{"insert":"\n\n"}])", std::nullopt); }},
});

} // namespace
