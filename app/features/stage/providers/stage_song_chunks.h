#pragma once

#include "features/stage/models/live_song.h"
#include "features/stage/models/song_chunk_ref.h"

#include <functional>
#include <optional>

class ProviderContainer;
class Ref;

// The stage knows a song chunk only by its reference. The songs feature, which holds the songs
// and the layout that cuts them, defines these two (features/songs/providers/
// stage_song_chunks.cpp), so the screens draw a chunk without the stage knowing songs.
namespace stage_song_chunks {

// The chunk's text as the screens draw it, cut now from the selected song and the layout, by
// the live song holder's own rule. It is read straight rather than from that holder, so a
// change of the stage never meets a song holder that has not caught up yet.
std::optional<LiveSong> cut(ProviderContainer& container, const std::optional<SongChunkRef>& chunk);

// Calls `changed` whenever the cut of an unchanged chunk may change: another song selected or
// loaded, another layout. Ends when `ref`'s holder is disposed.
void listen(Ref& ref, std::function<void()> changed);

} // namespace stage_song_chunks
