/*
 * Opens an .ewb database and reads its header and book rows. Each SqlError is turned into an
 * EwbReadError, so callers of the class have one type to handle for database failures.
 * readEwbHeader() joins opening and reading for callers that only want to know whether a file is
 * usable, and answers any failure with an empty result.
 */
#include "ewb_database_file.h"

#include <QFile>

EwbReadError::EwbReadError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

EwbDatabaseFile EwbDatabaseFile::open(const QString& path)
{
    // SQLite would create a missing file even when asked to read only at a later step, and its
    // own message for a missing file is unhelpful.
    if (!QFile::exists(path))
        throw EwbReadError(QStringLiteral("no such file: %1").arg(path));
    try {
        return EwbDatabaseFile(SqlConnection::openForeign(path, kEwbMaxValueBytes));
    } catch (const SqlError& error) {
        throw EwbReadError(error.message());
    }
}

void EwbDatabaseFile::close() noexcept
{
    // Replaces the connection with an empty one, so this belongs after the last read.
    m_db = SqlConnection();
}

std::optional<EwbHeader> EwbDatabaseFile::readHeaderRow()
try {
    SqlStatement query
        = m_db.prepare(QStringLiteral("SELECT name, abbrev_name FROM header LIMIT 1"));
    if (!query.step())
        return std::nullopt;
    // The columns are selected in the opposite order: 1 is the abbreviation, 0 the name.
    return EwbHeader {
        .abbreviation = query.columnText(1).trimmed(), .name = query.columnText(0).trimmed()};
} catch (const SqlError& error) {
    throw EwbReadError(error.message());
}

std::vector<EwbBookRow> EwbDatabaseFile::readBooks()
try {
    // The inner join leaves out a book that has no stream with the same row id.
    SqlStatement query = m_db.prepare(
        QStringLiteral("SELECT books.rowid AS book_num, books.name AS book_name, books.verse_info, "
                       "streams.stream FROM books JOIN streams ON streams.rowid = books.rowid "
                       "ORDER BY books.rowid ASC"));
    // A column that is not a blob leaves the book without it.
    const auto blob = [&query](int column) -> std::optional<QByteArray> {
        if (!query.isBlob(column))
            return std::nullopt;
        return query.columnBlob(column);
    };
    std::vector<EwbBookRow> rows;
    qsizetype totalBytes = 0;
    while (query.step()) {
        // Tested before the row is read: 1000 rows pass and the 1001st throws.
        if (qsizetype(rows.size()) == kEwbMaxBookRows)
            throw EwbReadError(QStringLiteral("more than %1 book rows").arg(kEwbMaxBookRows));
        EwbBookRow row {.bookNum = query.columnInt64(0),
            .bookName = query.columnText(1),
            .verseInfo = blob(2),
            .stream = blob(3)};
        // QString counts UTF-16 units of two bytes, hence the factor. Eight values of 64 MiB reach
        // the 512 MiB cap exactly; one byte more goes over it. Checking at each row keeps an
        // oversized file from being collected whole first.
        totalBytes += row.bookName.size() * 2 + (row.verseInfo ? row.verseInfo->size() : 0)
            + (row.stream ? row.stream->size() : 0);
        if (totalBytes > kEwbMaxBookRowsBytes)
            throw EwbReadError(
                QStringLiteral("book rows exceed %1 bytes").arg(kEwbMaxBookRowsBytes));
        rows.push_back(std::move(row));
    }
    return rows;
} catch (const SqlError& error) {
    throw EwbReadError(error.message());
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
        // The function is noexcept, so an exception that got past this point would end the
        // program.
        return std::nullopt;
    }
}
