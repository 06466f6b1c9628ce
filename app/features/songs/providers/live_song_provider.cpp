#include "features/songs/providers/live_song_provider.h"

#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/services/chunk_lyric_lines.h"
#include "platform/state/ref.h"

std::optional<LiveSong> songChunkAsLiveSong(const std::optional<SongChunkRef>& chunk,
    const std::optional<SongDetail>& detail, const SongsPanelLayout& layout)
{
    if (!chunk || !detail || detail->song.id != chunk->songId || chunk->ordinal < 0)
        return std::nullopt;
    int first = 0;
    for (const SongSection& section : detail->sections) {
        const QStringList chunks = chunkLyricLines(section.text, layout.chunkLines);
        if (chunk->ordinal < first + chunks.size()) {
            return LiveSong {.text = chunks.at(chunk->ordinal - first),
                .title = detail->song.title,
                .alignment = songChunkAlignmentCode(layout.chunkAlignment)};
        }
        first += int(chunks.size());
    }
    return std::nullopt;
}

LiveSongNotifier::LiveSongNotifier(Ref& ref)
    : Notifier(ref)
    , m_ref(ref)
{
    ref.listen(liveSongChunkProvider, [this] { recompute(); });
    ref.listen(selectedSongDetailProvider, [this] { recompute(); });
    ref.listen(songsPanelLayoutProvider, [this] { recompute(); });
    recompute();
}

void LiveSongNotifier::recompute()
{
    setState(songChunkAsLiveSong(m_ref.read(liveSongChunkProvider).state(),
        m_ref.read(selectedSongDetailProvider).state(),
        m_ref.read(songsPanelLayoutProvider).state()));
}

const NotifierProvider<LiveSongNotifier> liveSongProvider {
    "liveSongProvider", [](Ref& ref) { return std::make_unique<LiveSongNotifier>(ref); }};
