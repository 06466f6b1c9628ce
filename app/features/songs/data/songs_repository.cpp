/*
 * Reads and writes the song library through a Database that open() obtains once and keeps. Each
 * operation awaits open(), then hands a free function below, or one plain query, to that Database.
 * Results come back as rows read by column position, so the SELECT lists and songFrom() have to
 * change together. The lyric text is held twice, whole in song_sections and line by line in the
 * song_lines index; writeSong() and removeSource() keep the two in step inside a transaction.
 */
#include "features/songs/data/songs_repository.h"

#include "features/songs/data/songs_db.h"
#include "features/songs/services/song_text.h"
#include "platform/sqlite/sql_connection.h"

namespace {

// The song columns every list reads, in this order, from the alias "s".
const QString kSongColumns = QStringLiteral(
    "s.id, s.title, s.author, s.copyright, s.ccli_number, s.source, s.source_path, s.imported_at");
// Also the position of the first column after the song's own: listItemFrom() finds the section
// text at 8, and readLyricMatches() counts on from there. It has to match both column lists.
constexpr int kSongColumnCount = 8;
// The same eight columns in the same order, renamed because the lyric query joins sections to
// them. songFrom() goes by position and does not see the names.
const QString kAliasedSongColumns
    = QStringLiteral("s.id AS song_id, s.title AS song_title, s.author AS song_author, "
                     "s.copyright AS song_copyright, s.ccli_number AS song_ccli, "
                     "s.source AS song_source, s.source_path AS song_source_path, "
                     "s.imported_at AS song_imported_at");
// Needs an outer query that names songs "s". A song without sections gives NULL here, which ends
// as an empty preview rather than dropping the song.
const QString kFirstSectionText
    = QStringLiteral("(SELECT text FROM song_sections WHERE song_id = s.id "
                     "ORDER BY order_index ASC LIMIT 1) AS first_section_text");

// Keeps NULL apart from text: a null value becomes absent, anything else becomes a present string,
// even an empty one.
std::optional<QString> optionalColumnText(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// The way back from optionalColumnText(): an absent text is bound as a null value, so the column
// holds NULL, which sourcePathsForSource() filters out.
QVariant nullable(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant();
}

// `at` is the position of the id; the other seven columns must follow in the order of
// kSongColumns. A row that is too short raises no error, since value() gives an empty QVariant
// past the end.
Song songFrom(const QVariantList& row, int at = 0)
{
    Song song;
    song.id = row.value(at).toLongLong();
    song.title = row.value(at + 1).toString();
    song.author = optionalColumnText(row.value(at + 2));
    song.copyright = optionalColumnText(row.value(at + 3));
    song.ccliNumber = optionalColumnText(row.value(at + 4));
    song.source = songSourceFromCode(optionalColumnText(row.value(at + 5)));
    song.sourcePath = optionalColumnText(row.value(at + 6));
    song.importedAt = QDateTime::fromMSecsSinceEpoch(row.value(at + 7).toLongLong());
    return song;
}

SongListItem listItemFrom(const QVariantList& row)
{
    return {songFrom(row), song_text::firstNonEmptyLines(row.value(kSongColumnCount).toString())};
}

int countOf(const QVariant& value)
{
    return value.isNull() ? 0 : value.toInt();
}

// An unknown id ends after the first query; a song without sections still gives a detail, with an
// empty list. The first SELECT repeats the order of kSongColumns because songFrom() reads it.
std::optional<SongDetail> readDetail(SqlConnection& c, qint64 songId)
{
    const QList<QVariantList> songs = c.queryRows(
        QStringLiteral("SELECT id, title, author, copyright, ccli_number, source, source_path, "
                       "imported_at FROM songs WHERE id = ? LIMIT 1"),
        {songId});
    if (songs.isEmpty())
        return std::nullopt;
    SongDetail detail {songFrom(songs.first()), {}};
    for (const QVariantList& row :
        c.queryRows(QStringLiteral("SELECT label, order_index, text FROM song_sections "
                                   "WHERE song_id = ? ORDER BY order_index ASC"),
            {songId})) {
        detail.sections.append(
            {optionalColumnText(row.value(0)), row.value(1).toInt(), row.value(2).toString()});
    }
    return detail;
}

// The parameters are appended in the order of the question marks: the source, when given, comes
// before the limit.
QList<SongListItem> readBrowse(SqlConnection& c, const std::optional<QString>& sourceCode)
{
    QString sql
        = QStringLiteral("SELECT %1, %2 FROM songs s ").arg(kSongColumns, kFirstSectionText);
    QVariantList params;
    if (sourceCode) {
        sql += QStringLiteral("WHERE s.source = ? ");
        params.append(*sourceCode);
    }
    // The id settles equal titles, so the cut at the limit falls on the same songs each time.
    // SQLite's built-in LOWER folds ASCII letters only.
    sql += QStringLiteral("ORDER BY LOWER(s.title) ASC, s.id ASC LIMIT ?");
    params.append(SongsRepository::kBrowseLimit);
    QList<SongListItem> items;
    for (const QVariantList& row : c.queryRows(sql, params))
        items.append(listItemFrom(row));
    return items;
}

// The search's lines, best first: bm25's order with ties in row order, as one statement ordered
// by bm25 gives them. The song of a line is read only for the lines the walk below reaches.
const QString kRankedLines = QStringLiteral("SELECT rowid FROM song_lines WHERE song_lines MATCH ? "
                                            "ORDER BY song_line_rank(song_lines), rowid LIMIT ?");
// The join gives no row for a line whose song is gone, which songOf() below records as no song.
const QString kLineSong = QStringLiteral("SELECT s.id, s.source FROM song_lines sl "
                                         "JOIN songs s ON s.id = sl.song_id WHERE sl.rowid = ?");

// Ids of the songs of the best lines: at most kSearchSongLimit songs taken from the first
// kSearchRowLimit matching lines of songs in the library (of the source, when one is given),
// each song at the rank of its best line.
QList<qint64> rankedSongIds(
    SqlConnection& c, const QString& expression, const std::optional<QString>& sourceCode)
{
    // Remembers rejected lines too, as an absent song. Each wider round ranks again from the best
    // line, and without this it would query every line already seen once more.
    QHash<qint64, std::optional<qint64>> songOfLine;
    const auto songOf = [&](qint64 line) {
        const auto known = songOfLine.constFind(line);
        if (known != songOfLine.cend())
            return *known;
        std::optional<qint64> song;
        const QList<QVariantList> rows = c.queryRows(kLineSong, {line});
        if (!rows.isEmpty() && (!sourceCode || rows.first().value(1).toString() == *sourceCode))
            song = rows.first().value(0).toLongLong();
        songOfLine.insert(line, song);
        return song;
    };
    // Lines of songs that are gone or of another source do not count: when they took places in
    // the first rows, more rows are ranked.
    for (int limit = SongsRepository::kSearchRowLimit;; limit *= 4) {
        // The limit runs 120, 480, 1920 and so on. If 30 of the first 120 lines are rejected, only
        // 90 are taken and the round was full, so the next one ranks 480.
        const QList<QVariantList> ranked = c.queryRows(kRankedLines, {expression, limit});
        QList<qint64> songs;
        int taken = 0;
        for (const QVariantList& row : ranked) {
            const std::optional<qint64> song = songOf(row.value(0).toLongLong());
            if (!song)
                continue;
            // The first line of a song fixes its rank; later lines of it add nothing here but
            // still count in `taken`.
            if (!songs.contains(*song))
                songs.append(*song);
            // Checked after the append, so the song of the 120th accepted line is still included.
            if (songs.size() == SongsRepository::kSearchSongLimit
                || ++taken == SongsRepository::kSearchRowLimit)
                return songs;
        }
        // Fewer rows than asked for means the index has no more matches, so a wider round could
        // add nothing.
        if (ranked.size() < limit)
            return songs;
    }
}

// Ranks first, then loads the songs in one query. IN returns rows in no promised order, so they
// are gathered by id and put back in the order of `ids`.
QList<SongListItem> readSearch(
    SqlConnection& c, const QString& expression, const std::optional<QString>& sourceCode)
{
    const QList<qint64> ids = rankedSongIds(c, expression, sourceCode);
    if (ids.isEmpty())
        return {};
    QStringList marks;
    QVariantList params;
    // One bound mark for each id; rankedSongIds() returns at most 20, which keeps the statement
    // short.
    for (const qint64 id : ids) {
        marks.append(QStringLiteral("?"));
        params.append(id);
    }
    QHash<qint64, SongListItem> byId;
    for (const QVariantList& row :
        c.queryRows(QStringLiteral("SELECT %1, %2 FROM songs s WHERE s.id IN (%3)")
                        .arg(kSongColumns, kFirstSectionText, marks.join(QLatin1Char(','))),
            params)) {
        SongListItem item = listItemFrom(row);
        const qint64 id = row.value(0).toLongLong();
        byId.insert(id, std::move(item));
    }
    QList<SongListItem> items;
    for (const qint64 id : ids) {
        // An id the second query did not return is skipped, so the list can be shorter than `ids`.
        const auto found = byId.constFind(id);
        if (found != byId.cend())
            items.append(*found);
    }
    return items;
}

// Inside the query song_lines names the hidden column FTS5 gives the table, so it works although
// the table itself goes by "sl". The inner joins drop lines whose song or section is gone before
// LIMIT counts them. SQLite takes a negative limit as no limit.
QList<SongLyricMatch> readLyricMatches(SqlConnection& c, const QString& phrase, int limit)
{
    const QList<QVariantList> rows
        = c.queryRows(QStringLiteral("SELECT %1, sec.id AS section_id, sec.label AS section_label, "
                                     "sec.order_index AS section_order, sec.text AS section_text, "
                                     "sl.line AS matched_line, bm25(song_lines) AS bm25_score "
                                     "FROM song_lines sl "
                                     "JOIN songs s ON s.id = sl.song_id "
                                     "JOIN song_sections sec ON sec.id = sl.section_id "
                                     "WHERE song_lines MATCH ? ORDER BY bm25(song_lines) LIMIT ?")
                          .arg(kAliasedSongColumns),
            {phrase, limit});
    QList<SongLyricMatch> matches;
    for (const QVariantList& row : rows) {
        // Position 8 holds the section id, which is not read; label, order, text, line and score
        // follow at 9 to 13.
        const int at = kSongColumnCount;
        SongLyricMatch match;
        match.song = songFrom(row);
        match.section = {optionalColumnText(row.value(at + 1)), row.value(at + 2).toInt(),
            row.value(at + 3).toString()};
        match.matchedLine = row.value(at + 4).toString();
        const QVariant score = row.value(at + 5);
        match.score = score.isNull() ? 0.0 : score.toDouble();
        matches.append(match);
    }
    return matches;
}

// Has to run inside a transaction, as insertSong() does, or a failure midway would leave a song
// with part of its sections or lines. An id already set in `song` is ignored; the database assigns
// a new one.
qint64 writeSong(SqlConnection& c, const Song& song, const QList<SongSection>& sections)
{
    // The column is NOT NULL, so a song without a valid date is stored as 0, which songFrom()
    // reads back as the start of 1970.
    const qint64 importedAtMs = song.importedAt.isValid() ? song.importedAt.toMSecsSinceEpoch() : 0;
    c.execute(QStringLiteral("INSERT INTO songs (title, author, copyright, ccli_number, source, "
                             "source_path, imported_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {song.title, nullable(song.author), nullable(song.copyright), nullable(song.ccliNumber),
            songSourceCode(song.source), nullable(song.sourcePath), importedAtMs});
    // Read before the next insert, which replaces the connection's last row id; the section id
    // below is taken at once for the same reason.
    const qint64 songId = c.lastInsertRowId();
    for (const SongSection& section : sections) {
        c.execute(QStringLiteral("INSERT INTO song_sections (song_id, label, order_index, text) "
                                 "VALUES (?, ?, ?, ?)"),
            {songId, nullable(section.label), section.orderIndex, section.text});
        const qint64 sectionId = c.lastInsertRowId();
        // One index row for each line, carrying both ids, lets a match lead back to its song and
        // section without searching the text.
        for (const QString& line : song_text::splitLines(section.text)) {
            c.execute(QStringLiteral(
                          "INSERT INTO song_lines (line, song_id, section_id) VALUES (?, ?, ?)"),
                {line, songId, sectionId});
        }
    }
    return songId;
}

void removeSource(SqlConnection& c, const QString& code)
{
    // The index has no foreign key: its rows go first, explicitly.
    c.execute(QStringLiteral("DELETE FROM song_lines WHERE song_id IN "
                             "(SELECT id FROM songs WHERE source = ?)"),
        {code});
    // Has to come second: the statement above finds the lines through these songs. The sections go
    // by ON DELETE CASCADE, which SQLite applies only while foreign keys are enabled on the
    // connection.
    c.execute(QStringLiteral("DELETE FROM songs WHERE source = ?"), {code});
}

// An absent source stays absent and means no filter, which differs from the manual source.
std::optional<QString> codeOf(const std::optional<SongSource>& source)
{
    return source ? std::optional<QString>(songSourceCode(*source)) : std::nullopt;
}

} // namespace

// If opening throws, m_db stays empty and the next call asks SongsDb::open() again.
QCoro::Task<Database> SongsRepository::open()
{
    // Copies named first: g++ 12 moves from a member handed to co_return, and from a co_await
    // result assigned straight into one.
    if (m_db) {
        Database kept = *m_db;
        co_return kept;
    }
    // Taken before the suspension, because afterwards `this` may be gone and even m_alive could
    // not be read. The weak pointer lives in the coroutine's own frame.
    const std::weak_ptr<int> alive = m_alive;
    Database db = co_await SongsDb::open();
    // The repository may have gone while the file opened (its container was disposed); the
    // caller still gets the database, which outlives every repository.
    if (!alive.expired())
        m_db = db;
    co_return db;
}

// After open() returns, this and the other operations use only locals and parameters, so the
// repository may be destroyed while the query runs.
QCoro::Task<std::optional<SongDetail>> SongsRepository::getSongWithSections(qint64 songId)
{
    const Database db = co_await open();
    co_return co_await db.run(&readDetail, songId);
}

QCoro::Task<QList<SongListItem>> SongsRepository::listSongs(std::optional<SongSource> source)
{
    const Database db = co_await open();
    co_return co_await db.run(&readBrowse, codeOf(source));
}

// The parameters are taken by value because the coroutine outlives the call expression; a
// reference could dangle after the first suspension.
QCoro::Task<QList<SongListItem>> SongsRepository::searchSongs(
    QString query, std::optional<SongSource> source)
{
    const QString expression = song_text::toFtsSearchExpression(query);
    if (expression.isEmpty())
        co_return QList<SongListItem> {};
    const Database db = co_await open();
    co_return co_await db.run(&readSearch, expression, codeOf(source));
}

// The library is opened before the text is checked, so a failed open reaches the caller even for
// an empty text.
QCoro::Task<QList<SongLyricMatch>> SongsRepository::lyricMatchesWithScore(QString text, int limit)
{
    const Database db = co_await open();
    const QString phrase = song_text::escapeFtsPhrase(text);
    if (phrase.isEmpty())
        co_return QList<SongLyricMatch> {};
    co_return co_await db.run(&readLyricMatches, phrase, limit);
}

QCoro::Task<int> SongsRepository::count()
{
    const Database db = co_await open();
    co_return countOf(co_await db.queryValue(QStringLiteral("SELECT COUNT(*) AS n FROM songs")));
}

QCoro::Task<int> SongsRepository::countForSource(SongSource source)
{
    const Database db = co_await open();
    const QString code = songSourceCode(source);
    co_return countOf(co_await db.queryValue(
        QStringLiteral("SELECT COUNT(*) AS n FROM songs WHERE source = ?"), code));
}

// Songs stored without a path are left out, so the set can be smaller than countForSource(), as it
// also is when songs share a path.
QCoro::Task<QSet<QString>> SongsRepository::sourcePathsForSource(SongSource source)
{
    const Database db = co_await open();
    const QString code = songSourceCode(source);
    const QList<QVariantList> rows
        = co_await db.queryRows(QStringLiteral("SELECT DISTINCT source_path FROM songs "
                                               "WHERE source = ? AND source_path IS NOT NULL"),
            code);
    QSet<QString> paths;
    for (const QVariantList& row : rows)
        paths.insert(row.value(0).toString());
    co_return paths;
}

QCoro::Task<qint64> SongsRepository::insertSong(Song song, QList<SongSection> sections)
{
    const Database db = co_await open();
    co_return co_await db.transaction(&writeSong, std::move(song), std::move(sections));
}

QCoro::Task<void> SongsRepository::deleteAllFromSource(SongSource source)
{
    const Database db = co_await open();
    co_await db.transaction(&removeSource, songSourceCode(source));
}
