#include "features/songs/providers/songs_panel_providers.h"

#include "core/async/async.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_providers.h"

#include <QPointer>
#include <cmath>

SongsPanelLayoutNotifier::SongsPanelLayoutNotifier(Ref& ref)
    : SyncedPreference(ref, FollowUserIdentity {})
{ }

void SongsPanelLayoutNotifier::toggleExpanded()
{
    set(state().copyWith({.libraryExpanded = !state().libraryExpanded}));
}

void SongsPanelLayoutNotifier::setLibraryWidth(double width)
{
    if (std::abs(width - state().libraryWidth) < 0.5)
        return;
    set(state().copyWith({.libraryWidth = width}));
}

void SongsPanelLayoutNotifier::setDetectionsRatio(double ratio)
{
    if (std::abs(ratio - state().detectionsRatio) < 0.001)
        return;
    set(state().copyWith({.detectionsRatio = ratio}));
}

void SongsPanelLayoutNotifier::setChunkLines(int lines)
{
    set(state().copyWith({.chunkLines = lines}));
}

void SongsPanelLayoutNotifier::setChunkAlignment(SongChunkAlignment alignment)
{
    set(state().copyWith({.chunkAlignment = alignment}));
}

const NotifierProvider<SongsPanelLayoutNotifier> songsPanelLayoutProvider {
    "songsPanelLayoutProvider",
    [](Ref& ref) { return std::make_unique<SongsPanelLayoutNotifier>(ref); }};

namespace {

QCoro::Task<void> loadDetail(QPointer<SelectedSongDetail> holder, SongsRepository& repository,
    qint64 songId, std::function<void(std::optional<SongDetail>, std::exception_ptr)> done)
{
    std::optional<SongDetail> detail;
    std::exception_ptr error;
    try {
        detail = co_await repository.getSongWithSections(songId);
    } catch (...) {
        error = std::current_exception();
    }
    if (holder)
        done(std::move(detail), error);
}

} // namespace

SelectedSongDetail::SelectedSongDetail(Ref& ref)
    : Notifier(ref)
    , m_ref(ref)
{
    ref.listen(selectedSongIdProvider,
        [this](const std::optional<qint64>& previous, const std::optional<qint64>& next) {
            if (previous != next)
                load(next);
        });
    load(ref.read(selectedSongIdProvider).state());
}

void SelectedSongDetail::load(std::optional<qint64> songId)
{
    const quint64 generation = ++m_generation;
    m_error = nullptr;
    if (!songId) {
        m_loading = false;
        setState(std::nullopt);
        return;
    }
    m_loading = true;
    launch(loadDetail(QPointer<SelectedSongDetail>(this), m_ref.read(songsRepositoryProvider),
        *songId, [this, generation](std::optional<SongDetail> detail, std::exception_ptr error) {
            // A later selection has started its own load; this answer is stale.
            if (generation != m_generation)
                return;
            m_loading = false;
            m_error = error;
            std::optional<SongDetail> next = error ? std::nullopt : std::move(detail);
            // The end of a load is news even when nothing was shown before (none stays none):
            // readers leave their loading state on it.
            const bool unchanged = next == state();
            setState(std::move(next));
            if (unchanged)
                emit stateChanged();
        }));
}

const NotifierProvider<SelectedSongDetail> selectedSongDetailProvider {"selectedSongDetailProvider",
    [](Ref& ref) { return std::make_unique<SelectedSongDetail>(ref); }};
