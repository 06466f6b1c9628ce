#pragma once

#include "features/stage/models/song_chunk_ref.h"
#include "features/stage/models/stage_state.h"
#include "platform/state/notifier.h"

#include <optional>

class Ref;

// The song open in the songs panel, by id; none at start. Opening a detected song sets it too.
class SelectedSongId : public Notifier<std::optional<qint64>> {
    Q_OBJECT
public:
    SelectedSongId() = default;
    void set(std::optional<qint64> songId) { setState(songId); }
};

extern const NotifierProvider<SelectedSongId> selectedSongIdProvider;

// A song-chunk slot: the chunk highlighted in the panel, the one in preview or the one on the
// outputs. Empty at first, and emptied whenever another song is selected (the song leaves the
// preview and the outputs with it).
// The preview and live slots are faces of the stage's song slots: they show what the stage
// holds there, and setting one presents the chunk through the stage (displacing the side's
// other content) or withdraws it.
class SongChunkSlot : public Notifier<std::optional<SongChunkRef>> {
    Q_OBJECT
public:
    explicit SongChunkSlot(Ref& ref, std::optional<StageSide> side = std::nullopt);

    void set(std::optional<SongChunkRef> chunk);

private:
    std::optional<StageSide> m_side;
};

extern const NotifierProvider<SongChunkSlot> selectedSongChunkProvider;
// Content staged to preview elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> previewSongChunkProvider;
// Content that goes live elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> liveSongChunkProvider;
