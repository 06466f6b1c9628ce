/*
 * Walks the search roots depth first and counts, for each folder, the files that look like
 * EasyWorship Bibles. findEwbCandidates() copies what the walk needs into a context and runs it
 * off the calling loop; walk() recurses, tests each file with isHit() and reports through
 * maybeReport(). The hit map and the walk state belong to the walking thread alone, while the
 * cancel flag is shared with the search object. When the walk ends, the map becomes a sorted list
 * of candidates.
 */
#include "bible_source_search.h"

#include "features/bibles/services/bible_import_settings.h"
#include "features/bibles/services/ewb_zip_extractor.h"
#include "platform/async/off_loop.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

const QSet<QString>& skippedNames()
{
    // Built once, on first use; the initialisation of a local static is thread-safe, which matters
    // because walks run on pool threads. Names match with their case, so "Cache" is skipped and
    // "cache" is not.
    static const QSet<QString> names = [] {
        const char* const list[] = {".git", ".svn", ".hg", ".idea", ".vscode", ".fleet", ".cache",
            ".gradle", ".pub-cache", ".dart_tool", ".npm", "node_modules", "target", "build",
            "dist", "Caches", "Cache", "CachedData", "Containers", "Group Containers", "Logs",
            "Metadata", "WebKit", "HTTPStorages", "Saved Application State", "CoreData", "Mail",
            "Messages", "Safari", "Suggestions", "Windows", "WinSxS", "WindowsApps", "$Recycle.Bin",
            "$WinREAgent", "System Volume Information", "Recovery", "PerfLogs", "Packages",
            "INetCache", "Temp"};
        QSet<QString> set;
        for (const char* name : list)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

enum class EntryKind { folder, file, other };

struct DirEntry {
    QString name;
    EntryKind kind;
};

// The direct entries of a folder as the file system reports them; a symbolic link is neither a
// folder nor a file here. The listing is read whole so that no folder stays open while the walk
// goes deeper.
std::vector<DirEntry> listFolder(const QString& folder, QString* error)
{
    std::vector<DirEntry> entries;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = opendir(encoded.constData());
    if (!dir) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return entries;
    }
    // readdir() returns null both at the end and on failure, and only errno tells them apart. It
    // is cleared before each call because the loop body, lstat() for one, may set it.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        EntryKind kind = EntryKind::other;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in d_type. lstat() then decides, and not stat(), so that a
        // link is still seen as a link; if it fails too, the entry stays "other".
        if (type == DT_UNKNOWN) {
            struct stat st;
            const QByteArray path = encoded + '/' + entry->d_name;
            if (lstat(path.constData(), &st) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR)
            kind = EntryKind::folder;
        else if (type == DT_REG)
            kind = EntryKind::file;
        entries.push_back({QFile::decodeName(entry->d_name), kind});
        errno = 0;
    }
    // Saved before closedir(), which may change errno itself.
    const int readError = errno;
    closedir(dir);
    if (readError != 0)
        *error = QString::fromLocal8Bit(std::strerror(readError));
    return entries;
}

QString joinPath(const QString& folder, const QString& name)
{
    // Keeps the root folder right: "/" and "mnt" give "/mnt", not "//mnt".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// An .ewb file counts wherever it lies. A .zip counts by its path alone when that mentions
// EasyWorship or Softouch, and its contents are consulted only in folders named downloads, desktop
// or documents. So "/home/a/Music/x.zip" is turned down without being opened, which keeps a full
// walk affordable.
bool isHit(const QString& folder, const QString& path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".ewb")))
        return true;
    if (!lower.endsWith(QLatin1String(".zip")))
        return false;
    const QString lowerFolder = folder.toLower();
    if (lowerFolder.contains(QLatin1String("easyworship"))
        || lowerFolder.contains(QLatin1String("softouch")))
        return true;
    const QString folderName = BibleSourceSearch::basename(lowerFolder);
    if (folderName == QLatin1String("downloads") || folderName == QLatin1String("desktop")
        || folderName == QLatin1String("documents"))
        return zipListsEwbNow(path);
    return false;
}

int sumOfHits(const BibleSourceSearch::HitMap& hits)
{
    int sum = 0;
    for (int n : hits)
        sum += n;
    return sum;
}

} // namespace

QStringList listPlainFiles(const QString& folder)
{
    QString error;
    const std::vector<DirEntry> entries = listFolder(folder, &error);
    // A listing that broke off half way also throws, so a caller does not take part of a folder
    // for the whole.
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    QStringList files;
    for (const DirEntry& entry : entries) {
        if (entry.kind == EntryKind::file)
            files.append(joinPath(folder, entry.name));
    }
    // Listings come in no particular order; sorted, a folder is always read the same way.
    files.sort();
    return files;
}

