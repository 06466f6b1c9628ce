/*
 * Finds where another program's songs lie, either from a stored setting and a few usual places, or
 * by searching the disk. findCandidates walks the roots off the loop and collects files whose
 * names fit, then has the importer verify each one and ranks the parent folders by how many
 * passed. An atomic flag shared with the walking job lets cancel() or the destructor stop either
 * phase, which then ends in SongSourceSearchCancelled.
 */
#include "features/songs/services/song_source_discovery.h"

#include "features/bibles/services/bible_source_search.h"
#include "features/songs/services/song_importer.h"
#include "platform/async/off_loop.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <algorithm>

namespace {

// A setting that is missing, empty or only blanks counts as not stored.
std::optional<QString> storedFolder(SongSource source)
{
    const QString stored
        = QSettings().value(SongSourcePaths::settingKey(source)).toString().trimmed();
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

struct WalkContext {
    const Clock* clock;
    std::shared_ptr<std::atomic_bool> cancelled;
    SongSourceSearch::Lister lister;
    SongSource source;
    std::function<void(int filesScanned)> report;
};

struct WalkState {
    int filesScanned = 0;
    // Far enough in the past that the first file is reported at once. Half the minimum is used
    // because subtracting the minimum itself from a positive time would overflow.
    qint64 lastReportMs = std::numeric_limits<qint64>::min() / 2;
    QStringList named;
};

// Runs on the walking thread for each file met and lets a report through only when the interval
// has passed, so a folder of thousands of files does not flood the receiver's queue.
void maybeReport(const WalkContext& context, WalkState& state)
{
    const qint64 now = context.clock->steadyMs();
    if (now - state.lastReportMs < SongSourceSearch::kReportIntervalMs)
        return;
    state.lastReportMs = now;
    context.report(state.filesScanned);
}

// Depth first; the listing is read whole so no folder stays open while the walk goes deeper.
void walk(const WalkContext& context, const QString& folder, WalkState& state)
{
    std::vector<song_import_files::Entry> entries;
    // A folder that cannot be listed is logged and skipped, and the walk goes on with its
    // siblings. The try covers the listing alone, so a cancellation thrown deeper down still
    // passes through all levels.
    try {
        entries = context.lister(folder);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("SongSourceSearch: walk failed at %1: %2")
                                  .arg(folder, QString::fromUtf8(error.what()));
        return;
    }
    for (const song_import_files::Entry& entry : entries) {
        // Checked for each entry, so even a very large folder is left soon after a cancel.
        if (context.cancelled->load())
            throw SongSourceSearchCancelled();
        if (isSkippedSongWalkName(entry.name))
            continue;
        if (entry.kind == song_import_files::EntryKind::folder) {
            walk(context, entry.path, state);
        } else if (entry.kind == song_import_files::EntryKind::file) {
            ++state.filesScanned;
            // Only the name is tested here; opening the file waits for the verification after the
            // walk.
            if (SongSourceSearch::nameMatches(context.source, entry.path))
                state.named.append(entry.path);
            maybeReport(context, state);
        }
    }
}

QString parentFolderOf(const QString& path)
{
    // "/a/b.show" gives "/a". A file directly under the root has its slash at 0, and a name
    // without one gives -1; both yield "/" instead of an empty path.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QString SongSourcePaths::settingKey(SongSource source)
{
    return QStringLiteral("orlinde_songs_default_folder_") + songSourceCode(source);
}

std::optional<QString> SongSourcePaths::homeDirectory()
{
    // HOME wins when both are set; a variable that is set but empty is passed over in favour of
    // the next.
    for (const char* name : {"HOME", "USERPROFILE"}) {
        if (qEnvironmentVariableIsSet(name)) {
            const QString value = qEnvironmentVariable(name);
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> SongSourcePaths::defaultPathFor(SongSource source)
{
    if (source == SongSource::manual)
        return std::nullopt;
    // A stored folder is returned even if it does not exist at the moment, so the usual places
    // never override a stored choice. Callers that need it to exist use defaultPathExists.
    if (auto stored = storedFolder(source))
        return stored;
    const std::optional<QString> home = homeDirectory();
    if (!home)
        return std::nullopt;
    // Linux places first: where a library lies when its program runs under Wine or when its
    // folder was copied over from the Windows or macOS computer (into Documents, as on
    // Windows); the macOS places after them, for a home folder carried over whole.
    QStringList choices;
    switch (source) {
    case SongSource::propresenter:
        choices = {*home + QStringLiteral("/Documents/ProPresenter/Libraries"),
            *home
                + QStringLiteral("/Library/Application Support/RenewedVision/ProPresenter/"
                                 "UserWorkspaces/ProPresenter/Libraries")};
        break;
    case SongSource::easyworship:
        choices = {*home + QStringLiteral("/Documents/Softouch/EasyWorship"),
            *home + QStringLiteral("/.wine/drive_c/users/Public/Documents/Softouch/EasyWorship"),
            *home + QStringLiteral("/Documents/EasyWorship"),
            *home + QStringLiteral("/Library/Application Support/EasyWorship"),
            *home + QStringLiteral("/Library/Application Support/Softouch/EasyWorship")};
        break;
    case SongSource::freeshow:
        // FreeShow keeps its shows in the same place on every system.
        choices = {*home + QStringLiteral("/Documents/FreeShow")};
        break;
    case SongSource::manual:
        return std::nullopt;
    }
    // The order of the choices matters, as the first existing folder wins.
    for (const QString& choice : choices) {
        if (song_import_files::folderExists(choice))
            return choice;
    }
    // With none present the first place is still returned, as a path to suggest. The list cannot
    // be empty here because the manual source has returned already.
    return choices.first();
}

bool SongSourcePaths::defaultPathExists(SongSource source)
{
    const std::optional<QString> folder = defaultPathFor(source);
    return folder && song_import_files::folderExists(*folder);
}

SongSourceSearch::SongSourceSearch(QStringList roots, Clock& clock, Lister lister)
    : m_roots(std::move(roots))
    , m_clock(clock)
    , m_lister(std::move(lister))
    , m_cancelled(std::make_shared<std::atomic_bool>(false))
{ }

SongSourceSearch::~SongSourceSearch()
{
    // The walking job shares ownership of the flag, so it can still read it after this object is
    // gone.
    cancel();
}

QStringList SongSourceSearch::defaultRoots()
{
    return BibleSourceSearch::searchRoots();
}

bool SongSourceSearch::nameMatches(SongSource source, const QString& path)
{
    switch (source) {
    case SongSource::freeshow:
        return path.endsWith(QLatin1String(".show"));
    case SongSource::easyworship: {
        // Lower case lets "Songs.db" match however it is written. The separator is part of the
        // pattern so that "/x/mysongs.db" does not match, and both kinds are accepted.
        const QString lower = path.toLower();
        return lower.endsWith(QLatin1String("/songs.db"))
            || lower.endsWith(QLatin1String("\\songs.db"))
            || lower.endsWith(QLatin1String("/songs.dat"))
            || lower.endsWith(QLatin1String("\\songs.dat"));
    }
    case SongSource::propresenter:
        // The importer's own extension rule.
        return path.endsWith(QLatin1String(".pro")) || path.endsWith(QLatin1String(".pro7"));
    case SongSource::manual:
        break;
    }
    return false;
}

void SongSourceSearch::cancel()
{
    m_cancelled->store(true);
}

QCoro::Task<QList<SourceSearchCandidate>> SongSourceSearch::findCandidates(
    SongSource source, SongImporter& importer, ProgressCallback onProgress)
{
    // All searches of one object share this flag, so starting one clears a cancel() made earlier.
    m_cancelled->store(false);
    // After the first suspension the coroutine uses these locals and no members, because the
    // destructor only raises the flag and does not wait. The clock and the importer are not owned
    // here and must outlive the task.
    const std::shared_ptr<std::atomic_bool> cancelled = m_cancelled;
    const Clock* clock = &m_clock;
    // Progress from the walking thread is posted to an object of this thread, released with
    // deleteLater so that a report still in flight never reaches a deleted receiver.
    std::shared_ptr<QObject> receiver(new QObject, [](QObject* o) { o->deleteLater(); });
    // Shared with the posted reports, which read it when they run on the receiver's thread and not
    // while the walking thread queues them.
    auto verified = std::make_shared<int>(0);
    WalkContext context {.clock = clock,
        .cancelled = cancelled,
        .lister = m_lister,
        .source = source,
        .report = [receiver, onProgress, verified](int filesScanned) {
            if (!onProgress)
                return;
            QMetaObject::invokeMethod(
                receiver.get(),
                [onProgress, filesScanned, verified] {
                    onProgress({.filesScanned = filesScanned, .matches = *verified});
                },
                Qt::QueuedConnection);
        }};
    QStringList roots;
    for (const QString& root : m_roots) {
        // The same root given twice would have its files counted twice, so repeats are dropped;
        // the texts are compared exactly.
        if (!root.isEmpty() && !roots.contains(root))
            roots.append(root);
    }

    auto walking = offLoop([context, roots] {
        WalkState state;
        for (const QString& root : roots) {
            if (QFileInfo(root).isDir())
                walk(context, root, state);
        }
        // Catches a cancel that came after the walk's last check, or when there was no entry to
        // check at.
        if (context.cancelled->load())
            throw SongSourceSearchCancelled();
        return state;
    });
    WalkState state = co_await std::move(walking);
    // Awaited on the receiver that the walk's reports were queued to, before the checks below send
    // theirs directly.
    co_await AfterPostedCalls(receiver.get());

    // Each file whose name fits is read by the importer (at most a few bytes) before it counts.
    QHash<QString, int> counts;
    // Starting from now means the first report of this phase comes only after a full interval.
    qint64 lastReportMs = clock->steadyMs();
    for (const QString& file : std::as_const(state.named)) {
        if (cancelled->load())
            throw SongSourceSearchCancelled();
        bool match = false;
        // Whatever the importer throws counts as no match, so one bad file does not end the
        // search.
        try {
            match = co_await importer.verifyMatch(file);
        } catch (...) {
            match = false;
        }
        if (match) {
            // A folder seen for the first time starts at 0. "/a/x.show" and "/a/y.show" give "/a"
            // a count of 2, while "/a/b/z.show" counts for "/a/b" alone.
            ++counts[parentFolderOf(file)];
            ++*verified;
        }
        const qint64 now = clock->steadyMs();
        if (onProgress && now - lastReportMs >= kReportIntervalMs) {
            lastReportMs = now;
            onProgress({.filesScanned = state.filesScanned, .matches = *verified});
        }
    }
    // A cancel during the last verification is not seen inside the loop, so it is tested again
    // before any result is given.
    if (cancelled->load())
        throw SongSourceSearchCancelled();
    // Sent regardless of the interval, so the last report carries the final numbers.
    if (onProgress)
        onProgress({.filesScanned = state.filesScanned, .matches = *verified});

    QList<SourceSearchCandidate> candidates;
    candidates.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        candidates.append({.path = it.key(), .matchingFiles = it.value()});
    // A QHash has no fixed order, so ties are settled by path to give the same list each time. A
    // folder with 12 matches comes before one with 3, and with equal counts "/a" comes before
    // "/b".
    std::sort(candidates.begin(), candidates.end(),
        [](const SourceSearchCandidate& a, const SourceSearchCandidate& b) {
            return a.matchingFiles != b.matchingFiles ? a.matchingFiles > b.matchingFiles
                                                      : a.path < b.path;
        });
    co_return candidates;
}
