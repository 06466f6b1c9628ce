#include "verses_state.h"

namespace {

template<class T> void keepOrSet(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

template<class T>
void keepSetOrClear(std::optional<T>& field, const std::optional<T>& value, bool clear)
{
    if (clear)
        field.reset();
    else if (value)
        field = *value;
}

} // namespace

VersesState VersesState::copyWith(const VersesStateChanges& c) const
{
    VersesState next = *this;
    keepSetOrClear(next.loadedBook, c.loadedBook, false);
    keepSetOrClear(next.loadedChapter, c.loadedChapter, false);
    keepSetOrClear(next.loadedVersion, c.loadedVersion, false);
    keepOrSet(next.verses, c.verses);
    keepSetOrClear(next.selectedVerse, c.selectedVerse, c.clearSelected);
    keepSetOrClear(next.previewVerse, c.previewVerse, c.clearPreview);
    keepSetOrClear(next.liveVerse, c.liveVerse, c.clearLive);
    keepSetOrClear(next.previewWord, c.previewWord, c.clearPreviewWord);
    keepSetOrClear(next.liveWord, c.liveWord, c.clearLiveWord);
    keepOrSet(next.previewWordPage, c.previewWordPage);
    keepOrSet(next.liveWordPage, c.liveWordPage);
    keepSetOrClear(next.previewStrongs, c.previewStrongs, c.clearPreviewStrongs);
    keepSetOrClear(next.liveStrongs, c.liveStrongs, c.clearLiveStrongs);
    keepOrSet(next.previewStrongsPage, c.previewStrongsPage);
    keepOrSet(next.liveStrongsPage, c.liveStrongsPage);
    keepOrSet(next.liveBg, c.liveBg);
    keepSetOrClear(next.previewLibraryImage, c.previewLibraryImage, c.clearPreviewLibraryImage);
    keepSetOrClear(next.liveLibraryImage, c.liveLibraryImage, c.clearLiveLibraryImage);
    keepSetOrClear(next.previewVideo, c.previewVideo, c.clearPreviewVideo);
    keepSetOrClear(next.liveVideo, c.liveVideo, c.clearLiveVideo);
    keepOrSet(next.deck, c.deck);
    keepOrSet(next.loading, c.loading);
    keepSetOrClear(next.error, c.error, c.clearError);
    return next;
}
