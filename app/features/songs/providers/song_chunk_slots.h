#pragma once

#include "platform/state/notifier.h"

#include <QHashFunctions>
#include <QtGlobal>
#include <functional>
#include <optional>

class Ref;

// One chunk of a song: the song and the chunk's running ordinal over all its sections, each
// cut with chunkLyricLines and the layout's chunkLines. Equal when both fields are.
struct SongChunkRef {
    qint64 songId = 0;
    int ordinal = 0;

    bool operator==(const SongChunkRef&) const = default;
};

size_t qHash(const SongChunkRef& ref, size_t seed = 0) noexcept;

namespace std {
template<> struct hash<SongChunkRef> {
    size_t operator()(const SongChunkRef& ref) const noexcept { return qHash(ref); }
};
} // namespace std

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
class SongChunkSlot : public Notifier<std::optional<SongChunkRef>> {
    Q_OBJECT
public:
    explicit SongChunkSlot(Ref& ref);

    void set(std::optional<SongChunkRef> chunk) { setState(std::move(chunk)); }
};

extern const NotifierProvider<SongChunkSlot> selectedSongChunkProvider;
// Content staged to preview elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> previewSongChunkProvider;
// Content that goes live elsewhere empties it.
extern const NotifierProvider<SongChunkSlot> liveSongChunkProvider;
