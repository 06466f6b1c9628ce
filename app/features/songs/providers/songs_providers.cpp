#include "features/songs/providers/songs_providers.h"

namespace {

QCoro::Task<QList<SongListItem>> loadBrowseList(Ref& ref)
{
    // Everything from the Ref before the first co_await: it may be gone after.
    const std::optional<SongSource> source = ref.watchState(selectedSongSourceFilterProvider);
    SongsRepository& repository = ref.read(songsRepositoryProvider);
    co_return co_await repository.listSongs(source);
}

} // namespace

const ObjectProvider<SongsRepository> songsRepositoryProvider {
    "songsRepositoryProvider", [](Ref&) { return std::make_unique<SongsRepository>(); }};

const NotifierProvider<SongSourceFilter> selectedSongSourceFilterProvider {
    "selectedSongSourceFilterProvider", [](Ref&) { return std::make_unique<SongSourceFilter>(); }};

const AsyncProvider<QList<SongListItem>> browseSongsProvider {
    "browseSongsProvider", asyncRecipe(&loadBrowseList)};
