#pragma once

#include "features/notes/models/note_blocks.h"
#include "features/stage/models/note_display.h"

#include <QJsonArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>
#include <vector>

enum class StageSide;

class ProviderContainer;
class QKeyEvent;
namespace richtext {
class DocumentController;
}

// The notes panel's block operations: the open note cut into blocks, a block staged to preview
// or sent live, the keys of the block view, and the preview following the editor's cursor (or
// the whole note in All mode). The panel owns one and hands it the editor's controller of the
// open note; the blocks are worked out afresh from the document at every use.
class NoteBlockOperations : public QObject {
    Q_OBJECT
public:
    explicit NoteBlockOperations(ProviderContainer& container, QObject* parent = nullptr);
    ~NoteBlockOperations() override;

    // A new (or no) editor controller: the selection mark and the cursor's block start afresh,
    // and cursor moves of the new one follow the preview.
    void setEditorController(richtext::DocumentController* controller);
    richtext::DocumentController* editorController() const;

    std::optional<int> selectedBlock() const { return m_selectedBlock; }
    std::optional<int> cursorBlock() const { return m_cursorBlock; }
    bool previewAll() const { return m_previewAll; }
    // The All/Block preview choice; the preview follows at once.
    void setPreviewAll(bool all);

    std::vector<NoteBlockSpan> blockSpans() const;
    QStringList extractBlocks() const;
    QList<QJsonArray> extractBlockDeltas() const;
    std::optional<NoteDisplay> blockDisplayAt(int index) const;
    std::optional<int> cursorBlockIndex() const;

    // A tap on a block: it alone goes to preview, and is marked.
    void stageBlockToPreview(int index);
    // A double tap, Enter or an arrow key: the block goes live and stays in preview.
    void promoteToLive(int index);
    // Arrow Down and Up step the live block (from the first when none is marked), Enter sends
    // the marked block again. The event is left for the program's shortcuts as well.
    void handleBlockKeyEvent(const QKeyEvent& event);
    // The block under the editor's cursor, or the whole note in All mode, to preview. The host
    // calls it after every change of the document and when the vertical alignment changes.
    void updatePreviewFromEditor();
    // "Clear from display": empties the preview and live notes, nothing else.
    void clearNote();

signals:
    // The selection mark moved: the block view redraws.
    void selectedBlockChanged();

private:
    void onSelectionChanged();
    void setSelected(std::optional<int> index);
    // The block (none empties the side) in preview or on the outputs.
    void presentBlockOn(StageSide side, const std::optional<NoteDisplay>& display);
    NotesPanelLayout layout() const;

    ProviderContainer& m_container;
    QPointer<richtext::DocumentController> m_controller;
    QMetaObject::Connection m_listener;
    std::optional<int> m_selectedBlock;
    std::optional<int> m_cursorBlock;
    bool m_previewAll = false;
};
