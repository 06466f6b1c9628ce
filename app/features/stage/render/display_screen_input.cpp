#include "features/stage/render/display_screen_input.h"

#include "features/stage/providers/stage_controller.h"
#include "features/stage/providers/stage_song_chunks.h"
#include "features/stage/render/strongs_entry_view.h"
#include "features/stage/render/word_entry_view.h"
#include "platform/state/provider_container.h"

#include <algorithm>

namespace {

int clampedPage(int stored, int count)
{
    return count >= 1 ? std::clamp(stored, 0, count - 1) : 0;
}

} // namespace

namespace DisplayScreenInputs {

DisplayScreenInput build(ScreenRole role, const StageSlots& side, LiveBg liveBg,
    const std::optional<LiveSong>& song, const std::optional<NoteDisplay>& note)
{
    DisplayScreenInput input;
    if (role == ScreenRole::previewMonitor) {
        // The live background belongs to the live side alone.
        input.placeholder = QLatin1String(kPreviewPlaceholder);
        input.showPlaceholder = true;
        input.verse = side.verse;
        input.word = side.word;
        input.strongs = side.strongs;
        input.libraryImageUrl = side.libraryImage;
        input.song = song;
        input.note = note;
    } else {
        const bool live = liveBg == LiveBg::live;
        if (liveBg == LiveBg::white)
            input.backgroundColor = 0xFFFFFFFF;
        else if (liveBg == LiveBg::black)
            input.backgroundColor = 0xFF000000;
        // White and black are plain screens, and clear keeps the background alone.
        if (live) {
            input.verse = side.verse;
            input.word = side.word;
            input.strongs = side.strongs;
            input.libraryImageUrl = side.libraryImage;
            input.song = song;
            input.note = note;
        }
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
    input.wordPage = input.word
        ? clampedPage(side.wordPage, WordEntryView::pageCount(*input.word, canvas))
        : 0;
    input.strongsPage = input.strongs
        ? clampedPage(side.strongsPage, StrongsEntryView::pageCount(input.strongs->entry, canvas))
        : 0;
    return input;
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
    // Both sides cut their chunk from the selected song as the live song holder does, so a
    // change of the stage never meets a song holder that has not caught up yet.
    const StageState& stage = container.read(stageControllerProvider).state();
    const StageSlots& side = role == ScreenRole::previewMonitor ? stage.preview : stage.live;
    return build(
        role, side, stage.liveBg, stage_song_chunks::cut(container, side.songChunk), side.note);
}

bool stageFieldsDiffer(ScreenRole role, const StageState& a, const StageState& b)
{
    const StageSlots& x = role == ScreenRole::previewMonitor ? a.preview : a.live;
    const StageSlots& y = role == ScreenRole::previewMonitor ? b.preview : b.live;
    return x.verse != y.verse || x.word != y.word || x.wordPage != y.wordPage
        || x.strongs != y.strongs || x.strongsPage != y.strongsPage
        || x.libraryImage != y.libraryImage || x.songChunk != y.songChunk || x.note != y.note
        || (role != ScreenRole::previewMonitor && a.liveBg != b.liveBg);
}

} // namespace DisplayScreenInputs
