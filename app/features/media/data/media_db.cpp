/*
 * Describes media.db to the shared database opener: where it lies, which schema version it has and
 * what happens to a new, an older or a newer file. openOptions() bundles the callbacks, and
 * callers reach the database through open(). onCreate() and onUpgrade() have to end with the same
 * set of columns, so a schema change touches both of them and kSchemaVersion.
 */
#include "media_db.h"

#include "core/db/database_opener.h"
#include "platform/files/private_files.h"
#include "platform/sqlite/sql_connection.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

// Not a coroutine itself: it hands on the task of Location::open().
QCoro::Task<Database> MediaDb::open()
{
    return Location::open();
}

QString MediaDb::defaultPath()
{
    return programDataFile(QStringLiteral("media.db"));
}

DatabaseOpenOptions MediaDb::openOptions(const QString& path)
{
    DatabaseOpenOptions options;
    options.path = path;
    options.version = kSchemaVersion;
    options.configure = &MediaDb::onConfigure;
    options.create = &MediaDb::onCreate;
    options.upgrade = &MediaDb::onUpgrade;
    options.logPrefix = QStringLiteral("[media] ");
    return options;
}

void MediaDb::onConfigure(SqlConnection& db)
{
    // The shared opener would stamp a newer file with our version and use it; this one must
    // stay exactly as the newer program left it.
    const int stored = db.userVersion();
    // A new file has user_version 0 and passes, as do 1 and 2; a stored 3 throws with "3 -> 2" in
    // the message.
    if (stored > kSchemaVersion) {
        throw MediaDbStateError(QStringLiteral("Media DB schema downgrade detected (%1 -> %2). "
                                               "Not supported — back up media.db and reinstall "
                                               "to recover.")
                                    .arg(stored)
                                    .arg(kSchemaVersion)
                                    .toStdString());
    }
}

void MediaDb::onCreate(SqlConnection& db, int)
{
    // The columns that allow NULL are the ones MediaItem::toRow() may leave unset. The hash index
    // is not unique, so several rows may share a content_hash.
    db.executeScript(QStringLiteral("CREATE TABLE media_items ("
                                    "id TEXT PRIMARY KEY, "
                                    "display_name TEXT NOT NULL, "
                                    "file_name TEXT NOT NULL, "
                                    "rel_path TEXT NOT NULL, "
                                    "type TEXT NOT NULL, "
                                    "usage TEXT NOT NULL, "
                                    "size_bytes INTEGER NOT NULL, "
                                    "content_hash TEXT NOT NULL, "
                                    "duration_ms INTEGER, "
                                    "codec TEXT, "
                                    "width INTEGER, "
                                    "height INTEGER, "
                                    "hwdec_ok INTEGER, "
                                    "poster_path TEXT, "
                                    "dim_pct INTEGER NOT NULL DEFAULT 35, "
                                    "loop_on INTEGER NOT NULL DEFAULT 1, "
                                    "pending_file_rename TEXT, "
                                    "collection_id TEXT, "
                                    "created_at INTEGER NOT NULL);"
                                    "CREATE INDEX idx_media_type ON media_items(type);"
                                    "CREATE INDEX idx_media_hash ON media_items(content_hash);"
                                    "CREATE INDEX idx_media_name ON media_items(display_name)"));
}

void MediaDb::onUpgrade(SqlConnection& db, int oldVersion, int)
{
    // ADD COLUMN appends, so collection_id comes after created_at in an upgraded file but before
    // it in a new one. Reads by position therefore have to name their columns instead of using
    // SELECT *. Rows from version 1 get NULL, which reads as no collection.
    if (oldVersion < 2)
        db.execute(QStringLiteral("ALTER TABLE media_items ADD COLUMN collection_id TEXT"));
}
