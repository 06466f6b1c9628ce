#include "features/songs/providers/live_song_provider.h"

const NotifierProvider<LiveSongNotifier> liveSongProvider {
    "liveSongProvider", [](Ref&) { return std::make_unique<LiveSongNotifier>(); }};
