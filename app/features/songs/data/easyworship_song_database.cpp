#include "easyworship_song_database.h"

#include "features/songs/services/song_importer.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

[[noreturn]] void failSongDatabase(sqlite3* db, const QString& name)
{
    throw SongDatabaseError(
        QStringLiteral("%1: sqlite_error: %2")
            .arg(name, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")));
}

class Query {
public:
    Query(sqlite3* db, const QString& name, const char* sql)
        : m_db(db)
        , m_name(name)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            failSongDatabase(db, name);
        m_stmt.reset(stmt);
    }

    bool step()
    {
        const int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        failSongDatabase(m_db, m_name);
    }

    // The index of the column of that name, or -1.
    int column(const char* name) const
    {
        const int count = sqlite3_column_count(m_stmt.get());
        for (int i = 0; i < count; ++i) {
            if (sqlite3_stricmp(sqlite3_column_name(m_stmt.get(), i), name) == 0)
                return i;
        }
        return -1;
    }

    std::optional<QString> text(int column) const
    {
        if (column < 0 || sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
            return std::nullopt;
        const auto* bytes = sqlite3_column_text(m_stmt.get(), column);
        if (!bytes)
            return QString();
        return QString::fromUtf8(
            reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(m_stmt.get(), column));
    }

    // The size in bytes of a column's value as UTF-8 text; 0 for NULL.
    qsizetype textBytes(int column) const
    {
        if (column < 0 || sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
            return 0;
        // The text must be asked for first: a blob's size is otherwise its size as a blob.
        sqlite3_column_text(m_stmt.get(), column);
        return sqlite3_column_bytes(m_stmt.get(), column);
    }

    std::optional<qint64> integer(int column) const
    {
        if (column < 0 || sqlite3_column_type(m_stmt.get(), column) != SQLITE_INTEGER)
            return std::nullopt;
        return sqlite3_column_int64(m_stmt.get(), column);
    }

private:
    sqlite3* m_db;
    const QString& m_name;
    SqliteStatementHandle m_stmt;
};

void configureSongDatabase(sqlite3* db, const QString& name)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kEwSongMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(db, 2000);
    const char* pragmas = "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
                          "PRAGMA query_only = ON;";
    if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK)
        failSongDatabase(db, name);
}

} // namespace

EwSongDatabase EwSongDatabase::open(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // SQLite would create a missing file, and its own message for one is unhelpful.
    if (!QFileInfo(path).isFile())
        throw SongDatabaseError(QStringLiteral("%1: sqlite_error: no such file").arg(path));
    // An absolute path never reads as a "file:" URI, whatever SQLite was built with.
    const QByteArray encoded = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(encoded.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        failSongDatabase(raw, name);
    configureSongDatabase(raw, name);
    return EwSongDatabase(std::move(db), name);
}

std::vector<EwSongRow> EwSongDatabase::readSongs()
{
    Query query(m_db.get(), m_name, "SELECT rowid AS ew_rowid, * FROM song ORDER BY rowid");
    const int rowId = query.column("ew_rowid");
    const int songUid = query.column("song_uid");
    const int title = query.column("title");
    const int author = query.column("author");
    const int copyright = query.column("copyright");
    const int reference = query.column("reference_number");
    std::vector<EwSongRow> rows;
    while (query.step()) {
        rows.push_back({.rowId = query.integer(rowId).value_or(0),
            .songUid = query.text(songUid),
            .title = query.text(title),
            .author = query.text(author),
            .copyright = query.text(copyright),
            .referenceNumber = query.text(reference)});
    }
    return rows;
}

EwWords EwSongDatabase::readWords(qsizetype maxSongWordsBytes)
{
    Query query(m_db.get(), m_name, "SELECT * FROM word ORDER BY rowid");
    const int songId = query.column("song_id");
    const int words = query.column("words");
    EwWords read;
    qsizetype totalBytes = 0;
    while (query.step()) {
        const std::optional<qint64> id = query.integer(songId);
        if (!id)
            continue;
        if (const qsizetype bytes = query.textBytes(words); bytes > maxSongWordsBytes) {
            read.bySong.remove(*id);
            read.oversized.insert(*id, bytes);
            continue;
        }
        std::optional<QString> text = query.text(words);
        if (!text || text->isEmpty())
            continue;
        totalBytes += text->size() * 2;
        if (totalBytes > kEwSongMaxWordsBytes) {
            throw SongDatabaseError(QStringLiteral("%1: words exceed %2 bytes")
                                        .arg(m_name, QString::number(kEwSongMaxWordsBytes)));
        }
        read.oversized.remove(*id);
        read.bySong.insert(*id, std::move(*text));
    }
    return read;
}

int EwSongDatabase::countSongs()
{
    Query query(m_db.get(), m_name, "SELECT COUNT(*) AS n FROM song");
    if (!query.step())
        return 0;
    return int(query.integer(query.column("n")).value_or(0));
}
