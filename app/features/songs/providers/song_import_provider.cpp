#include "features/songs/providers/song_import_provider.h"

#include "core/async/async.h"
#include "features/bibles/providers/ewb_import_provider.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/song_import_files.h"
#include "features/songs/services/song_source_discovery.h"
#include "platform/sqlite/sql_error.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <algorithm>

namespace {

void importLogLine(const QString& text)
{
    qDebug().noquote() << text;
}

QString songsLog(SongSource source, const QString& rest)
{
    return QStringLiteral("[songs] ") + songSourceLogName(source) + u' ' + rest;
}

QCoro::Task<SourceSyncStatus> computeSourceSyncStatus(
    SongsRepository* repository, SongImporterFactory factory, SongSource source)
{
    SourceSyncStatus status;
    status.inLibrary = co_await repository->countForSource(source);
    std::optional<QString> folder;
    if (auto remembered = PersistedLastFoundPath::read(source);
        remembered && song_import_files::folderExists(*remembered))
        folder = remembered;
    else if (SongSourcePaths::defaultPathExists(source))
        folder = SongSourcePaths::defaultPathFor(source);
    if (folder && source != SongSource::manual) {
        try {
            std::unique_ptr<SongImporter> importer = factory(source);
            status.atSource = co_await importer->countFilesAtPath(*folder);
        } catch (...) {
            status.atSource.reset();
        }
    }
    status.skipped = PersistedSkippedCount::read(source);
    co_return status;
}

QCoro::Task<int> loadSongsCount(Ref& ref)
{
    SongsRepository& repository = ref.read(songsRepositoryProvider);
    co_return co_await repository.count();
}

} // namespace

QString songSourceLabel(SongSource source)
{
    switch (source) {
    case SongSource::propresenter:
        return QStringLiteral("ProPresenter");
    case SongSource::easyworship:
        return QStringLiteral("EasyWorship");
    case SongSource::freeshow:
        return QStringLiteral("FreeShow");
    case SongSource::manual:
        break;
    }
    return QStringLiteral("Manual");
}

QString songSourceLogName(SongSource source)
{
    return QStringLiteral("SongSource.") + songSourceCode(source);
}

QString syncModeLogName(SyncMode mode)
{
    return mode == SyncMode::add ? QStringLiteral("SyncMode.add")
                                 : QStringLiteral("SyncMode.override");
}

QString PersistedLastFoundPath::key(SongSource source)
{
    return QStringLiteral("orlinde_songs_last_found_path_") + songSourceCode(source);
}

std::optional<QString> PersistedLastFoundPath::read(SongSource source)
{
    const QVariant stored = QSettings().value(key(source));
    if (!stored.isValid() || stored.toString().isEmpty())
        return std::nullopt;
    return stored.toString();
}

void PersistedLastFoundPath::write(SongSource source, const QString& folder)
{
    QSettings().setValue(key(source), folder);
}

QString PersistedSkippedCount::key(SongSource source)
{
    return QStringLiteral("orlinde_songs_last_skipped_") + songSourceCode(source);
}

int PersistedSkippedCount::read(SongSource source)
{
    bool ok = false;
    const int value = QSettings().value(key(source)).toInt(&ok);
    return ok ? std::max(0, value) : 0;
}

void PersistedSkippedCount::write(SongSource source, int skipped)
{
    QSettings().setValue(key(source), std::max(0, skipped));
}

const ValueProvider<SongImporterFactory> songImporterFactoryProvider {
    "songImporterFactoryProvider", [](Ref&) -> SongImporterFactory {
        return [](SongSource source) { return importerFor(source); };
    }};

const ValueProvider<SongSourceSearchFactory> songSourceSearchFactoryProvider {
    "songSourceSearchFactoryProvider", [](Ref&) -> SongSourceSearchFactory {
        return [] { return std::make_unique<SongSourceSearch>(); };
    }};

SongImportNotifier::SongImportNotifier(Ref& ref, SongSource source)
    : Notifier(ref, SongImportStatus {})
    , m_source(source)
{
    ref.onDispose([this] {
        m_disposed = true;
        cancelSearch();
    });
}

SongImportNotifier::~SongImportNotifier()
{
    cancelSearch();
}

void SongImportNotifier::cancelSearch()
{
    if (m_search)
        m_search->cancel();
}

bool SongImportNotifier::tryBeginStart()
{
    if (m_starting || state().isBusy())
        return false;
    m_starting = true;
    return true;
}

void SongImportNotifier::endStart()
{
    m_starting = false;
}

