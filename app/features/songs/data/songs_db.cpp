#include "features/songs/data/songs_db.h"

#include "core/db/database_opener.h"
#include "core/db/sql_connection.h"
#include "core/log/debug_log.h"
#include "platform/files/private_files.h"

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
}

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
        "CREATE VIRTUAL TABLE song_lines USING fts5("
        "line, song_id UNINDEXED, section_id UNINDEXED, tokenize='porter unicode61');"
        "CREATE INDEX idx_songs_title  ON songs(title);"
        "CREATE INDEX idx_songs_source ON songs(source);"
        "CREATE INDEX idx_song_sections_song_id_order ON song_sections(song_id, order_index)"));
}

void SongsDb::onUpgrade(SqlConnection&, int oldVersion, int newVersion)
{
    if (oldVersion > newVersion) {
        throw SongsDbDowngradeError(
            QStringLiteral("Songs DB schema downgrade detected (%1 → %2). Not supported — back up "
                           "songs.db and reinstall to recover.")
                .arg(oldVersion)
                .arg(newVersion)
                .toStdString());
    }
}
