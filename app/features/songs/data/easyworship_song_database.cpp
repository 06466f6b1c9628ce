/*
 * Reads songs and their words out of a song database into plain structures. `open` yields the
 * object that owns the connection, and each read prepares its own statement, so the reads can run
 * in any order. Columns are looked up by name once per query and read through helpers that turn a
 * missing one into an absent value. SQLite errors leave as SongDatabaseError with the file's name
 * in front.
 */
#include "easyworship_song_database.h"

#include "features/songs/services/song_import_results.h"

#include <QFileInfo>

namespace {

// Being noreturn, it can end the handlers of functions that return a value.
[[noreturn]] void failSongDatabase(const SqlError& error, const QString& name)
{
    throw SongDatabaseError(QStringLiteral("%1: sqlite_error: %2").arg(name, error.message()));
}

// The value of a column found by name; absent when the table lacks the column or the value is
// NULL.
std::optional<QString> optionalText(const SqlStatement& query, int column)
{
    if (column < 0)
        return std::nullopt;
    return query.columnOptionalText(column);
}

// Cells that do not hold an integer count as absent too, rather than being converted.
std::optional<qint64> optionalInteger(const SqlStatement& query, int column)
{
    if (column < 0 || !query.isInteger(column))
        return std::nullopt;
    return query.columnInt64(column);
}

} // namespace

EwSongDatabase EwSongDatabase::open(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // SQLite would create a missing file, and its own message for one is unhelpful.
    if (!QFileInfo(path).isFile())
        throw SongDatabaseError(QStringLiteral("%1: sqlite_error: no such file").arg(path));
    try {
        return EwSongDatabase(SqlConnection::openForeign(path, kEwSongMaxValueBytes), name);
    } catch (const SqlError& error) {
        failSongDatabase(error, name);
    }
}

std::vector<EwSongRow> EwSongDatabase::readSongs()
try {
    // `SELECT *` keeps the query valid when an optional column is missing; naming it would make
    // the prepare fail. The alias gives the row id a name to look up.
    SqlStatement query
        = m_db.prepare(QStringLiteral("SELECT rowid AS ew_rowid, * FROM song ORDER BY rowid"));
    const int rowId = query.columnIndex("ew_rowid");
    const int songUid = query.columnIndex("song_uid");
    const int title = query.columnIndex("title");
    const int author = query.columnIndex("author");
    const int copyright = query.columnIndex("copyright");
    const int reference = query.columnIndex("reference_number");
    std::vector<EwSongRow> rows;
    while (query.step()) {
        rows.push_back({.rowId = optionalInteger(query, rowId).value_or(0),
            .songUid = optionalText(query, songUid),
            .title = optionalText(query, title),
            .author = optionalText(query, author),
            .copyright = optionalText(query, copyright),
            .referenceNumber = optionalText(query, reference)});
    }
    return rows;
} catch (const SqlError& error) {
    failSongDatabase(error, m_name);
}

EwWords EwSongDatabase::readWords(qsizetype maxSongWordsBytes)
try {
    SqlStatement query = m_db.prepare(QStringLiteral("SELECT * FROM word ORDER BY rowid"));
    const int songId = query.columnIndex("song_id");
    const int words = query.columnIndex("words");
    EwWords read;
    qsizetype totalBytes = 0;
    while (query.step()) {
        const std::optional<qint64> id = optionalInteger(query, songId);
        if (!id)
            continue;
        // The size is checked before any text is made, so an oversized value costs no conversion.
        const qsizetype bytes = words < 0 ? 0 : query.columnTextBytes(words);
        if (bytes > maxSongWordsBytes) {
            // The latest row wins here too: an earlier text for this song is dropped, which keeps
            // an id out of both maps at once.
            read.bySong.remove(*id);
            read.oversized.insert(*id, bytes);
            continue;
        }
        std::optional<QString> text = optionalText(query, words);
        // A NULL or empty row is skipped and leaves what an earlier row stored for the song.
        if (!text || text->isEmpty())
            continue;
        // Counts two bytes per UTF-16 unit: 1,000 units add 2,000. Texts replaced later stay in
        // the sum.
        totalBytes += text->size() * 2;
        if (totalBytes > kEwSongMaxWordsBytes) {
            throw SongDatabaseError(QStringLiteral("%1: words exceed %2 bytes")
                                        .arg(m_name, QString::number(kEwSongMaxWordsBytes)));
        }
        // A text that fits clears the oversized mark left by an earlier row of the same song.
        read.oversized.remove(*id);
        read.bySong.insert(*id, std::move(*text));
    }
    return read;
} catch (const SqlError& error) {
    failSongDatabase(error, m_name);
}

int EwSongDatabase::countSongs()
try {
    SqlStatement query = m_db.prepare(QStringLiteral("SELECT COUNT(*) AS n FROM song"));
    if (!query.step())
        return 0;
    return int(optionalInteger(query, 0).value_or(0));
} catch (const SqlError& error) {
    failSongDatabase(error, m_name);
}
