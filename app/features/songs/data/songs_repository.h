#pragma once

#include "core/db/database.h"
#include "features/songs/models/song.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

// The only code that runs SQL on songs.db. It opens the library on its first call and keeps it;
// every operation runs on the database worker with bound values. SQLite's errors (a damaged or
// locked file, an expression FTS5 still refuses) reach the caller as SqlError.
//
// The operations are virtual so that detection and panel tests can stand a library of chosen
// answers in for the real one.
class SongsRepository {
public:
    static constexpr int kBrowseLimit = 200;
    static constexpr int kSearchSongLimit = 20;
    static constexpr int kSearchRowLimit = 120;

    SongsRepository() = default;
    virtual ~SongsRepository() = default;
    SongsRepository(const SongsRepository&) = delete;
    SongsRepository& operator=(const SongsRepository&) = delete;

    // The song with its sections in ascending order, or none when no song has that id.
    virtual QCoro::Task<std::optional<SongDetail>> getSongWithSections(qint64 songId);
    // Up to 200 songs by title (letter case ignored, then id), of one source or all.
    virtual QCoro::Task<QList<SongListItem>> listSongs(std::optional<SongSource> source = {});
    // Up to 20 songs whose lines match the query's prefix terms, each at the rank of its best
    // line. A query with nothing searchable gives an empty list without opening the library.
    virtual QCoro::Task<QList<SongListItem>> searchSongs(
        QString query, std::optional<SongSource> source = {});
    // Lines holding the text as a phrase, best (lowest bm25) first; the same song may come more
    // than once. Empty for a text that reduces to nothing.
    virtual QCoro::Task<QList<SongLyricMatch>> lyricMatchesWithScore(QString text, int limit);
    virtual QCoro::Task<int> count();
    virtual QCoro::Task<int> countForSource(SongSource source);
    virtual QCoro::Task<QSet<QString>> sourcePathsForSource(SongSource source);
    // Stores the song, its sections and the index of their lines in one transaction; the new
    // song's id. Each section keeps its own orderIndex.
    virtual QCoro::Task<qint64> insertSong(Song song, QList<SongSection> sections);
    // Removes every song of the source with its sections and indexed lines, in one transaction.
    virtual QCoro::Task<void> deleteAllFromSource(SongSource source);

private:
    QCoro::Task<Database> open();

    std::optional<Database> m_db;
    // Expires with the repository: an open still pending when its holder goes keeps nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
