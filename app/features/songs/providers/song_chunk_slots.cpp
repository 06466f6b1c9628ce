#include "features/songs/providers/song_chunk_slots.h"

#include "platform/state/ref.h"

size_t qHash(const SongChunkRef& ref, size_t seed) noexcept
{
    return qHashMulti(seed, ref.songId, ref.ordinal);
}

SongChunkSlot::SongChunkSlot(Ref& ref)
    : Notifier(ref)
{
    // The same song selected again keeps the chunk.
    ref.listen(selectedSongIdProvider,
        [this](const std::optional<qint64>& previous, const std::optional<qint64>& next) {
            if (previous != next)
                setState(std::nullopt);
        });
}

const NotifierProvider<SelectedSongId> selectedSongIdProvider {
    "selectedSongIdProvider", [](Ref&) { return std::make_unique<SelectedSongId>(); }};

const NotifierProvider<SongChunkSlot> selectedSongChunkProvider {
    "selectedSongChunkProvider", [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref); }};

const NotifierProvider<SongChunkSlot> previewSongChunkProvider {
    "previewSongChunkProvider", [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref); }};

const NotifierProvider<SongChunkSlot> liveSongChunkProvider {
    "liveSongChunkProvider", [](Ref& ref) { return std::make_unique<SongChunkSlot>(ref); }};
