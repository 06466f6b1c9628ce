#pragma once

#include "features/songs/data/songs_repository.h"
#include "features/songs/models/song.h"
#include "platform/state/async_holder.h"
#include "platform/state/notifier.h"

#include <QList>
#include <optional>

// The one repository of the song library, for the life of the program.
extern const ObjectProvider<SongsRepository> songsRepositoryProvider;

// The songs panel's source filter; none (the start) means every source.
class SongSourceFilter : public Notifier<std::optional<SongSource>> {
public:
    SongSourceFilter() = default;
    void set(std::optional<SongSource> source) { setState(source); }
};

extern const NotifierProvider<SongSourceFilter> selectedSongSourceFilterProvider;

// The browse list of the filter's source(s); built anew when the filter changes.
extern const AsyncProvider<QList<SongListItem>> browseSongsProvider;
