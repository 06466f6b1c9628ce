#include "song_chunk_slots.h"

const NotifierProvider<SongChunkSlot> liveSongChunkProvider {
    "liveSongChunkProvider", [](Ref&) { return std::make_unique<SongChunkSlot>(); }};

const NotifierProvider<SongChunkSlot> previewSongChunkProvider {
    "previewSongChunkProvider", [](Ref&) { return std::make_unique<SongChunkSlot>(); }};
