#include "features/stage/render/display_screen_input.h"

#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/render/strongs_entry_view.h"
#include "features/stage/render/word_entry_view.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

#include <algorithm>

namespace {

int clampedPage(int stored, int count)
{
    return count >= 1 ? std::clamp(stored, 0, count - 1) : 0;
}

} // namespace

namespace DisplayScreenInputs {

DisplayScreenInput build(ScreenRole role, const VersesState& verses,
    const std::optional<LiveSong>& song, const std::optional<NoteDisplay>& note)
{
    DisplayScreenInput input;
    int wordPage = 0;
    int strongsPage = 0;
    if (role == ScreenRole::previewMonitor) {
        // The live background belongs to the live side alone.
        input.placeholder = QLatin1String(kPreviewPlaceholder);
        input.showPlaceholder = true;
        input.verse = verses.previewVerse;
        input.word = verses.previewWord;
        input.strongs = verses.previewStrongs;
        input.libraryImageUrl = verses.previewLibraryImage;
        input.song = song;
        input.note = note;
        wordPage = verses.previewWordPage;
        strongsPage = verses.previewStrongsPage;
    } else {
        const bool live = verses.liveBg == LiveBg::live;
        if (verses.liveBg == LiveBg::white)
            input.backgroundColor = 0xFFFFFFFF;
        else if (verses.liveBg == LiveBg::black)
            input.backgroundColor = 0xFF000000;
        // White and black are plain screens, and clear keeps the background alone.
        if (live) {
            input.verse = verses.liveVerse;
            input.word = verses.liveWord;
            input.strongs = verses.liveStrongs;
            input.libraryImageUrl = verses.liveLibraryImage;
            input.song = song;
            input.note = note;
        }
        wordPage = verses.liveWordPage;
        strongsPage = verses.liveStrongsPage;
        if (role == ScreenRole::liveMonitor) {
            input.placeholder = QLatin1String(kLivePlaceholder);
            input.showPlaceholder = live;
        }
    }
    // The outputs fill their screens; the outputs and the NDI feeder play a background video
    // themselves, under this picture.
    input.framed = role != ScreenRole::output;
    input.transparentOverVideo = role == ScreenRole::output;

    // Pages stay when their entry goes; they are clamped to the pages the canvas lays out.
    const CanvasTextContext canvas;
    input.wordPage
        = input.word ? clampedPage(wordPage, WordEntryView::pageCount(*input.word, canvas)) : 0;
    input.strongsPage = input.strongs
        ? clampedPage(strongsPage, StrongsEntryView::pageCount(input.strongs->entry, canvas))
        : 0;
    return input;
}

std::optional<LiveSong> previewSong(const std::optional<SongChunkRef>& chunk,
    const std::optional<SongDetail>& detail, const SongsPanelLayout& layout)
{
    return songChunkAsLiveSong(chunk, detail, layout);
}

EntryPaging entryPaging(const std::optional<WordEntry>& word, int wordPage,
    const std::optional<StagedStrongs>& strongs, int strongsPage)
{
    const CanvasTextContext canvas;
    EntryPaging paging;
    if (strongs) {
        paging.strongs = true;
        paging.pageCount = StrongsEntryView::pageCount(strongs->entry, canvas);
        paging.page = clampedPage(strongsPage, paging.pageCount);
    } else if (word) {
        paging.pageCount = WordEntryView::pageCount(*word, canvas);
        paging.page = clampedPage(wordPage, paging.pageCount);
    }
    return paging;
}

DisplayScreenInput read(ScreenRole role, ProviderContainer& container)
{
    const VersesState& verses = container.read(versesControllerProvider).state();
    if (role == ScreenRole::previewMonitor) {
        return build(role, verses,
            previewSong(container.read(previewSongChunkProvider).state(),
                container.read(selectedSongDetailProvider).state(),
                container.read(songsPanelLayoutProvider).state()),
            container.read(previewNoteTextProvider).state());
    }
    return build(role, verses, container.read(liveSongProvider).state(),
        container.read(liveNoteTextProvider).state());
}

bool versesFieldsDiffer(ScreenRole role, const VersesState& a, const VersesState& b)
{
    if (role == ScreenRole::previewMonitor) {
        return a.previewVerse != b.previewVerse || a.previewWord != b.previewWord
            || a.previewWordPage != b.previewWordPage || a.previewStrongs != b.previewStrongs
            || a.previewStrongsPage != b.previewStrongsPage
            || a.previewLibraryImage != b.previewLibraryImage;
    }
    return a.liveVerse != b.liveVerse || a.liveWord != b.liveWord
        || a.liveWordPage != b.liveWordPage || a.liveStrongs != b.liveStrongs
        || a.liveStrongsPage != b.liveStrongsPage || a.liveLibraryImage != b.liveLibraryImage
        || a.liveBg != b.liveBg;
}

} // namespace DisplayScreenInputs
