/*
 * Turns a chosen file into a copy in the media folder plus a database row. A call to `import`
 * chains `importAfter` behind the import before it; that coroutine checks the type, measures the
 * source, compares the free space, copies, fingerprints the copy and picks a free display name.
 * The length measured at the start is what the copy is checked against and what the row stores.
 * The row is written last, so it only ever describes a complete file.
 */
#include "media_importer.h"

#include "features/media/services/media_folder.h"
#include "features/media/services/media_probe.h"
#include "platform/async/off_loop.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/time/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <cerrno>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

void copyWithFilesystem(const fs::path& from, const fs::path& to, std::error_code& error)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

// Whether anything (a dangling link included) has that name; a failure to tell sets `error`.
bool isPresent(const fs::path& path, std::error_code& error)
{
    // Looks at the entry itself, not at what a link points to, so that a leftover link is removed
    // and not written through.
    const fs::file_status status = fs::symlink_status(path, error);
    // An absent path is an answer here, not a failure.
    if (error == std::errc::no_such_file_or_directory)
        error.clear();
    return !error && fs::exists(status);
}

void deleteQuietly(const fs::path& path)
{
    // A separate error code keeps the cause of the failure intact, as `failWith` still reports it
    // after this call.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// "name (n).ext", or "name (n)" for a name without an extension.
QString numberedName(const QString& fileName, int number)
{
    // Only the last dot counts: "a.b.jpg" with 2 becomes "a.b (2).jpg".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return QStringLiteral("%1 (%2)").arg(fileName).arg(number);
    return QStringLiteral("%1 (%2)%3").arg(fileName.left(dot)).arg(number).arg(fileName.mid(dot));
}

struct Copied {
    // Starts out as success; only the failing paths of `copyIntoFolder` change it.
    ImportStatus status = ImportStatus::imported;
    QString fileName;
    QString detail;
};

// Blocking file work, run off the UI loop by `importAfter`. The choice of a free name and the
// final rename are separate steps, which is why imports into the folder must not overlap.
Copied copyIntoFolder(const QString& source, const QString& folder, qint64 sizeBytes,
    const MediaImporter::CopyFile& copyFile)
{
    Copied copied;
    const QDir dir(folder);
    const QString sourceName = QFileInfo(source).fileName();
    copied.fileName = sourceName;
    // Each try numbers the source's own name, not the last candidate: with "a.jpg" and "a (2).jpg"
    // present the result is "a (3).jpg".
    for (int number = 2; QFileInfo::exists(dir.filePath(copied.fileName)); ++number)
        copied.fileName = numberedName(sourceName, number);

    const fs::path target = toPath(dir.filePath(copied.fileName));
    fs::path part = target;
    part += ".part";
    std::error_code error;
    // Shared exit for failed steps: it removes the part file and keeps a full disk apart from
    // other errors, so that the caller can name the cause.
    const auto failWith = [&](const std::error_code& cause, const char* step) {
        deleteQuietly(part);
        copied.status
            = cause.value() == ENOSPC ? ImportStatus::notEnoughSpace : ImportStatus::error;
        copied.detail = QStringLiteral("%1: %2").arg(
            QLatin1String(step), QString::fromStdString(cause.message()));
        return copied;
    };

    // A stale part file of an earlier attempt goes first.
    if (isPresent(part, error))
        fs::remove(part, error);
    // Covers both calls above: when `isPresent` sets an error it returns false, and the removal is
    // skipped.
    if (error)
        return failWith(error, "removing a stale part file");
    copyFile(toPath(source), part, error);
    if (error)
        return failWith(error, "copying");
    const std::uintmax_t copiedBytes = fs::file_size(part, error);
    if (error)
        return failWith(error, "checking the copy");
    // The source may change after it was measured: 1000 bytes measured and 1200 copied ends as
    // verifyFailed, and the part file is dropped.
    if (copiedBytes != std::uintmax_t(sizeBytes)) {
        deleteQuietly(part);
        copied.status = ImportStatus::verifyFailed;
        copied.detail = QStringLiteral("the copy holds %1 bytes, the source had %2")
                            .arg(copiedBytes)
                            .arg(sizeBytes);
        return copied;
    }
    // Both names are in one folder, so this moves no data; the final name appears with the whole
    // content behind it.
    fs::rename(part, target, error);
    if (error)
        return failWith(error, "renaming the copy");
    return copied;
}

ImportResult failure(ImportStatus status, const QString& source, const QString& detail = {})
{
    qDebug().noquote() << QStringLiteral("MediaImporter: import of %1 failed: %2%3")
                              .arg(source, importStatusName(status),
                                  detail.isEmpty() ? QString()
                                                   : QStringLiteral(" (%1)").arg(detail));
    return ImportResult {status, std::nullopt};
}

// Declared ahead because `import` starts it before its definition further down.
QCoro::Task<ImportResult> importAfter(std::optional<SharedFuture<ImportResult>> previous,
    MediaRepository repository, MediaImporter::FreeSpace freeSpace, MediaImporter::Hooks hooks,
    QDateTime now, QString source, QString folderPath, std::optional<QString> collectionId);

} // namespace

QString importStatusName(ImportStatus status)
{
    switch (status) {
    case ImportStatus::imported:
        return QStringLiteral("imported");
    case ImportStatus::unsupportedFormat:
        return QStringLiteral("unsupportedFormat");
    case ImportStatus::error:
        return QStringLiteral("error");
    case ImportStatus::notEnoughSpace:
        return QStringLiteral("notEnoughSpace");
    case ImportStatus::verifyFailed:
        return QStringLiteral("verifyFailed");
    }
    // Reached only by a value outside the enumerators. Without a default case the compiler can
    // still warn when a new status is left out.
    return QStringLiteral("error");
}

