#pragma once

#include "core/providers/synced_preference.h"
#include "features/songs/models/song.h"
#include "features/songs/models/songs_panel_layout.h"
#include "platform/state/notifier.h"

#include <exception>
#include <optional>

// The songs panel's layout of the signed-in account, from the member "songs" of its preferences
// document. It is read when the holder is built and again only when the account changes: the
// echo of a save (the same account) never overwrites a change made meanwhile. Every change
// saves the whole document through the writer's debounce.
class SongsPanelLayoutNotifier
    : public SyncedPreference<SongsPanelLayoutNotifier, SongsPanelLayout> {
public:
    static constexpr auto kMember = "songs";
    static SongsPanelLayout defaultValue() { return {}; }
    static std::optional<SongsPanelLayout> parse(const QJsonValue& value)
    {
        return SongsPanelLayout::fromJson(value);
    }
    static OrderedJson toJson(const SongsPanelLayout& value) { return value.toJson(); }

    explicit SongsPanelLayoutNotifier(Ref& ref);

    void toggleExpanded();
    // Moves under half a pixel are ignored (a drag's jitter saves nothing).
    void setLibraryWidth(double width);
    // Moves under 0.001 are ignored.
    void setDetectionsRatio(double ratio);
    // Clamped to 1 to 8.
    void setChunkLines(int lines);
    void setChunkAlignment(SongChunkAlignment alignment);
};

extern const NotifierProvider<SongsPanelLayoutNotifier> songsPanelLayoutProvider;

// The song open in the songs panel with its sections: none while no song is selected, else the
// detail of the selected id as last loaded. While another song loads it keeps the previous one
// (readers compare the song id); a failed load or an id with no song gives none.
class SelectedSongDetail : public Notifier<std::optional<SongDetail>> {
    Q_OBJECT
public:
    explicit SelectedSongDetail(Ref& ref);

    // A load of the selected id is running.
    bool isLoading() const noexcept { return m_loading; }
    // The error of the last load, when it failed.
    std::exception_ptr error() const noexcept { return m_error; }

    // Puts a detail in place as if it had loaded (previews and tests that need no library).
    void set(std::optional<SongDetail> detail) { setState(std::move(detail)); }

private:
    void load(std::optional<qint64> songId);

    Ref& m_ref;
    quint64 m_generation = 0;
    bool m_loading = false;
    std::exception_ptr m_error;
};

extern const NotifierProvider<SelectedSongDetail> selectedSongDetailProvider;
