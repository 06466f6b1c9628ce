// EasyWorship's song databases on any bytes. The first byte picks the way in: the bytes as the
// database file itself (SQLite's reading of a damaged or hostile file, under the reader's
// defences), or a well-formed database whose song and word tables hold the bytes as values of
// every storage class. Failing with SongDatabaseError is how a bad file is refused; a crash, a
// sanitizer report or a broken promise of the reader is a finding.
#include "features/songs/data/easyworship_song_database.h"
#include "features/songs/services/lyric_text_cleaning.h"
#include "features/songs/services/song_importer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr qsizetype kWordsCap = 64 * 1024;

QString scratchPath()
{
    // In memory where the system has it: SQLite's file writes would set the pace otherwise.
    static const QString folder
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QString path = folder + QStringLiteral("/orlinde-fuzz-ew-%1.db").arg(::getpid());
    return path;
}

// A column value from a piece of the input, of the storage class its first byte names.
void bindPiece(sqlite3_stmt* statement, int index, const QByteArray& piece)
{
    const QByteArray rest = piece.mid(1);
    switch (piece.isEmpty() ? 0 : quint8(piece[0]) % 5) {
    case 0:
        sqlite3_bind_null(statement, index);
        break;
    case 1:
        sqlite3_bind_int64(statement, index, rest.toLongLong());
        break;
    case 2:
        sqlite3_bind_blob(statement, index, rest.constData(), int(rest.size()), SQLITE_TRANSIENT);
        break;
    case 3:
        sqlite3_bind_double(statement, index, rest.toDouble());
        break;
    default:
        sqlite3_bind_text(statement, index, rest.constData(), int(rest.size()), SQLITE_TRANSIENT);
        break;
    }
}

bool writeDatabase(const QString& path, const QByteArray& input)
{
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // Some shapes leave columns out: the reader finds columns by name.
    const bool full = !input.isEmpty() && input[0] & 1;
    sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; BEGIN", nullptr, nullptr,
        nullptr);
    sqlite3_exec(db,
        full ? "CREATE TABLE song (song_uid, title, author, copyright, reference_number, extra);"
               "CREATE TABLE word (song_id, words);"
             : "CREATE TABLE song (title);"
               "CREATE TABLE word (words, song_id, other);",
        nullptr, nullptr, nullptr);
    const QList<QByteArray> pieces = input.mid(1).split('\x1f');
    sqlite3_stmt* song = nullptr;
    sqlite3_stmt* word = nullptr;
    sqlite3_prepare_v2(db,
        full ? "INSERT INTO song VALUES (?, ?, ?, ?, ?, ?)" : "INSERT INTO song VALUES (?)", -1,
        &song, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO word (song_id, words) VALUES (?, ?)", -1, &word, nullptr);
    const int songColumns = full ? 6 : 1;
    for (qsizetype at = 0; at < pieces.size();) {
        for (int c = 1; c <= songColumns; ++c)
            bindPiece(song, c, pieces.value(at++));
        sqlite3_step(song);
        sqlite3_reset(song);
        bindPiece(word, 1, pieces.value(at++));
        bindPiece(word, 2, pieces.value(at++));
        sqlite3_step(word);
        sqlite3_reset(word);
    }
    sqlite3_finalize(song);
    sqlite3_finalize(word);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString path = scratchPath();
    if (data[0] % 2) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(input);
        file.close();
    } else if (!writeDatabase(path, input)) {
        return 0;
    }
    try {
        EwSongDatabase database = EwSongDatabase::open(path);
        const std::vector<EwSongRow> songs = database.readSongs();
        const EwWords words = database.readWords(kWordsCap);
        for (auto it = words.bySong.cbegin(); it != words.bySong.cend(); ++it) {
            if (it->isEmpty() || it->size() > kWordsCap)
                std::abort();
            stripRtf(*it);
        }
        if (database.countSongs() != int(songs.size()))
            std::abort();
    } catch (const SongDatabaseError&) { }
    return 0;
}
