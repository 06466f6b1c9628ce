/*
 * Both calls set the selected-chunk slot before they reach the stage controller, so the selection
 * already stands when the stage changes; previewChunk then addresses the preview side alone and
 * presentChunk both sides.
 */
#include "features/songs/services/song_staging.h"

#include "features/songs/providers/song_chunk_slots.h"
#include "features/stage/providers/stage_controller.h"
#include "platform/state/provider_container.h"

namespace SongStaging {

void previewChunk(ProviderContainer& container, const SongChunkRef& chunk)
{
    container.read(selectedSongChunkProvider).set(chunk);
    container.read(stageControllerProvider).present(StageSide::preview, chunk);
}

void presentChunk(ProviderContainer& container, const SongChunkRef& chunk)
{
    container.read(selectedSongChunkProvider).set(chunk);
    container.read(stageControllerProvider).presentOnBoth(chunk);
}

} // namespace SongStaging
