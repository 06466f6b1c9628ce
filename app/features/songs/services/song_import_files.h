#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The file-system side of the song importers. Blocking: run it off the UI loop.
namespace song_import_files {

enum class EntryKind { folder, file, other };

struct Entry {
    QString name;
    QString path;
    EntryKind kind = EntryKind::other;
};

// The direct entries of a folder, sorted by name. A symbolic link is `other`: listings never
// follow links. Throws SongFolderNotFoundError, SongFolderAccessError or SongFolderListingError.
std::vector<Entry> listFolder(const QString& folder);

// The files under `folder` whose path `keep` accepts, depth first in name order, passing over
// skipped and hidden names. Any listing error on the way is thrown as listFolder's.
QStringList listFilesRecursive(
    const QString& folder, const std::function<bool(const QString&)>& keep);

// Whether the path names an existing folder.
bool folderExists(const QString& path);
bool fileExists(const QString& path);

// The whole file; throws SongImportError when it cannot be read, SongTooLargeError when it is
// larger than the cap.
QByteArray readWholeFile(const QString& path);
// At most `maxBytes` from the start of the file; throws SongImportError when it cannot be read.
QByteArray readFileHead(const QString& path, qint64 maxBytes);

// `folder` + "/" + `name`, without doubling a trailing "/".
QString joinPath(const QString& folder, const QString& name);
// The last segment of a path.
QString lastSegment(const QString& path);

} // namespace song_import_files
