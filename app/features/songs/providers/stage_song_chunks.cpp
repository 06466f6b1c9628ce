// How the stage's screens cut a song chunk: from the selected song and the layout.

#include "features/stage/providers/stage_song_chunks.h"

#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

namespace stage_song_chunks {

std::optional<LiveSong> cut(ProviderContainer& container, const std::optional<SongChunkRef>& chunk)
{
    return songChunkAsLiveSong(chunk, container.read(selectedSongDetailProvider).state(),
        container.read(songsPanelLayoutProvider).state());
}

void listen(Ref& ref, std::function<void()> changed)
{
    ref.listen(selectedSongDetailProvider, [changed] { changed(); });
    ref.listen(songsPanelLayoutProvider, [changed = std::move(changed)] { changed(); });
}

} // namespace stage_song_chunks
