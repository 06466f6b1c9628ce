#include "media_reconciler.h"

#include "features/media/services/media_probe.h"
#include "platform/async/off_loop.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FoundFile {
    QString relPath;
    qint64 sizeBytes = 0;
    // Renamed during the pass: its entry moved to the end under the new path.
    bool gone = false;
};

// The scanned files, keyed by path relative to the folder, in the order found.
class Found {
public:
    void add(const QString& relPath, qint64 sizeBytes)
    {
        m_index.insert(relPath, m_files.size());
        m_files.push_back({relPath, sizeBytes});
    }
    const FoundFile* find(const QString& relPath) const
    {
        const auto at = m_index.constFind(relPath);
        return at == m_index.cend() ? nullptr : &m_files[*at];
    }
    void move(const QString& from, const QString& to)
    {
        const auto at = m_index.find(from);
        if (at == m_index.end())
            return;
        FoundFile& old = m_files[*at];
        old.gone = true;
        const qint64 size = old.sizeBytes;
        m_index.erase(at);
        add(to, size);
    }
    QStringList keys() const
    {
        QStringList keys;
        for (const FoundFile& file : m_files) {
            if (!file.gone)
                keys.append(file.relPath);
        }
        return keys;
    }

private:
    std::vector<FoundFile> m_files;
    QHash<QString, size_t> m_index;
};

fs::path reconcilerPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

[[noreturn]] void failWith(const QString& what, const std::error_code& error)
{
    throw std::runtime_error(
        (what + QStringLiteral(": ") + QString::fromStdString(error.message())).toStdString());
}

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// The folder's media files, not descending; links are followed. Sorted by name, so every pass
// walks them in the same order whatever order the file system lists them in. Each file is
// looked at relative to the open folder: a path from the root for each of ten thousand files
// cost more than the rest of the pass.
std::vector<std::pair<QString, qint64>> scanFolder(const QString& folder)
{
    std::vector<std::pair<QString, qint64>> files;
    const fs::path root = reconcilerPath(folder);
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (error && error != std::errc::no_such_file_or_directory
        && error != std::errc::not_a_directory)
        failWith(QStringLiteral("could not look at %1").arg(folder), error);
    if (!fs::is_directory(status))
        return files; // a missing folder holds nothing
    const std::unique_ptr<DIR, FolderCloser> listing(opendir(root.c_str()));
    if (!listing)
        failWith(QStringLiteral("could not list %1").arg(folder),
            std::error_code(errno, std::generic_category()));
    const int folderFd = dirfd(listing.get());
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry) {
            if (errno != 0)
                failWith(QStringLiteral("could not list %1").arg(folder),
                    std::error_code(errno, std::generic_category()));
            break;
        }
        const QByteArray encoded(entry->d_name);
        if (encoded.startsWith('.'))
            continue;
        const QString name = QFile::decodeName(encoded);
        // A name that is not valid in the locale's encoding could not be opened again by it.
        if (QFile::encodeName(name) != encoded)
            continue;
        if (MediaProbe::isPartFile(name) || !MediaProbe::typeForPath(name))
            continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat info { };
        if (fstatat(folderFd, entry->d_name, &info, 0) != 0) {
            const int failure = errno;
            // Gone since it was listed, or a link to nothing.
            if (failure == ENOENT)
                continue;
            failWith(QStringLiteral("could not read the length of %1").arg(name),
                std::error_code(failure, std::generic_category()));
        }
        if (!S_ISREG(info.st_mode))
            continue;
        files.emplace_back(name, qint64(info.st_size));
    }
    std::sort(
        files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return files;
}

QString baseName(const QString& relPath)
{
    return relPath.mid(relPath.lastIndexOf(u'/') + 1);
}

// A name given to a file in its own folder: nothing that reaches another folder.
bool isPlainMediaName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && trimmed != QLatin1String(".") && trimmed != QLatin1String("..")
        && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

bool staysInside(const QString& relPath)
{
    return !relPath.isEmpty() && !QDir::isAbsolutePath(relPath) && relPath != QLatin1String("..")
        && !relPath.startsWith(QLatin1String("../"));
}

enum class RenameOutcome { renamed, leftPending };

