#include "features/songs/providers/songs_panel_providers.h"

const NotifierProvider<SongsPanelLayoutNotifier> songsPanelLayoutProvider {
    "songsPanelLayoutProvider", [](Ref&) { return std::make_unique<SongsPanelLayoutNotifier>(); }};

const NotifierProvider<SelectedSongDetail> selectedSongDetailProvider {
    "selectedSongDetailProvider", [](Ref&) { return std::make_unique<SelectedSongDetail>(); }};
