#pragma once

#include <QHashFunctions>
#include <QtGlobal>
#include <functional>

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
