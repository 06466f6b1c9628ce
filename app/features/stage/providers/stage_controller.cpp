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
    setState(Stage::presented(
        Stage::presented(state(), StageSide::preview, content), StageSide::live, content));
}

void StageController::clear(StageSide side)
{
    setState(Stage::cleared(state(), side));
}

void StageController::clearVideo(StageSide side)
{
    StageState next = state();
    next.side(side).video.reset();
    setState(std::move(next));
}

void StageController::setSongChunk(StageSide side, std::optional<SongChunkRef> chunk)
{
    StageState next = state();
    next.side(side).songChunk = std::move(chunk);
    setState(std::move(next));
}

void StageController::setNote(StageSide side, std::optional<NoteDisplay> note)
{
    StageState next = state();
    next.side(side).note = std::move(note);
    setState(std::move(next));
}

void StageController::clearScripture()
{
    StageState next = state();
    for (StageSlots* held : {&next.preview, &next.live}) {
        StageSlots kept;
        kept.songChunk = held->songChunk;
        kept.note = held->note;
        *held = std::move(kept);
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
    if (value == LiveBg::clear)
        next.live.libraryImage.reset();
    setState(std::move(next));
}

void StageController::replaceLive(const StageSlots& received, LiveBg liveBg)
{
    StageState next = state();
    StageSlots live = received;
    live.video = state().live.video;
    live.songChunk.reset();
    live.note.reset();
    next.live = std::move(live);
    next.liveBg = liveBg;
    setState(std::move(next));
}

void StageController::replaceScripture(const StageState& from)
{
    StageState next = from;
    next.preview.songChunk = state().preview.songChunk;
    next.preview.note = state().preview.note;
    next.live.songChunk = state().live.songChunk;
    next.live.note = state().live.note;
    setState(std::move(next));
}

const NotifierProvider<StageController> stageControllerProvider {
    "stageControllerProvider", [](Ref& ref) { return std::make_unique<StageController>(ref); }};
