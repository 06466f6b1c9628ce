#pragma once

#include "features/notes/models/note_display.h"
#include "platform/state/notifier.h"

#include <optional>

// A note slot of the preview or the live side; empty at first, and not reset at sign-out.
class NoteTextSlot : public Notifier<std::optional<NoteDisplay>> {
    Q_OBJECT
public:
    NoteTextSlot() = default;

    void set(std::optional<NoteDisplay> note) { setState(std::move(note)); }
};

// The note block on the outputs. Content that goes live elsewhere empties it; a block goes live
// only through VersesController::stageNoteText.
extern const NotifierProvider<NoteTextSlot> liveNoteTextProvider;
// The note block in preview. Content staged to preview elsewhere empties it.
extern const NotifierProvider<NoteTextSlot> previewNoteTextProvider;
