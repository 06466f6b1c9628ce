#pragma once

#include "features/songs/models/song.h"
#include "features/songs/services/song_import_files.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class SongImporter;

// Where each presentation program keeps its song library by default. The folders are settings
// (a machine with a library somewhere unusual points the sync there); unset, they are the
// programs' usual places under the user's home folder.
class SongSourcePaths {
public:
    SongSourcePaths() = delete;

    // "orlinde_songs_default_folder_" + the source's code.
    static QString settingKey(SongSource source);
    // "HOME", else "USERPROFILE"; none when neither is set.
    static std::optional<QString> homeDirectory();
    // The folder of the source's library, none for the manual source and without a home folder.
    static std::optional<QString> defaultPathFor(SongSource source);
    // A default folder is named and exists.
    static bool defaultPathExists(SongSource source);
};

struct SearchProgress {
    int filesScanned = 0;
    int matches = 0;
    friend bool operator==(const SearchProgress&, const SearchProgress&) = default;
};

struct SourceSearchCandidate {
    QString path = {};
    int matchingFiles = 0;
    friend bool operator==(const SourceSearchCandidate&, const SourceSearchCandidate&) = default;
};

// The search was cancelled before it reached its end.
class SongSourceSearchCancelled : public std::runtime_error {
public:
    SongSourceSearchCancelled()
        : std::runtime_error("song folder search cancelled")
    { }
};

// Finds the folders holding a source's song files by walking every search root in full. The
// walk runs on Qt's thread pool, never follows symbolic links, passes over hidden names, the
// import's skipped folders and folders it cannot list; the files whose names fit are then
// verified by the importer. Folders are ranked by their verified files.
class SongSourceSearch {
public:
    using ProgressCallback = std::function<void(const SearchProgress&)>;
    // Lists one folder; throws for a folder that cannot be listed. Tests inject failures here.
    using Lister = std::function<std::vector<song_import_files::Entry>(const QString&)>;

    static constexpr qint64 kReportIntervalMs = 200;

    // The clock paces the reports and is read from the walking thread (the system clock and
    // FakeClock allow that); it must outlive the search.
    explicit SongSourceSearch(QStringList roots = defaultRoots(), Clock& clock = systemClock(),
        Lister lister = song_import_files::listFolder);
    ~SongSourceSearch();
    SongSourceSearch(const SongSourceSearch&) = delete;
    SongSourceSearch& operator=(const SongSourceSearch&) = delete;

    // The Bible disk search's roots (home, then the removable-media mounts).
    static QStringList defaultRoots();
    // Whether a file's path fits the source by name alone (before verification).
    static bool nameMatches(SongSource source, const QString& path);

    // Folders with verified matching files, most first. Progress comes at most every 200 ms while
    // files are met, and once more at the end. Throws SongSourceSearchCancelled after cancel().
    QCoro::Task<QList<SourceSearchCandidate>> findCandidates(
        SongSource source, SongImporter& importer, ProgressCallback onProgress);

    // Makes a running search stop at its next entry; callable from any thread.
    void cancel();

private:
    QStringList m_roots;
    Clock& m_clock;
    Lister m_lister;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};
