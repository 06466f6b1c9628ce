/*
 * Lists, walks and reads song files for the importers, and turns system errors into the importers'
 * exception types. listFolder reads one directory through the POSIX calls and returns its entries
 * sorted; listFilesRecursive descends through it with collect and gathers the accepted paths. The
 * read functions open a single file, and readWholeFile also enforces the size cap.
 */
#include "song_import_files.h"

#include "features/songs/services/song_import_limits.h"
#include "features/songs/services/song_importer.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace song_import_files {

namespace {

// Sorts an errno value into the exception type that callers tell apart. ENOTDIR counts as not
// found, since then a part of the path is a file and no such folder exists.
[[noreturn]] void throwListingError(const QString& folder, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOENT || error == ENOTDIR)
        throw SongFolderNotFoundError(folder);
    if (error == EACCES || error == EPERM)
        throw SongFolderAccessError(folder, reason);
    throw SongFolderListingError(folder, reason);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Appends to one shared list while recursing, so a folder's files land where the folder stands in
// name order. The skip test comes first and so applies to files as well as folders. Entries of
// kind `other` are neither entered nor kept, which keeps a symbolic link to a parent folder from
// sending the walk in circles.
void collect(
    const QString& folder, const std::function<bool(const QString&)>& keep, QStringList& files)
{
    for (const Entry& entry : listFolder(folder)) {
        if (isSkippedSongWalkName(entry.name))
            continue;
        if (entry.kind == EntryKind::folder)
            collect(entry.path, keep, files);
        else if (entry.kind == EntryKind::file && keep(entry.path))
            files.append(entry.path);
    }
}

} // namespace

std::vector<Entry> listFolder(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    std::unique_ptr<DIR, DirCloser> dir(opendir(encoded.constData()));
    if (!dir)
        throwListingError(folder, errno);
    std::vector<Entry> entries;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // therefore cleared before each call, here and on both ways round the loop, because the work
    // in between may leave a value of its own.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            errno = 0;
            continue;
        }
        unsigned char type = entry->d_type;
        // Built from the raw bytes so that lstat gets exactly the name the system gave. The root
        // folder needs the first case: "/" and "etc" give "/etc", not "//etc".
        const QByteArray path
            = encoded.endsWith('/') ? encoded + entry->d_name : encoded + '/' + entry->d_name;
        // Some file systems do not fill in d_type, so the kind is then asked for separately. lstat
        // rather than stat keeps a link a link; if it fails, the type stays unknown and the entry
        // becomes `other`.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(path.constData(), &st) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        const EntryKind kind = type == DT_DIR ? EntryKind::folder
            : type == DT_REG                  ? EntryKind::file
                                              : EntryKind::other;
        entries.push_back({QFile::decodeName(entry->d_name), QFile::decodeName(path), kind});
        errno = 0;
    }
    // A listing that breaks off midway is thrown, so a caller never takes part of a folder for the
    // whole.
    if (errno != 0)
        throwListingError(folder, errno);
    // Listings come in no particular order; sorted, a folder is always read the same way.
    std::sort(entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

QStringList listFilesRecursive(
    const QString& folder, const std::function<bool(const QString&)>& keep)
{
    QStringList files;
    collect(folder, keep, files);
    return files;
}

bool folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SongImportError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Turns away a file already over the cap before any of it is read into memory.
    if (file.size() > kMaxSongFileBytes) {
        throw SongTooLargeError(QStringLiteral("file is larger than %1 MiB")
                                    .arg(QString::number(kMaxSongFileBytes / (1024 * 1024))));
    }
    // Read in pieces up to one byte past the cap: a file that grew after the size check is
    // still refused, and no buffer of the cap's size is made for a small file.
    constexpr qint64 kPieceBytes = 1024 * 1024;
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    // The last request shrinks so that at most one byte past the cap is held. With exactly 64 MiB
    // read, the next call asks for 1 byte: an empty answer ends the loop and the file is accepted,
    // a byte makes it too large.
    while (bytes.size() <= kMaxSongFileBytes) {
        const QByteArray piece
            = file.read(std::min(kPieceBytes, kMaxSongFileBytes + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (bytes.size() > kMaxSongFileBytes) {
        throw SongTooLargeError(QStringLiteral("file is larger than %1 MiB")
                                    .arg(QString::number(kMaxSongFileBytes / (1024 * 1024))));
    }
    // An empty piece means either the end of the file or a failed read, so the error state decides
    // whether the bytes are complete.
    if (file.error() != QFileDevice::NoError)
        throw SongImportError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

QByteArray readFileHead(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SongImportError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        throw SongImportError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString lastSegment(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned;
    // a path ending in "/" gives an empty name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace song_import_files
