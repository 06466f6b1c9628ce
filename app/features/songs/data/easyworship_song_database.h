#pragma once

#include "platform/sqlite/sql_connection.h"

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

// One row of EasyWorship's "song" table, each column absent when the table lacks it or the
// value is NULL.
struct EwSongRow {
    qint64 rowId = 0;
    std::optional<QString> songUid;
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> copyright;
    std::optional<QString> referenceNumber;
};

// The words of a song database by "song_id". Words longer than the reader's cap are not made
// into text at all: the song is named in `oversized` with their size in bytes instead.
struct EwWords {
    QHash<qint64, QString> bySong;
    QHash<qint64, qint64> oversized;
};

// One of EasyWorship's song databases ("Songs.db", "SongWords.db"), opened read-only. The file
// belongs to another program and may be damaged or hostile, so SQLite runs defensively: no
// writes (no migration, no checkpoint of its write-ahead log on close), no trusted schema, no
// triggers or views, checked cells and capped values. Columns are found by name, so a table that
// lacks one reads it as absent. Blocking: use it on the database worker. Every failure throws
// SongDatabaseError; the file is closed when the object goes, on every path.
class EwSongDatabase {
public:
    static EwSongDatabase open(const QString& path);

    // Every row of "song" in table order.
    std::vector<EwSongRow> readSongs();
    // "words" of table "word" by "song_id", for rows where both are set and the words are not
    // empty; a later row of a song replaces an earlier one. Words of more than
    // `maxSongWordsBytes` bytes (as stored) are only noted as oversized.
    EwWords readWords(qsizetype maxSongWordsBytes);
    // SELECT COUNT(*) FROM song.
    int countSongs();

private:
    explicit EwSongDatabase(SqlConnection db, QString name)
        : m_db(std::move(db))
        , m_name(std::move(name))
    { }
    SqlConnection m_db;
    QString m_name;
};

// Largest value read from a song database, and largest sum of the words read from one.
inline constexpr int kEwSongMaxValueBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kEwSongMaxWordsBytes = 512LL * 1024 * 1024;
