/*
 * Presents the stage's note slot of one side as a provider of its own. set() changes only the
 * stage; the slot's own state starts from the stage and then follows it through the listener, so a
 * change made elsewhere on the stage arrives the same way.
 */
#include "note_text_slots.h"

#include "features/stage/providers/stage_controller.h"
#include "platform/state/ref.h"

NoteTextSlot::NoteTextSlot(Ref& ref, StageSide side)
    : Notifier(ref, ref.watch(stageControllerProvider).state().side(side).note)
    , m_side(side)
{
    ref.listen(stageControllerProvider,
        [this](const StageState& stage) { setState(stage.side(m_side).note); });
}

void NoteTextSlot::set(std::optional<NoteDisplay> note)
{
    StageController& stage = ref().read(stageControllerProvider);
    if (note)
        stage.placeNote(m_side, *note);
    else
        stage.withdraw(m_side, StageSlot::note);
}

const NotifierProvider<NoteTextSlot> liveNoteTextProvider {"liveNoteTextProvider",
    [](Ref& ref) { return std::make_unique<NoteTextSlot>(ref, StageSide::live); }};

const NotifierProvider<NoteTextSlot> previewNoteTextProvider {"previewNoteTextProvider",
    [](Ref& ref) { return std::make_unique<NoteTextSlot>(ref, StageSide::preview); }};
