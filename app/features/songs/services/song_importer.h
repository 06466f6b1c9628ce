#pragma once

#include "features/songs/models/song.h"
#include "features/songs/services/song_import_results.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Reads one program's song library from disk. Importers hold no state: make one per use with
// importerFor. Reading never writes anything into the other program's files. The work runs off
// the UI loop (files on Qt's thread pool, SQL on the database worker); callers await it.
class SongImporter {
public:
    virtual ~SongImporter() = default;

    // Every song of the folder. Throws SongFolderNotFoundError for a missing folder, and the
    // folder's other errors (an unreadable database, a failed listing) as their types above; a
    // song or file that cannot be read is logged and left out.
    virtual QCoro::Task<ScanResult> parseFromDirectory(QString folder) = 0;
    // The number of source items at the folder; 0 when it does not exist.
    virtual QCoro::Task<int> countFilesAtPath(QString folder) = 0;
    // Whether a file the disk search found by its name belongs to this program. Never throws.
    virtual QCoro::Task<bool> verifyMatch(QString file) = 0;
};

// The importer of a source; throws std::invalid_argument for the manual source.
std::unique_ptr<SongImporter> importerFor(SongSource source);

// Folder names every walk of the song import passes over (compared exactly); names beginning
// with "." are passed over as well.
const QStringList& skippedFolderNames();
bool isSkippedSongWalkName(const QString& name);

// Files larger than this are not read (a song file is a few kilobytes).
inline constexpr qint64 kMaxSongFileBytes = 64LL * 1024 * 1024;
