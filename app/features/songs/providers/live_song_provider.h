#pragma once

#include "features/songs/models/live_song.h"
#include "platform/state/notifier.h"

#include <optional>

// The song chunk on the outputs as the outputs draw it, or none. The songs panel resolves the
// live chunk of the selected song into it; the capture surface and the miniature outputs read it.
class LiveSongNotifier : public Notifier<std::optional<LiveSong>> {
    Q_OBJECT
public:
    LiveSongNotifier() = default;

    void set(std::optional<LiveSong> song) { setState(std::move(song)); }
};

extern const NotifierProvider<LiveSongNotifier> liveSongProvider;