BibleSourceSearch::BibleSourceSearch(QStringList roots, Clock& clock)
    : m_roots(std::move(roots))
    , m_clock(clock)
    , m_cancelled(std::make_shared<std::atomic_bool>(false))
{ }

BibleSourceSearch::~BibleSourceSearch()
{
    cancel();
}

void BibleSourceSearch::cancel()
{
    // The flag is never cleared, so once cancelled, an object ends every later search with
    // BibleSearchCancelled too.
    m_cancelled->store(true);
}

QStringList BibleSourceSearch::searchRoots()
{
    return BibleImportSettings::searchRoots();
}

bool BibleSourceSearch::isSkippedName(const QString& name)
{
    return name.startsWith(u'.') || skippedNames().contains(name);
}

QString BibleSourceSearch::basename(const QString& path)
{
    // Without a slash lastIndexOf() gives -1 and the whole string is returned; "/a/b" gives "b"
    // and "/a/b/" an empty string.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

void BibleSourceSearch::maybeReport(
    const WalkContext& context, WalkState& state, const HitMap& hits)
{
    const qint64 now = context.clock->steadyMs();
    // After a report at 1000 ms, a file seen at 1150 ms is passed over and one at 1200 ms reports
    // again. The sum over the hit map is computed only for reports that go out.
    if (now - state.lastReportMs < 200)
        return;
    state.lastReportMs = now;
    context.report({.filesScanned = state.filesScanned, .matches = sumOfHits(hits)});
}

void BibleSourceSearch::walk(
    const WalkContext& context, const QString& folder, HitMap& hits, WalkState& state)
{
    QString error;
    const std::vector<DirEntry> entries = listFolder(folder, &error);
    // A folder that cannot be listed adds nothing, even if some entries were read before the
    // failure. Only this branch ends; the caller goes on with the next entry.
    if (!error.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("BibleSourceSearch: walk failed at %1: %2").arg(folder, error);
        return;
    }
    for (const DirEntry& entry : entries) {
        if (context.cancelled->load())
            throw BibleSearchCancelled();
        if (isSkippedName(entry.name))
            continue;
        const QString path = joinPath(folder, entry.name);
        if (entry.kind == EntryKind::folder) {
            walk(context, path, hits, state);
        } else if (entry.kind == EntryKind::file) {
            ++state.filesScanned;
            // The hit goes to the folder that directly holds the file: "/a/b/x.ewb" counts for
            // "/a/b" and not for "/a".
            if (isHit(folder, path))
                ++hits[folder];
            maybeReport(context, state, hits);
        }
    }
}

QCoro::Task<QList<BibleSearchCandidate>> BibleSourceSearch::findEwbCandidates(
    ProgressCallback onProgress)
{
    // Progress is posted to an object of this thread; it is released with deleteLater, so a
    // report still in flight never reaches a deleted receiver.
    std::shared_ptr<QObject> receiver(new QObject, [](QObject* o) { o->deleteLater(); });
    WalkContext context {.clock = &m_clock,
        .cancelled = m_cancelled,
        .report = [receiver, onProgress](const BibleSearchProgress& progress) {
            if (!onProgress)
                return;
            QMetaObject::invokeMethod(
                receiver.get(), [onProgress, progress] { onProgress(progress); },
                Qt::QueuedConnection);
        }};
    // The lambda holds copies of the roots and the context, so the search object may be destroyed
    // during a walk. Its destructor sets the shared flag, and the walk then stops by itself.
    const QStringList roots = m_roots;

    // Nothing of `this` is touched once the walk is under way.
    auto search = offLoop([context, roots] {
        HitMap hits;
        WalkState state;
        for (const QString& root : roots) {
            // A root that does not exist is passed over. One that is a link to a folder is walked,
            // since QFileInfo follows links; links below it are not.
            if (QFileInfo(root).isDir())
                walk(context, root, hits, state);
        }
        // walk() looks at the flag only when it meets an entry, so a cancel after the last one is
        // caught here.
        if (context.cancelled->load())
            throw BibleSearchCancelled();
        context.report({.filesScanned = state.filesScanned, .matches = sumOfHits(hits)});

        QList<BibleSearchCandidate> candidates;
        candidates.reserve(hits.size());
        for (auto it = hits.cbegin(); it != hits.cend(); ++it)
            candidates.append({.path = it.key(), .hits = it.value()});
        // The hash has no fixed order; breaking ties by path gives the same list for the same
        // hits.
        std::sort(candidates.begin(), candidates.end(),
            [](const BibleSearchCandidate& a, const BibleSearchCandidate& b) {
                return a.hits != b.hits ? a.hits > b.hits : a.path < b.path;
            });
        return candidates;
    });
    QList<BibleSearchCandidate> candidates = co_await std::move(search);
    // The closing report was posted just before the walk returned and may still be queued at this
    // point.
    co_await AfterPostedCalls(receiver.get());
    co_return candidates;
}
