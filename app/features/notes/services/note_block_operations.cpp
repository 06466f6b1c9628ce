/*
 * Cuts the editor's document into blocks and sends them to the preview and live sides. The block
 * list is worked out again for each request, so an index is checked against the current blocks
 * before it is used. The preview is reached by two paths: taps and keys mark a block and go
 * through the stage controller, while the editor's cursor or the whole note is written straight to
 * the preview text slot. Without a controller the block queries come back empty.
 */
#include "features/notes/services/note_block_operations.h"

#include "features/notes/providers/note_text_slots.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/stage/providers/stage_controller.h"
#include "platform/richtext/delta_document.h"
#include "platform/state/provider_container.h"

#include <QKeyEvent>
#include <QRegularExpression>

NoteBlockOperations::NoteBlockOperations(ProviderContainer& container, QObject* parent)
    : QObject(parent)
    , m_container(container)
{ }

NoteBlockOperations::~NoteBlockOperations() = default;

void NoteBlockOperations::setEditorController(richtext::DocumentController* controller)
{
    // The old connection goes first; otherwise a previous controller that is still alive would
    // keep driving the preview.
    if (m_listener)
        disconnect(m_listener);
    m_controller = controller;
    m_cursorBlock.reset();
    if (controller) {
        m_listener = connect(controller, &richtext::DocumentController::changed, this,
            &NoteBlockOperations::onSelectionChanged);
    }
    // Done last, so listeners to the signal already find the new controller. The preview itself is
    // left as it was until the next update.
    setSelected(std::nullopt);
}

richtext::DocumentController* NoteBlockOperations::editorController() const
{
    return m_controller;
}

void NoteBlockOperations::setPreviewAll(bool all)
{
    // Set before the update, which picks its branch by this flag. Leaving All mode also refreshes
    // the cursor's block, which is not tracked while the mode is on.
    m_previewAll = all;
    updatePreviewFromEditor();
}

NotesPanelLayout NoteBlockOperations::layout() const
{
    return m_container.read(notesPanelLayoutProvider).state();
}

std::vector<NoteBlockSpan> NoteBlockOperations::blockSpans() const
{
    // The QPointer becomes null when the editor's controller is destroyed, so this also covers a
    // controller that went away without being replaced.
    if (!m_controller)
        return {};
    const richtext::DeltaDocument& document = m_controller->document();
    return noteBlockSpans(document.plainText(), document.length());
}

QStringList NoteBlockOperations::extractBlocks() const
{
    QStringList blocks;
    for (const NoteBlockSpan& span : blockSpans())
        blocks.append(span.text);
    return blocks;
}

QList<QJsonArray> NoteBlockOperations::extractBlockDeltas() const
{
    QList<QJsonArray> deltas;
    if (!m_controller)
        return deltas;
    for (const NoteBlockSpan& span : blockSpans())
        deltas.append(m_controller->document().sliceJson(span.start, span.end));
    return deltas;
}

std::optional<NoteDisplay> NoteBlockOperations::blockDisplayAt(int index) const
{
    if (!m_controller)
        return std::nullopt;
    const std::vector<NoteBlockSpan> spans = blockSpans();
    if (index < 0 || index >= int(spans.size()))
        return std::nullopt;
    const NoteBlockSpan& span = spans[std::size_t(index)];
    const NotesPanelLayout current = layout();
    return NoteDisplay {span.text, m_controller->document().sliceJson(span.start, span.end),
        current.verticalAlign, current.horizontalAlign};
}

std::optional<int> NoteBlockOperations::cursorBlockIndex() const
{
    if (!m_controller)
        return std::nullopt;
    const int index = noteBlockIndexAt(blockSpans(), m_controller->selectionBase());
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

void NoteBlockOperations::setSelected(std::optional<int> index)
{
    // Marking the same block again emits nothing, which spares the view a redraw.
    if (m_selectedBlock == index)
        return;
    m_selectedBlock = index;
    emit selectedBlockChanged();
}

void NoteBlockOperations::stageBlockToPreview(int index)
{
    if (index < 0 || index >= extractBlocks().size())
        return;
    setSelected(index);
    presentBlockOn(StageSide::preview, blockDisplayAt(index));
}

void NoteBlockOperations::promoteToLive(int index)
{
    if (index < 0 || index >= extractBlocks().size())
        return;
    setSelected(index);
    // Worked out once, so both sides get the same text and alignment.
    const std::optional<NoteDisplay> display = blockDisplayAt(index);
    presentBlockOn(StageSide::preview, display);
    // Without a display the preview is cleared but the live side keeps what it shows.
    if (display)
        presentBlockOn(StageSide::live, display);
}

void NoteBlockOperations::presentBlockOn(StageSide side, const std::optional<NoteDisplay>& display)
{
    StageController& stage = m_container.read(stageControllerProvider);
    if (display)
        stage.present(side, *display);
    else
        stage.clear(side);
}

void NoteBlockOperations::handleBlockKeyEvent(const QKeyEvent& event)
{
    // A held key repeats its presses; releases never count.
    if (event.type() != QEvent::KeyPress)
        return;
    const int count = int(extractBlocks().size());
    if (count == 0)
        return;
    // With no mark the start is -1, so Down gives 0 and Up gives -2, clamped to 0. At the last of
    // three blocks Down gives 3, clamped to 2, and that block is sent again.
    const int current = m_selectedBlock.value_or(-1);
    switch (event.key()) {
    case Qt::Key_Down:
        promoteToLive(std::clamp(current + 1, 0, count - 1));
        break;
    case Qt::Key_Up:
        promoteToLive(std::clamp(current - 1, 0, count - 1));
        break;
    // Edits to the document do not reset the mark, so it can point past the last block and is
    // checked against the current count.
    case Qt::Key_Return:
        // The main Enter key only: the keypad's is Key_Enter.
        if (m_selectedBlock && *m_selectedBlock >= 0 && *m_selectedBlock < count)
            promoteToLive(*m_selectedBlock);
        break;
    default:
        break;
    }
}

void NoteBlockOperations::updatePreviewFromEditor()
{
    if (!m_controller)
        return;
    const NotesPanelLayout current = layout();
    NoteTextSlot& preview = m_container.read(previewNoteTextProvider);
    if (m_previewAll) {
        const richtext::DeltaDocument& document = m_controller->document();
        QString text = document.plainText().trimmed();
        if (text.isEmpty()) {
            preview.set(std::nullopt);
            return;
        }
        // Blank lines go from the plain text: "A\n\n\nB" becomes "A\nB". The delta passed beside
        // it is the whole document, unchanged.
        static const QRegularExpression blankLines(QStringLiteral("\n{2,}"));
        text.replace(blankLines, QStringLiteral("\n"));
        preview.set(
            NoteDisplay {text, document.toJson(), current.verticalAlign, current.horizontalAlign});
        return;
    }
    // Remembered so that onSelectionChanged can tell when the cursor enters another block.
    m_cursorBlock = cursorBlockIndex();
    preview.set(m_cursorBlock ? blockDisplayAt(*m_cursorBlock) : std::nullopt);
}

void NoteBlockOperations::onSelectionChanged()
{
    if (m_previewAll || !m_controller)
        return;
    // Cursor moves within one block are ignored here; changed text in the same block reaches the
    // preview when the host calls the update.
    if (cursorBlockIndex() != m_cursorBlock)
        updatePreviewFromEditor();
}

void NoteBlockOperations::clearNote()
{
    m_container.read(previewNoteTextProvider).set(std::nullopt);
    m_container.read(liveNoteTextProvider).set(std::nullopt);
    setSelected(std::nullopt);
}