// Renames old -> new inside the folder unless the old file is gone or the new name is taken.
RenameOutcome renameOnDisk(const QString& folder, const QString& oldRel, const QString& newRel)
{
    const fs::path oldPath = reconcilerPath(QDir(folder).filePath(oldRel));
    const fs::path newPath = reconcilerPath(QDir(folder).filePath(newRel));
    std::error_code error;
    if (!fs::exists(oldPath, error)) {
        if (error)
            failWith(QStringLiteral("could not look for %1").arg(oldRel), error);
        return RenameOutcome::leftPending;
    }
    const fs::file_status target = fs::symlink_status(newPath, error);
    if (error && error != std::errc::no_such_file_or_directory)
        failWith(QStringLiteral("could not look for %1").arg(newRel), error);
    if (fs::exists(target))
        return RenameOutcome::leftPending;
    fs::rename(oldPath, newPath, error);
    if (error)
        failWith(QStringLiteral("could not rename %1 to %2").arg(oldRel, newRel), error);
    return RenameOutcome::renamed;
}

bool hasPendingRename(const MediaItem& row)
{
    return row.pendingFileRename && !row.pendingFileRename->isEmpty();
}

} // namespace

// The last pass that changed nothing: the folder and the rows it saw, and what it gave. A pass
// that finds both as they were gives the same again without working through them: a pass that
// changes nothing touches no file, and the outcome is a function of the two alone.
struct MediaReconciler::LastQuietPass {
    MediaItemsState state;
    std::vector<std::pair<QString, qint64>> scanned;
    QList<MediaItem> rows;
    ReconcileResult result;
};

namespace {

class Pass {
public:
    using Memory = std::shared_ptr<std::optional<MediaReconciler::LastQuietPass>>;

    Pass(MediaRepository repository, QString folder, QDateTime now, Memory memory)
        : m_repository(std::move(repository))
        , m_folder(std::move(folder))
        , m_now(std::move(now))
        , m_memory(std::move(memory))
    { }

    QCoro::Task<ReconcileResult> run()
    {
        auto scanning = offLoop([folder = m_folder] { return scanFolder(folder); });
        std::vector<std::pair<QString, qint64>> scanned = co_await std::move(scanning);

        // The rows are read only when the table changed since the last quiet pass.
        std::optional<MediaReconciler::LastQuietPass> last = std::exchange(*m_memory, {});
        auto reading
            = m_repository.getAllUnlessUnchanged(last ? std::optional(last->state) : std::nullopt);
        MediaItemsRead read = co_await std::move(reading);
        if (!read.items && last && last->scanned == scanned) {
            ReconcileResult again = last->result;
            *m_memory = std::move(last);
            co_return again;
        }
        const QList<MediaItem> readRows = read.items ? *read.items : last->rows;
        last.reset();

        for (const auto& [relPath, size] : scanned)
            m_found.add(relPath, size);
        QList<MediaItem> rows = readRows;
        bool renames = false;
        for (MediaItem& row : rows) {
            if (hasPendingRename(row)) {
                renames = true;
                co_await retryRename(row);
            }
        }

        QList<MediaItem> unmatched = co_await matchByPath(rows);
        if (!unmatched.isEmpty())
            co_await findMoved(unmatched);
        co_await registerNew();

        co_await m_repository.applyReconciliation(m_toWrite);

        ReconcileResult result {sortedByLowerName(m_live), m_missing};
        // A pending rename is tried on disk again by every pass; a write moved the table on.
        if (!renames && m_toWrite.isEmpty()) {
            *m_memory
                = MediaReconciler::LastQuietPass {read.state, std::move(scanned), readRows, result};
        }
        co_return result;
    }

private:
    QCoro::Task<void> retryRename(MediaItem& row)
    {
        const QString wanted = *row.pendingFileRename;
        try {
            if (!isPlainMediaName(wanted))
                throw std::runtime_error(
                    QStringLiteral("\"%1\" is not a plain file name").arg(wanted).toStdString());
            const qsizetype slash = row.relPath.lastIndexOf(u'/');
            const QString newRel
                = QDir::cleanPath(slash < 0 ? wanted : row.relPath.left(slash + 1) + wanted);
            const QString oldRel = row.relPath;
            if (!staysInside(oldRel) || !staysInside(QDir::cleanPath(oldRel))
                || !staysInside(newRel))
                throw std::runtime_error(
                    QStringLiteral("%1 is outside the media folder").arg(oldRel).toStdString());
            auto renaming = offLoop([folder = m_folder, oldRel, newRel] {
                return renameOnDisk(folder, oldRel, newRel);
            });
            if (co_await std::move(renaming) == RenameOutcome::leftPending)
                co_return;
            m_found.move(oldRel, newRel);
            row.fileName = wanted;
            row.relPath = newRel;
            row.pendingFileRename.reset();
            m_toWrite.append(row);
        } catch (const std::exception& error) {
            qDebug().noquote() << QStringLiteral("MediaReconciler: pending rename retry failed: ")
                    + QString::fromUtf8(error.what());
        }
    }

