#pragma once

#include "platform/state/notifier.h"

#include <QtGlobal>
#include <optional>

// One chunk of a song: the song and the chunk's running ordinal over the song's sections.
// Other subsystems only test whether a slot holds one and copy it whole.
struct SongChunkRef {
    qint64 songId = 0;
    int chunkOrdinal = 0;

    bool operator==(const SongChunkRef&) const = default;
};

// A song-chunk slot of the preview or the live side; empty at first.
class SongChunkSlot : public Notifier<std::optional<SongChunkRef>> {
    Q_OBJECT
public:
    SongChunkSlot() = default;

    void set(std::optional<SongChunkRef> chunk) { setState(std::move(chunk)); }
};

// The chunk on the outputs. Content that goes live elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> liveSongChunkProvider;
// The chunk in preview. Content staged to preview elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> previewSongChunkProvider;
