#pragma once

#include "features/songs/models/song.h"
#include "features/songs/services/song_importer.h"
#include "platform/state/async_holder.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class SongSourceSearch;

enum class SongImportPhase { idle, scanning, importing, success, fail };
enum class SyncMode { add, override };

// Where one source's sync stands, for the library column. Replaced as a whole.
struct SongImportStatus {
    SongImportPhase phase = SongImportPhase::idle;
    // `found` and songs inserted of the last successful run; absent otherwise.
    std::optional<int> total = std::nullopt;
    std::optional<int> done = std::nullopt;
    // Search progress, the result after success or the error after failure.
    std::optional<QString> message = std::nullopt;
    // When the last run ended, and its folder.
    std::optional<QDateTime> finishedAt = std::nullopt;
    std::optional<QString> path = std::nullopt;
    friend bool operator==(const SongImportStatus&, const SongImportStatus&) = default;

    bool isBusy() const
    {
        return phase == SongImportPhase::scanning || phase == SongImportPhase::importing;
    }
};

// How one source compares with the library.
struct SourceSyncStatus {
    int inLibrary = 0;
    // Items at the source's folder; absent without a known folder or when counting failed.
    std::optional<int> atSource = std::nullopt;
    int skipped = 0;
    friend bool operator==(const SourceSyncStatus&, const SourceSyncStatus&) = default;
};

// "ProPresenter", "EasyWorship", "FreeShow", "Manual".
QString songSourceLabel(SongSource source);
// "SongSource.easyworship", "SyncMode.add": how the log names them.
QString songSourceLogName(SongSource source);
QString syncModeLogName(SyncMode mode);

// The folder a disk search picked last for a source; kept until a later search picks another.
class PersistedLastFoundPath {
public:
    static std::optional<QString> read(SongSource source);
    static void write(SongSource source, const QString& folder);

private:
    static QString key(SongSource source);
};

// Items of the source's folder that the last successful sync could not read.
class PersistedSkippedCount {
public:
    static int read(SongSource source);
    static void write(SongSource source, int skipped);

private:
    static QString key(SongSource source);
};

// Makes the importer of a source; the program's is importerFor. Tests put importers of their own
// in (a refused folder, a failing database).
using SongImporterFactory = std::function<std::unique_ptr<SongImporter>(SongSource)>;
extern const ValueProvider<SongImporterFactory> songImporterFactoryProvider;

// Makes the disk search a sync falls back on; tests give it roots of their own.
using SongSourceSearchFactory = std::function<std::unique_ptr<SongSourceSearch>()>;
extern const ValueProvider<SongSourceSearchFactory> songSourceSearchFactoryProvider;

// Keeps one source in step with the library: finds its folder and runs a sync in add or
// override mode, publishing where it stands. Parsing runs off the UI loop (in the importers) and
// every statement on the database worker.
class SongImportNotifier : public Notifier<SongImportStatus> {
    Q_OBJECT
public:
    SongImportNotifier(Ref& ref, SongSource source);
    ~SongImportNotifier() override;

    SongSource source() const noexcept { return m_source; }

    // The default folder, the remembered one, or the best of a disk search; none when nothing
    // was found. With forceFull only the disk search is asked.
    QCoro::Task<std::optional<QString>> resolveDirectory(bool forceFull = false);
    QCoro::Task<void> runSync(QString folder);
    QCoro::Task<void> runOverride(QString folder);

    // A start of this source is under way, from the operator's tap until its run ends (through
    // resolving, the not-found dialog and the folder picker): a second start is refused.
    bool tryBeginStart();
    void endStart();
    bool isStarting() const noexcept { return m_starting; }

    // Stops a running disk search (the notifier's container going away does it too).
    void cancelSearch();

    // The summary the Songs tab shows after a run; songs refused for their size are named with
    // their reasons, so the operator learns why they are missing.
    static QString successMessage(SyncMode mode, const ScanResult& result, int inserted);
    static QString friendlyError(std::exception_ptr error);

private:
    QCoro::Task<void> run(QString folder, SyncMode mode);

    SongSource m_source;
    bool m_disposed = false;
    bool m_starting = false;
    std::shared_ptr<SongSourceSearch> m_search;
};

extern const NotifierFamilyProvider<SongImportNotifier, SongSource> songImportProvider;

// Recomputed when invalidated: after every successful run and each time the Songs tab shows.
using SourceSyncStatusHolder = AsyncHolder<SourceSyncStatus>;
extern const ObjectFamilyProvider<SourceSyncStatusHolder, SongSource> sourceSyncStatusProvider;
extern const AsyncProvider<int> songsCountProvider;

// The three sources with a row, in the enumeration's order.
inline constexpr SongSource kSyncedSongSources[]
    = {SongSource::propresenter, SongSource::easyworship, SongSource::freeshow};