QCoro::Task<std::optional<QString>> SongImportNotifier::resolveDirectory(bool forceFull)
{
    const SongImporterFactory factory = ref().read(songImporterFactoryProvider);
    const SongSourceSearchFactory searchFactory = ref().read(songSourceSearchFactoryProvider);
    const SongSource source = m_source;
    const QString label = songSourceLabel(source);
    std::shared_ptr<SongImporter> importer = factory(source);
    QPointer<SongImportNotifier> self(this);
    const auto live = [&self] { return self && !self->m_disposed; };

    if (forceFull) {
        importLogLine(
            songsLog(source, QStringLiteral("forceFull=true \u2014 skipping default + cache")));
    } else {
        if (SongSourcePaths::defaultPathExists(source)) {
            const QString folder = *SongSourcePaths::defaultPathFor(source);
            const int count = co_await importer->countFilesAtPath(folder);
            if (count > 0)
                co_return folder;
            importLogLine(songsLog(source,
                QStringLiteral("default path %1 exists but has no matching files \u2014 falling "
                               "through")
                    .arg(folder)));
        }
        if (const auto remembered = PersistedLastFoundPath::read(source);
            remembered && song_import_files::folderExists(*remembered)) {
            const int count = co_await importer->countFilesAtPath(*remembered);
            if (count > 0) {
                importLogLine(
                    songsLog(source, QStringLiteral("using cached path: ") + *remembered));
                co_return remembered;
            }
            importLogLine(songsLog(source,
                QStringLiteral("cached path %1 no longer has matching files \u2014 falling through")
                    .arg(*remembered)));
        }
    }
    if (!live())
        co_return std::nullopt;

    setState({.phase = SongImportPhase::scanning,
        .message = QStringLiteral("Searching for %1\u2026").arg(label)});
    std::shared_ptr<SongSourceSearch> search = searchFactory();
    m_search = search;
    auto onProgress = [self, label](const SearchProgress& progress) {
        if (!self || self->m_disposed)
            return;
        QString message
            = QStringLiteral("Searching %1\u2026 %2 files")
                  .arg(label, EwbImportNotifier::formatThousands(progress.filesScanned));
        if (progress.matches > 0)
            message += QStringLiteral(" \u00b7 %1 matches").arg(progress.matches);
        self->setState({.phase = SongImportPhase::scanning, .message = message});
    };
    QList<SourceSearchCandidate> candidates;
    try {
        candidates = co_await search->findCandidates(source, *importer, onProgress);
    } catch (const std::exception& error) {
        importLogLine(songsLog(
            source, QStringLiteral("broad search failed: ") + QString::fromUtf8(error.what())));
        if (live())
            setState({});
        co_return std::nullopt;
    }
    if (!live())
        co_return std::nullopt;
    if (m_search == search)
        m_search.reset();
    if (candidates.isEmpty()) {
        importLogLine(songsLog(
            source, QStringLiteral("broad search found nothing; falling through to picker")));
        setState({});
        co_return std::nullopt;
    }
    const SourceSearchCandidate& best = candidates.first();
    importLogLine(songsLog(source,
        QStringLiteral("broad search found %1 candidate dirs; picking best: %2 (%3 files)")
            .arg(candidates.size())
            .arg(best.path)
            .arg(best.matchingFiles)));
    PersistedLastFoundPath::write(source, best.path);
    co_return best.path;
}

QCoro::Task<void> SongImportNotifier::runSync(QString folder)
{
    co_await run(std::move(folder), SyncMode::add);
}

QCoro::Task<void> SongImportNotifier::runOverride(QString folder)
{
    co_await run(std::move(folder), SyncMode::override);
}

QCoro::Task<void> SongImportNotifier::run(QString folder, SyncMode mode)
{
    const SongSource source = m_source;
    const QString modeName = syncModeLogName(mode);
    ProviderContainer* container = &ref().container();
    SongsRepository* repository = &ref().read(songsRepositoryProvider);
    const SongImporterFactory factory = ref().read(songImporterFactoryProvider);
    QPointer<SongImportNotifier> self(this);
    const auto live = [&self] { return self && !self->m_disposed; };

    importLogLine(songsLog(source, modeName + QStringLiteral(" starting at: ") + folder));
    setState({.phase = SongImportPhase::scanning});
    try {
        std::unique_ptr<SongImporter> importer = factory(source);
        const ScanResult result = co_await importer->parseFromDirectory(folder);
        if (!self)
            co_return;
        int inserted = 0;
        if (mode == SyncMode::override) {
            // Only after a parse that worked: a failed one leaves the source as it was.
            co_await repository->deleteAllFromSource(source);
            for (const ParsedSong& parsed : result.songs) {
                if (!self)
                    co_return;
                co_await repository->insertSong(parsed.song, parsed.sections);
            }
            inserted = int(result.songs.size());
        } else {
            const QSet<QString> existing = co_await repository->sourcePathsForSource(source);
            for (const ParsedSong& parsed : result.songs) {
                if (!self)
                    co_return;
                const auto& path = parsed.song.sourcePath;
                if (!path || existing.contains(*path))
                    continue;
                co_await repository->insertSong(parsed.song, parsed.sections);
                ++inserted;
            }
        }
        if (!self)
            co_return;
        importLogLine(songsLog(source,
            QStringLiteral("%1 done \u2014 scanned=%2 inserted=%3 note=%4")
                .arg(modeName)
                .arg(result.found)
                .arg(inserted)
                .arg(result.message.value_or(QStringLiteral("null")))));
        for (const QString& refusal : result.refused)
            importLogLine(songsLog(source, QStringLiteral("refused ") + refusal));
        PersistedSkippedCount::write(source, std::max(0, result.found - int(result.songs.size())));
        // The song list shown before anything is typed reads the library too: without this it
        // kept saying the library is empty after the first sync.
        container->invalidate(browseSongsProvider);
        container->invalidate(songsCountProvider);
        container->invalidate(sourceSyncStatusProvider(source));
        if (!live())
            co_return;
        setState({.phase = SongImportPhase::success,
            .total = result.found,
            .done = inserted,
            .message = successMessage(mode, result, inserted),
            .finishedAt = QDateTime::currentDateTime(),
            .path = folder});
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString text = describeException(error);
        importLogLine(QStringLiteral("Song %1 failed for %2 at %3: %4")
                          .arg(modeName, songSourceLogName(source), folder, text));
        if (live())
            setState({.phase = SongImportPhase::fail,
                .message = friendlyError(error),
                .finishedAt = QDateTime::currentDateTime(),
                .path = folder});
    }
}