    QCoro::Task<QList<MediaItem>> matchByPath(const QList<MediaItem>& rows)
    {
        QList<MediaItem> unmatched;
        QList<qsizetype> resized; // positions in m_live
        for (const MediaItem& row : rows) {
            const FoundFile* file = m_found.find(row.relPath);
            if (!file || m_claimed.contains(row.relPath)) {
                unmatched.append(row);
                continue;
            }
            m_claimed.insert(row.relPath);
            m_live.append(row);
            if (file->sizeBytes != row.sizeBytes) {
                m_live.last().sizeBytes = file->sizeBytes;
                resized.append(m_live.size() - 1);
            }
        }
        if (resized.isEmpty())
            co_return unmatched;
        QStringList paths;
        for (qsizetype at : resized)
            paths.append(m_live.at(at).relPath);
        co_await hashAll(paths);
        for (qsizetype at : resized) {
            m_live[at].contentHash = m_hashes.value(m_live.at(at).relPath);
            m_toWrite.append(m_live.at(at));
        }
        co_return unmatched;
    }

    QCoro::Task<void> findMoved(const QList<MediaItem>& unmatched)
    {
        // Every file left unclaimed here is fingerprinted by this step or, if nothing claims it,
        // by the registration of new files: hash them in one go.
        const QStringList candidates = unclaimedKeys();
        co_await hashAll(candidates);
        for (const MediaItem& row : unmatched) {
            const auto match
                = std::find_if(candidates.cbegin(), candidates.cend(), [&](const QString& key) {
                      return !m_claimed.contains(key) && m_hashes.value(key) == row.contentHash;
                  });
            if (match == candidates.cend()) {
                m_missing.append(row);
                continue;
            }
            MediaItem moved = row;
            moved.fileName = baseName(*match);
            moved.relPath = *match;
            m_claimed.insert(*match);
            m_toWrite.append(moved);
            m_live.append(moved);
        }
    }

    QCoro::Task<void> registerNew()
    {
        const QStringList fresh = unclaimedKeys();
        if (fresh.isEmpty())
            co_return;
        co_await hashAll(fresh);
        QSet<QString> taken;
        for (const MediaItem& row : m_live)
            taken.insert(row.displayName.toLower());
        for (const QString& key : fresh) {
            const QString name
                = uniqueName(MediaProbe::displayNameFromFileName(baseName(key)), taken);
            taken.insert(name.toLower());
            MediaItem item;
            item.id = MediaProbe::newId();
            item.displayName = name;
            item.fileName = baseName(key);
            item.relPath = key;
            item.type = MediaProbe::typeForPath(key).value_or(MediaType::image);
            item.usage = MediaUsage::foreground;
            item.sizeBytes = m_found.find(key)->sizeBytes;
            item.contentHash = m_hashes.value(key);
            item.createdAt = m_now;
            m_claimed.insert(key);
            m_toWrite.append(item);
            m_live.append(item);
        }
    }

    // Stable, each name lowered once rather than at every comparison.
    static QList<MediaItem> sortedByLowerName(const QList<MediaItem>& items)
    {
        std::vector<std::pair<QString, qsizetype>> keys;
        keys.reserve(size_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i)
            keys.emplace_back(items[i].displayName.toLower(), i);
        std::stable_sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<MediaItem> sorted;
        sorted.reserve(items.size());
        for (const auto& key : keys)
            sorted.append(items[key.second]);
        return sorted;
    }

