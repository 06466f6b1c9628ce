#include "features/songs/data/songs_db.h"

#include "core/db/database_opener.h"
#include "core/log/debug_log.h"
#include "features/songs/data/song_line_rank.h"
#include "platform/files/private_files.h"
#include "platform/sqlite/sql_connection.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDebug>
#include <utility>

QCoro::Task<Database> SongsDb::open()
{
    return Location::open();
}

QString SongsDb::defaultPath()
{
    return programDataFile(QStringLiteral("songs.db"));
}

DatabaseOpenOptions SongsDb::openOptions(const QString& path)
{
    DatabaseOpenOptions options;
    options.path = path;
    options.version = kSchemaVersion;
    options.configure = &SongsDb::onConfigure;
    options.create = &SongsDb::onCreate;
    options.upgrade = &SongsDb::onUpgrade;
    options.logPrefix = QLatin1String(LogArea::songs);
    return options;
}

void SongsDb::onConfigure(SqlConnection& db)
{
    // The opener would use a newer file as it is and stamp it with our version; the library's
    // schema may have moved on in ways this program would damage, so it is refused before the
    // version step writes anything.
    const int stored = db.userVersion();
    if (stored > kSchemaVersion)
        onUpgrade(db, stored, kSchemaVersion);
    // A sync stores each song in a transaction of its own: under a rollback journal with full
    // sync every one of them waited for the disk. The write-ahead log keeps the file whole after
    // a crash; only the last commits before a power cut can be lost, and a sync redoes them.
    // Set only now, because switching the journal writes to the file.
    db.queryValue(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    installSongLineRank(db.handle());
}

namespace {

// The lyric line index. Its prefix indexes answer a search for the first two, three or four
// letters of a word from one list each; without them such a piece gathers the lists of every
// word it begins, hundreds of them, on each keystroke.
QString lineIndexColumns()
{
    return QStringLiteral("line, song_id UNINDEXED, section_id UNINDEXED, "
                          "tokenize='porter unicode61', prefix='2 3 4'");
}

// Version 1 indexed whole words only: the index is built again with its prefixes, every line
// keeping its row id.
void addPrefixIndexes(SqlConnection& db)
{
    db.executeScript(
        QStringLiteral("CREATE VIRTUAL TABLE song_lines_rebuilt USING fts5(%1);"
                       "INSERT INTO song_lines_rebuilt (rowid, line, song_id, section_id) "
                       "SELECT rowid, line, song_id, section_id FROM song_lines;"
                       "DROP TABLE song_lines;"
                       "ALTER TABLE song_lines_rebuilt RENAME TO song_lines")
            .arg(lineIndexColumns()));
}

} // namespace

void SongsDb::onCreate(SqlConnection& db, int)
{
    db.executeScript(QStringLiteral(
        "CREATE TABLE songs ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "title TEXT NOT NULL, "
        "author TEXT, "
        "copyright TEXT, "
        "ccli_number TEXT, "
        "source TEXT NOT NULL, "
        "source_path TEXT, "
        "imported_at INTEGER NOT NULL);"
        "CREATE TABLE song_sections ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE, "
        "label TEXT, "
        "order_index INTEGER NOT NULL, "
        "text TEXT NOT NULL);"
        "CREATE VIRTUAL TABLE song_lines USING fts5(%1);"
        "CREATE INDEX idx_songs_title  ON songs(title);"
        "CREATE INDEX idx_songs_source ON songs(source);"
        "CREATE INDEX idx_song_sections_song_id_order ON song_sections(song_id, order_index)")
                         .arg(lineIndexColumns()));
}

void SongsDb::onUpgrade(SqlConnection& db, int oldVersion, int newVersion)
{
    if (oldVersion > newVersion) {
        throw SongsDbDowngradeError(
            QStringLiteral("Songs DB schema downgrade detected (%1 → %2). Not supported — back up "
                           "songs.db and reinstall to recover.")
                .arg(oldVersion)
                .arg(newVersion)
                .toStdString());
    }
    if (oldVersion < 2)
        addPrefixIndexes(db);
}
