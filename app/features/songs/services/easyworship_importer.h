#pragma once

#include "features/songs/services/song_import_limits.h"
#include "features/songs/services/song_importer.h"

#include <optional>

class Clock;

// EasyWorship's song library: the SQLite databases "Songs.db" (table "song") and
// "SongWords.db" (table "word", lyrics as RTF), read on the database worker.
class EasyWorshipImporter : public SongImporter {
public:
    // The recursive search gives up after this long, or below this depth.
    static constexpr qint64 kSearchLimitMs = 30'000;
    static constexpr int kSearchMaxDepth = 12;

    // `clock` times the recursive search for the database and stamps the songs read; by default
    // the program's clock. It is read from the thread that walks the folders. A song past
    // `limits` is left out with its reason in the scan's refusals.
    explicit EasyWorshipImporter(Clock* clock = nullptr, SongImportLimits limits = {});

    QCoro::Task<ScanResult> parseFromDirectory(QString folder) override;
    QCoro::Task<int> countFilesAtPath(QString folder) override;
    QCoro::Task<bool> verifyMatch(QString file) override;

    // verifyMatch's rule on a path, without touching the disk.
    static bool pathMatches(const QString& file);

private:
    // The first "Songs.db" (any letter case) below `folder` whose folder path names the
    // program, depth first; none past the depth or time limit. A folder that cannot be listed
    // is logged and passed over.
    static std::optional<QString> findSongsDbRecursive(
        const QString& folder, const Clock& clock, qint64 startedMs, int depth = 0);

    Clock* m_clock;
    SongImportLimits m_limits;
};
