#include "features/songs/providers/song_chunk_slots.h"

#include "features/stage/providers/stage_controller.h"
#include "platform/state/ref.h"

SongChunkSlot::SongChunkSlot(Ref& ref, std::optional<StageSide> side)
    : Notifier(ref)
    , m_side(side)
{
    if (side) {
        setState(ref.watch(stageControllerProvider).state().side(*side).songChunk);
        ref.listen(stageControllerProvider, [this, which = *side](const StageState& stage) {
            setState(stage.side(which).songChunk);
        });
    }
    // The same song selected again keeps the chunk.
    ref.listen(selectedSongIdProvider,
        [this](const std::optional<qint64>& previous, const std::optional<qint64>& next) {
            if (previous != next)
                set(std::nullopt);
        });
}

void SongChunkSlot::set(std::optional<SongChunkRef> chunk)
{
    if (!m_side) {
        setState(std::move(chunk));
        return;
    }
    StageController& stage = ref().read(stageControllerProvider);
    if (chunk)
        stage.present(*m_side, *chunk);
    else
        stage.withdraw(*m_side, StageSlot::songChunk);
}

const NotifierProvider<SelectedSongId> selectedSongIdProvider {
    "selectedSongIdProvider", [](Ref&) { return std::make_unique<SelectedSongId>(); }};

const NotifierProvider<SongChunkSlot> selectedSongChunkProvider {
    "selectedSongChunkProvider", [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref); }};

const NotifierProvider<SongChunkSlot> previewSongChunkProvider {"previewSongChunkProvider",
    [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref, StageSide::preview); }};

const NotifierProvider<SongChunkSlot> liveSongChunkProvider {"liveSongChunkProvider",
    [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref, StageSide::live); }};