namespace {

// A summary names this many refused songs with their reasons; the rest are counted.
constexpr qsizetype kRefusalsNamedInSummary = 3;

QString withRefusals(const QString& summary, const QStringList& refused)
{
    if (refused.isEmpty())
        return summary;
    QString text = summary
        + (refused.size() == 1 ? QStringLiteral(" \u00b7 1 song refused: ")
                               : QStringLiteral(" \u00b7 %1 songs refused: ").arg(refused.size()));
    text += QStringList(refused.mid(0, kRefusalsNamedInSummary)).join(QStringLiteral("; "));
    if (refused.size() > kRefusalsNamedInSummary)
        text += QStringLiteral("; and %1 more").arg(refused.size() - kRefusalsNamedInSummary);
    return text;
}

QString summaryWithoutRefusals(SyncMode mode, const ScanResult& result, int inserted)
{
    if (result.message)
        return *result.message;
    if (mode == SyncMode::add && !result.songs.isEmpty())
        return inserted > 0 ? QStringLiteral("+%1 new \u00b7 just now").arg(inserted)
                            : QStringLiteral("Already up to date \u00b7 just now");
    if (mode == SyncMode::override && inserted > 0)
        return QStringLiteral("%1 songs \u00b7 just now").arg(inserted);
    return QString::fromLatin1(kNoSongsFoundMessage);
}

} // namespace

QString SongImportNotifier::successMessage(SyncMode mode, const ScanResult& result, int inserted)
{
    return withRefusals(summaryWithoutRefusals(mode, result, inserted), result.refused);
}

QString SongImportNotifier::friendlyError(std::exception_ptr error)
{
    const QString missing = QStringLiteral("Folder no longer exists \u2014 long-press to re-find");
    const QString refused = QStringLiteral("No permission to read the folder");
    const QString database
        = QStringLiteral("Database read failed \u2014 file may be corrupted or locked");
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const SongFolderNotFoundError&) {
        return missing;
    } catch (const SongFolderAccessError&) {
        return refused;
    } catch (const SongDatabaseError&) {
        return database;
    } catch (const SqlError&) {
        return database;
    } catch (...) {
        text = describeException(std::current_exception());
    }
    if (text.contains(QLatin1String("No such file or directory")))
        return missing;
    if (text.contains(QLatin1String("Operation not permitted"))
        || text.contains(QLatin1String("Permission denied")))
        return refused;
    if (text.contains(QLatin1String("sqlite_error"), Qt::CaseInsensitive))
        return database;
    return QStringLiteral("Sync failed \u2014 tap to retry");
}

const NotifierFamilyProvider<SongImportNotifier, SongSource> songImportProvider {
    "songImportProvider", [](Ref& ref, const SongSource& source) {
        return std::make_unique<SongImportNotifier>(ref, source);
    }};

const ObjectFamilyProvider<SourceSyncStatusHolder, SongSource> sourceSyncStatusProvider {
    "sourceSyncStatusProvider", [](Ref& ref, const SongSource& source) {
        SongsRepository* repository = &ref.read(songsRepositoryProvider);
        SongImporterFactory factory = ref.read(songImporterFactoryProvider);
        return std::make_unique<SourceSyncStatusHolder>(
            ref, computeSourceSyncStatus(repository, std::move(factory), source));
    }};

const AsyncProvider<int> songsCountProvider {"songsCountProvider", asyncRecipe(&loadSongsCount)};
