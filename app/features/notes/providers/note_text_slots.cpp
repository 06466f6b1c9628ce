#include "note_text_slots.h"

const NotifierProvider<NoteTextSlot> liveNoteTextProvider {
    "liveNoteTextProvider", [](Ref&) { return std::make_unique<NoteTextSlot>(); }};

const NotifierProvider<NoteTextSlot> previewNoteTextProvider {
    "previewNoteTextProvider", [](Ref&) { return std::make_unique<NoteTextSlot>(); }};
