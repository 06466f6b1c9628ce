#pragma once

#include "features/songs/models/song.h"
#include "features/songs/models/songs_panel_layout.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/stage/models/live_song.h"
#include "platform/state/notifier.h"

#include <optional>

class Ref;

// The chunk `chunk` designates in `detail` as the outputs draw it: the sections cut one by one
// with the layout's chunkLines, counted from 0. None for another song or an ordinal past the
// last chunk.
std::optional<LiveSong> songChunkAsLiveSong(const std::optional<SongChunkRef>& chunk,
    const std::optional<SongDetail>& detail, const SongsPanelLayout& layout);

// The song chunk on the outputs, derived from the live chunk, the selected song's detail and
// the layout, and kept in step with each of them: a new chunk size or alignment redraws the
// outputs at once (the same ordinal then names the chunk at that place in the new cutting).
class LiveSongNotifier : public Notifier<std::optional<LiveSong>> {
    Q_OBJECT
public:
    explicit LiveSongNotifier(Ref& ref);

private:
    void recompute();

    Ref& m_ref;
};

extern const NotifierProvider<LiveSongNotifier> liveSongProvider;