// Empty `freeSpace` and `copyFile` are replaced here, so later code calls them unchecked.
// `afterSizeRead` may stay empty and is tested before use.
MediaImporter::MediaImporter(
    MediaRepository repository, Clock& clock, FreeSpace freeSpace, Hooks hooks)
    : m_repository(std::move(repository))
    , m_clock(&clock)
    , m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpace(&DiskSpace::freeBytes))
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.copyFile)
        m_hooks.copyFile = &copyWithFilesystem;
}

// Exactly 1.05 times is enough: for 100 bytes, 105 free gives 2100 < 2100, false, while 104 gives
// 2080 < 2100, true.
bool MediaImporter::tooLittleSpace(qint64 freeBytes, qint64 sizeBytes)
{
    // free < 1.05 × size, as 20 × free < 21 × size in 128 bits.
    return __int128(freeBytes) * 20 < __int128(sizeBytes) * 21;
}

// Not a coroutine itself, so the clock and the members are read during the call. `createdAt` is
// therefore the time of the request, not the time its turn came.
QCoro::Task<ImportResult> MediaImporter::import(
    QString source, QDir folder, std::optional<QString> collectionId)
{
    // Everything the steps need is copied into the import: the holder may go meanwhile.
    SharedFuture<ImportResult> started = SharedFuture<ImportResult>::start(importAfter(m_lastImport,
        m_repository, m_freeSpace, m_hooks, QDateTime::fromMSecsSinceEpoch(m_clock->wallMs()),
        std::move(source), folder.absolutePath(), std::move(collectionId)));
    // The next import waits for this one; the previous link was already handed to `importAfter`
    // above.
    m_lastImport = started;
    return started.result();
}

namespace {

QCoro::Task<ImportResult> importAfter(std::optional<SharedFuture<ImportResult>> previous,
    MediaRepository repository, MediaImporter::FreeSpace freeSpace, MediaImporter::Hooks hooks,
    QDateTime now, QString source, QString folderPath, std::optional<QString> collectionId)
{
    // Only the end of the previous import matters; its result is ignored, and its exception must
    // not stop this one.
    if (previous) {
        try {
            co_await previous->result();
        } catch (...) {
            // Its caller has the error.
            UncaughtErrors::logSwallowed("[media] the import before this one");
        }
    }

    const std::optional<MediaType> type = MediaProbe::typeForPath(source);
    if (!type)
        co_return failure(ImportStatus::unsupportedFormat, source);

    auto measuring = offLoop([source]() -> std::optional<qint64> {
        std::error_code error;
        const fs::path path = toPath(source);
        if (!fs::is_regular_file(path, error))
            return std::nullopt;
        // On failure the returned size is meaningless, so the error is checked before the
        // conversion.
        const std::uintmax_t size = fs::file_size(path, error);
        if (error)
            return std::nullopt;
        return qint64(size);
    });
    const std::optional<qint64> sizeBytes = co_await std::move(measuring);
    if (!sizeBytes)
        co_return failure(ImportStatus::error, source, QStringLiteral("its length cannot be read"));
    if (hooks.afterSizeRead)
        hooks.afterSizeRead();

    const std::optional<qint64> available = co_await freeSpace(folderPath);
    // Unknown free space does not block the import; a disk that fills up during the copy still
    // ends as notEnoughSpace.
    if (available && MediaImporter::tooLittleSpace(*available, *sizeBytes)) {
        co_return failure(ImportStatus::notEnoughSpace, source,
            QStringLiteral("%1 bytes free for %2").arg(*available).arg(*sizeBytes));
    }

    // The lambda holds its own copies, since it runs off the UI loop.
    auto copying = offLoop([source, folderPath, size = *sizeBytes, copy = hooks.copyFile] {
        return copyIntoFolder(source, folderPath, size, copy);
    });
    const Copied copied = co_await std::move(copying);
    if (copied.status != ImportStatus::imported)
        co_return failure(copied.status, source, copied.detail);

    const QString target = QDir(folderPath).filePath(copied.fileName);
    // Reads the stored copy, not the source. Unlike the steps before, it reports failure by
    // throwing, which passes to the caller of `import`.
    const QString contentHash = co_await MediaProbe::fingerprint(target);
    const QString relPath = QDir(folderPath).relativeFilePath(target);

    const QString baseName = MediaProbe::displayNameFromFileName(copied.fileName);
    QString displayName = baseName;
    // Numbered apart from the file name: if "clip (2).mp4" was stored and the display name "clip
    // (2)" is taken, the next try is "clip (2) (2)".
    for (int number = 2;; ++number) {
        const bool taken = co_await repository.displayNameExists(displayName);
        if (!taken)
            break;
        displayName = QStringLiteral("%1 (%2)").arg(baseName).arg(number);
    }

    MediaItem item;
    item.id = MediaProbe::newId();
    item.displayName = displayName;
    item.fileName = copied.fileName;
    item.relPath = relPath;
    item.type = *type;
    item.usage = MediaUsage::foreground;
    // Equals the length of the copy, as `copyIntoFolder` has verified.
    item.sizeBytes = *sizeBytes;
    item.contentHash = contentHash;
    item.collectionId = std::move(collectionId);
    item.createdAt = now;
    co_await repository.upsert(item);
    co_return ImportResult::imported(std::move(item));
}

} // namespace
