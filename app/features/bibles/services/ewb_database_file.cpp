#include "ewb_database_file.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

EwbReadError::EwbReadError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

namespace {

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
    }

    QString text(int column) const
    {
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        if (!bytes)
            return {};
        return QString::fromUtf8(
            reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(m_stmt, column));
    }

    std::optional<QByteArray> blob(int column) const
    {
        if (sqlite3_column_type(m_stmt, column) != SQLITE_BLOB)
            return std::nullopt;
        const void* data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
    }

    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    [[noreturn]] void fail() const { throw EwbReadError(QString::fromUtf8(sqlite3_errmsg(m_db))); }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void configureEwbDatabase(sqlite3* db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kEwbMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(db, 2000);
    const char* pragmas = "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
                          "PRAGMA query_only = ON;";
    if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw EwbReadError(QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace

EwbDatabaseFile EwbDatabaseFile::open(const QString& path)
{
    // SQLite would create a missing file even when asked to read only at a later step, and its
    // own message for a missing file is unhelpful.
    if (!QFile::exists(path))
        throw EwbReadError(QStringLiteral("no such file: %1").arg(path));
    // An absolute path never reads as a "file:" URI, whatever SQLite was built with.
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    EwbDatabaseFile file(db);
    if (rc != SQLITE_OK) {
        throw EwbReadError(
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
    }
    configureEwbDatabase(db);
    return file;
}

EwbDatabaseFile::EwbDatabaseFile(EwbDatabaseFile&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{ }

EwbDatabaseFile& EwbDatabaseFile::operator=(EwbDatabaseFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

EwbDatabaseFile::~EwbDatabaseFile()
{
    close();
}

void EwbDatabaseFile::close() noexcept
{
    if (m_db)
        sqlite3_close_v2(std::exchange(m_db, nullptr));
}

std::optional<EwbHeader> EwbDatabaseFile::readHeaderRow()
{
    Statement query(m_db, "SELECT name, abbrev_name FROM header LIMIT 1");
    if (!query.step())
        return std::nullopt;
    return EwbHeader {.abbreviation = query.text(1).trimmed(), .name = query.text(0).trimmed()};
}

std::vector<EwbBookRow> EwbDatabaseFile::readBooks()
{
    Statement query(m_db,
        "SELECT books.rowid AS book_num, books.name AS book_name, books.verse_info, "
        "streams.stream FROM books JOIN streams ON streams.rowid = books.rowid "
        "ORDER BY books.rowid ASC");
    std::vector<EwbBookRow> rows;
    qsizetype totalBytes = 0;
    while (query.step()) {
        if (qsizetype(rows.size()) == kEwbMaxBookRows)
            throw EwbReadError(QStringLiteral("more than %1 book rows").arg(kEwbMaxBookRows));
        EwbBookRow row {.bookNum = query.integer(0),
            .bookName = query.text(1),
            .verseInfo = query.blob(2),
            .stream = query.blob(3)};
        totalBytes += row.bookName.size() * 2 + (row.verseInfo ? row.verseInfo->size() : 0)
            + (row.stream ? row.stream->size() : 0);
        if (totalBytes > kEwbMaxBookRowsBytes)
            throw EwbReadError(
                QStringLiteral("book rows exceed %1 bytes").arg(kEwbMaxBookRowsBytes));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<EwbHeader> readEwbHeader(const QString& path) noexcept
{
    try {
        EwbDatabaseFile file = EwbDatabaseFile::open(path);
        std::optional<EwbHeader> header = file.readHeaderRow();
        if (!header || header->abbreviation.isEmpty() || header->name.isEmpty())
            return std::nullopt;
        return header;
    } catch (...) {
        return std::nullopt;
    }
}
