#pragma once

#include "features/songs/models/song_detail.h"
#include "features/songs/models/songs_panel_layout.h"
#include "platform/state/notifier.h"

#include <optional>

// The songs panel's layout. Until the songs library comes it keeps the defaults for the run.
class SongsPanelLayoutNotifier : public Notifier<SongsPanelLayout> {
    Q_OBJECT
public:
    SongsPanelLayoutNotifier() = default;

    void set(const SongsPanelLayout& layout) { setState(layout); }
};

extern const NotifierProvider<SongsPanelLayoutNotifier> songsPanelLayoutProvider;

// The selected song with its sections, once loaded; none while nothing is selected (always,
// until the songs library comes).
class SelectedSongDetail : public Notifier<std::optional<SongDetail>> {
    Q_OBJECT
public:
    SelectedSongDetail() = default;

    void set(std::optional<SongDetail> detail) { setState(std::move(detail)); }
};

extern const NotifierProvider<SelectedSongDetail> selectedSongDetailProvider;
