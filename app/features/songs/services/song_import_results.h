#pragma once

#include "features/songs/models/song.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// What reading another program's song library gives back, and how it fails: apart from the table
// of importers, so that each reader needs only these.

// One song read from another program's library: `sections` is never empty and its order
// indexes run 0, 1, 2 ... in list order; the song has no id yet.
struct ParsedSong {
    Song song;
    QList<SongSection> sections;
    friend bool operator==(const ParsedSong&, const ParsedSong&) = default;
};

// The outcome of reading one folder. `found` counts the source items met (song rows or song
// files), also those that could not be read; `message` is set only when no song was read.
// `refused` has one line per song left out for passing a size limit: the file or title, then
// the limit it passed, for the operator to read in the import summary.
struct ScanResult {
    int found = 0;
    QList<ParsedSong> songs;
    std::optional<QString> message;
    QStringList refused;
    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

inline constexpr auto kNoSongsFoundMessage = "No songs found in this folder";
inline constexpr auto kSongsDbNotFoundMessage = "Songs.db not found in this folder";

// Failures that stop a whole folder. The sync's message depends on which one it was, so each
// kind has a type of its own.
class SongImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit SongImportError(const QString& message);
};
// The folder (or one met while listing it) does not exist.
class SongFolderNotFoundError : public SongImportError {
public:
    explicit SongFolderNotFoundError(const QString& path);
    const QString& path() const noexcept { return m_path; }

private:
    QString m_path;
};
// The system refused to list or read a folder.
class SongFolderAccessError : public SongImportError {
public:
    SongFolderAccessError(const QString& path, const QString& reason);
};
// Any other failure of a listing (an I/O error).
class SongFolderListingError : public SongImportError {
public:
    SongFolderListingError(const QString& path, const QString& reason);
};
// A song database could not be opened or queried.
class SongDatabaseError : public SongImportError {
public:
    explicit SongDatabaseError(const QString& message);
};
