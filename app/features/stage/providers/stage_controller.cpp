/*
 * Turns requests to change the stage into new StageState values. A method takes the current state,
 * derives the next one through the Stage functions or by editing a copy, and hands it over with a
 * single setState, so a change in several steps is published whole.
 */
#include "features/stage/providers/stage_controller.h"

#include "platform/state/ref.h"

StageController::StageController(Ref& ref)
    : Notifier(ref)
{ }

void StageController::present(StageSide side, const StageContent& content)
{
    setState(Stage::presented(state(), side, content));
}

void StageController::presentOnBoth(const StageContent& content)
{
    // The preview result feeds the live step. Two separate calls built on state() would publish a
    // stage with only preview changed in between.
    setState(Stage::presented(
        Stage::presented(state(), StageSide::preview, content), StageSide::live, content));
}

void StageController::clear(StageSide side)
{
    setState(Stage::cleared(state(), side));
}

void StageController::withdraw(StageSide side, StageSlot slot)
{
    setState(Stage::withdrawn(state(), side, slot));
}

void StageController::placeNote(StageSide side, const NoteDisplay& note)
{
    // Written straight into the copy, past Stage::presented, so the side's other slots keep their
    // contents.
    StageState next = state();
    next.side(side).note = note;
    setState(std::move(next));
}

void StageController::clearScripture()
{
    StageState next = state();
    for (StageSide side : {StageSide::preview, StageSide::live}) {
        // songChunk and note are left out on purpose. The state is moved into each call, so its
        // result must be assigned back before the next slot.
        for (StageSlot slot : {StageSlot::verse, StageSlot::word, StageSlot::strongs,
                 StageSlot::libraryImage, StageSlot::video})
            next = Stage::withdrawn(std::move(next), side, slot);
        next.side(side).wordPage = 0;
        next.side(side).strongsPage = 0;
    }
    next.liveBg = LiveBg::live;
    setState(std::move(next));
}

void StageController::setWordPage(StageSide side, int page)
{
    StageState next = state();
    next.side(side).wordPage = page;
    setState(std::move(next));
}

void StageController::setStrongsPage(StageSide side, int page)
{
    StageState next = state();
    next.side(side).strongsPage = page;
    setState(std::move(next));
}

void StageController::setLiveBg(LiveBg value)
{
    if (value == state().liveBg)
        return;
    StageState next = state();
    next.liveBg = value;
    // Other backgrounds leave the picture slot as it is.
    if (value == LiveBg::clear)
        next.live.libraryImage.reset();
    setState(std::move(next));
}

void StageController::replaceLive(const StageSlots& received, LiveBg liveBg)
{
    StageState next = state();
    StageSlots live = received;
    // Our own video replaces whatever video was received, even when ours is empty. Fields not
    // overwritten here arrive as sent, and preview is carried over in the copied state.
    live.video = state().live.video;
    live.songChunk.reset();
    live.note.reset();
    next.live = std::move(live);
    next.liveBg = liveBg;
    setState(std::move(next));
}

const NotifierProvider<StageController> stageControllerProvider {
    "stageControllerProvider", [](Ref& ref) { return std::make_unique<StageController>(ref); }};
