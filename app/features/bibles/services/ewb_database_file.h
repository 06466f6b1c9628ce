#pragma once

#include "platform/sqlite/sql_connection.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

// SQLite could not open or read an .ewb file (not a database, a missing table, a damaged page).
class EwbReadError : public std::runtime_error {
public:
    explicit EwbReadError(const QString& message);
};

struct EwbHeader {
    QString abbreviation;
    QString name;
    friend bool operator==(const EwbHeader&, const EwbHeader&) = default;
};

// One row of the book query. A column that is not a blob is left empty: such a book is unusable.
struct EwbBookRow {
    qint64 bookNum = 0;
    QString bookName;
    std::optional<QByteArray> verseInfo;
    std::optional<QByteArray> stream;
};

// An .ewb file opened for reading only. The file comes from outside, so SQLite runs defensively:
// no writes, no trusted schema (no functions with side effects from its views or triggers), no
// triggers or views at all, checked cell sizes and a cap on every value's size. Blocking: use it
// off the UI loop, all on one thread.
class EwbDatabaseFile {
public:
    // Throws EwbReadError when the file cannot be opened as a database.
    static EwbDatabaseFile open(const QString& path);

    EwbDatabaseFile(EwbDatabaseFile&& other) noexcept = default;
    EwbDatabaseFile& operator=(EwbDatabaseFile&& other) noexcept = default;

    // The first header row with both values trimmed (a missing value reads as empty), or none
    // when the table has no row. Throws EwbReadError.
    std::optional<EwbHeader> readHeaderRow();

    // Every book joined with its stream, by row id. Throws EwbReadError, also when the rows
    // are more or together larger than any real Bible file has.
    std::vector<EwbBookRow> readBooks();

    void close() noexcept;

private:
    explicit EwbDatabaseFile(SqlConnection db)
        : m_db(std::move(db))
    { }
    SqlConnection m_db;
};

// Largest value SQLite hands out of an .ewb file, largest sum of the book rows and most book
// rows (a Bible has 66 books, 80 or so with the deuterocanonical ones; an empty row costs little
// on disk but a few hundred bytes once read).
inline constexpr int kEwbMaxValueBytes = 64 * 1024 * 1024;
inline constexpr qsizetype kEwbMaxBookRowsBytes = 512LL * 1024 * 1024;
inline constexpr qsizetype kEwbMaxBookRows = 1'000;

// The header of the file when it has one with a non-empty name and abbreviation; none for
// anything else (not SQLite, no header table, blank values, unreadable). Blocking; never throws.
std::optional<EwbHeader> readEwbHeader(const QString& path) noexcept;