    static QString uniqueName(const QString& name, const QSet<QString>& taken)
    {
        if (!taken.contains(name.toLower()))
            return name;
        for (int number = 2;; ++number) {
            const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(number);
            if (!taken.contains(candidate.toLower()))
                return candidate;
        }
    }

    QStringList unclaimedKeys() const
    {
        QStringList keys = m_found.keys();
        keys.removeIf([this](const QString& key) { return m_claimed.contains(key); });
        return keys;
    }

    // Fingerprints the files not yet in the cache, off the UI loop, each read once per pass.
    QCoro::Task<void> hashAll(const QStringList& relPaths)
    {
        QStringList needed;
        for (const QString& relPath : relPaths) {
            if (!m_hashes.contains(relPath))
                needed.append(relPath);
        }
        if (needed.isEmpty())
            co_return;
        // A folder of new files is spread over a few threads; each file is still read once.
        const qsizetype chunks = std::clamp<qsizetype>(
            needed.size() / 32, 1, std::max(1, QThread::idealThreadCount() - 1));
        const qsizetype perChunk = (needed.size() + chunks - 1) / chunks;
        std::vector<QCoro::Task<QHash<QString, QString>>> hashing;
        for (qsizetype from = 0; from < needed.size(); from += perChunk) {
            auto chunk = offLoop([folder = m_folder, paths = needed.mid(from, perChunk)] {
                QHash<QString, QString> hashes;
                const QDir root(folder);
                for (const QString& relPath : paths)
                    hashes.insert(relPath, MediaProbe::fingerprintNow(root.filePath(relPath)));
                return hashes;
            });
            hashing.push_back(std::move(chunk));
        }
        // Every chunk is awaited, also after one failed, so none outlives the pass's wait.
        std::exception_ptr failure;
        for (auto& chunk : hashing) {
            try {
                m_hashes.insert(co_await std::move(chunk));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }

    MediaRepository m_repository;
    QString m_folder;
    QDateTime m_now;
    Memory m_memory;
    Found m_found;
    QSet<QString> m_claimed;
    QList<MediaItem> m_toWrite;
    QList<MediaItem> m_live;
    QList<MediaItem> m_missing;
    QHash<QString, QString> m_hashes;
};

QCoro::Task<ReconcileResult> runPass(
    MediaRepository repository, QString folder, QDateTime now, Pass::Memory memory)
{
    // The pass owns its working sets; nothing of the reconciler is touched after a wait.
    auto pass = std::make_unique<Pass>(
        std::move(repository), std::move(folder), std::move(now), std::move(memory));
    co_return co_await pass->run();
}

QCoro::Task<ReconcileResult> runAfter(std::optional<SharedFuture<ReconcileResult>> previous,
    MediaRepository repository, QString folder, QDateTime now, Pass::Memory memory)
{
    if (previous) {
        try {
            co_await previous->result();
        } catch (...) {
            // Its caller has the error; this pass starts afresh all the same.
            UncaughtErrors::logSwallowed("[media] the reconciliation before this one");
        }
    }
    co_return co_await runPass(
        std::move(repository), std::move(folder), std::move(now), std::move(memory));
}

} // namespace

MediaReconciler::MediaReconciler(MediaRepository repository, Clock& clock)
    : m_repository(std::move(repository))
    , m_clock(&clock)
    , m_lastQuietPass(std::make_shared<std::optional<LastQuietPass>>())
{ }

MediaReconciler::~MediaReconciler() = default;

QCoro::Task<ReconcileResult> MediaReconciler::reconcile(QString folder)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock->wallMs());
    // Another folder's pass would not be the same pass again.
    if (folder != m_lastFolder)
        m_lastQuietPass = std::make_shared<std::optional<LastQuietPass>>();
    m_lastFolder = folder;
    SharedFuture<ReconcileResult> pass = SharedFuture<ReconcileResult>::start(
        runAfter(m_lastPass, m_repository, folder, now, m_lastQuietPass));
    m_lastPass = pass;
    return pass.result();
}
