#pragma once

#include "features/stage/models/live_song.h"
#include "features/stage/models/note_display.h"
#include "platform/state/notifier.h"

#include <optional>

// The song chunk the followed presenter shows; written only by the follow subscriber.
class FollowerLiveSong : public Notifier<std::optional<LiveSong>> {
    Q_OBJECT
public:
    FollowerLiveSong() = default;
    void set(std::optional<LiveSong> song) { setState(std::move(song)); }
};

// The note block the followed presenter shows; written only by the follow subscriber.
class FollowerLiveNote : public Notifier<std::optional<NoteDisplay>> {
    Q_OBJECT
public:
    FollowerLiveNote() = default;
    void set(std::optional<NoteDisplay> note) { setState(std::move(note)); }
};

extern const NotifierProvider<FollowerLiveSong> followerLiveSongProvider;
extern const NotifierProvider<FollowerLiveNote> followerLiveNoteProvider;
