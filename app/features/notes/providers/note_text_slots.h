#pragma once

#include "features/stage/models/note_display.h"
#include "features/stage/models/stage_state.h"
#include "platform/state/notifier.h"

#include <optional>

// A note slot of the preview or the live side; empty at first, and not reset at sign-out.
// A face of the stage's note slot of one side: it shows what the stage holds there. Setting a
// block places it beside what the side shows (the editor's preview, StageController::placeNote);
// presenting a block, which displaces the side's other content, goes through the stage.
class NoteTextSlot : public Notifier<std::optional<NoteDisplay>> {
    Q_OBJECT
public:
    NoteTextSlot(Ref& ref, StageSide side);

    void set(std::optional<NoteDisplay> note);

private:
    StageSide m_side;
};

// The note block on the outputs. Content that goes live elsewhere empties it.
extern const NotifierProvider<NoteTextSlot> liveNoteTextProvider;
// The note block in preview. Content staged to preview elsewhere empties it.
extern const NotifierProvider<NoteTextSlot> previewNoteTextProvider;
