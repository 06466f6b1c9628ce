/*
 * Writes small .ewb databases for the tests, whole or damaged on purpose. Each book's raw verses
 * are joined into one text; pack records where each verse lies in it and compresses the text, and
 * write stores index and stream in their tables. A book may bring its own index or stream, which
 * then replaces the packed one. SQLite and zlib errors are thrown as exceptions, so a test cannot
 * go on with half a file.
 */
#include "ewb_fixture.h"

#include "features/verses/data/book_tables.h"

#include <QFile>
#include <sqlite3.h>
#include <stdexcept>
#include <zlib.h>

namespace ewb_fixture {

namespace {

// Takes the results of exec, prepare and step alike, which is why DONE and ROW pass as well as OK.
void check(sqlite3* db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void bindText(sqlite3_stmt* st, int index, const QString& text)
{
    if (text.isNull()) {
        sqlite3_bind_null(st, index);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    // The bytes are freed when this function returns, before the statement is stepped, so SQLite
    // must make its own copy.
    sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* st, int index, const QByteArray& blob)
{
    sqlite3_bind_blob(st, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
}

} // namespace

QByteArray record(int offset, int length, int chapter, int verse)
{
    // Bits 0-9 hold the length and 10-28 the offset; in the second word bits 2-9 hold the verse
    // and 10-17 the chapter. Both words are stored low byte first: record(0, 21, 1, 1) gives 21
    // and 4 + 1024 = 1028, so the bytes are 15 00 00 00 04 04 00 00 in hex. Values too large for a
    // field lose their high bits.
    const quint32 word0 = quint32(length & 0x3FF) | (quint32(offset & 0x7FFFF) << 10);
    const quint32 word1 = (quint32(verse & 0xFF) << 2) | (quint32(chapter & 0xFF) << 10);
    QByteArray out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = char((word0 >> (8 * i)) & 0xFF);
        out[4 + i] = char((word1 >> (8 * i)) & 0xFF);
    }
    return out;
}

QByteArray deflate(const QByteArray& bytes)
{
    // Room for the worst case; compress2 then sets size to the length really used, and the array
    // is cut to it.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()), 6)
        != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(qsizetype(size));
    return out;
}

void pack(const Book& book, QByteArray* verseInfo, QByteArray* stream)
{
    QString text;
    QByteArray info;
    for (const Verse& v : book.verses) {
        // The offset is taken before the text is appended. Offsets and lengths count QString
        // characters and not UTF-8 bytes, and a raw text must stay within the 1023 that a record
        // can hold.
        info += record(int(text.size()), int(v.raw.size()), v.chapter, v.verse);
        text += v.raw;
    }
    *verseInfo = info;
    *stream = deflate(text.toUtf8());
}

void write(const QString& path, const QString& name, const QString& abbreviation,
    const QList<Book>& books, bool withHeaderRow)
{
    // A file left from an earlier call would already have the tables, and creating them would
    // fail.
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create fixture");
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer {db};
    check(db,
        sqlite3_exec(db,
            "CREATE TABLE header (name TEXT, abbrev_name TEXT, extra TEXT);"
            "CREATE TABLE books (name TEXT, verse_info BLOB, extra INTEGER);"
            "CREATE TABLE streams (stream BLOB);"
            "BEGIN;",
            nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    if (withHeaderRow) {
        check(
            db, sqlite3_prepare_v2(db, "INSERT INTO header VALUES (?, ?, 'x')", -1, &st, nullptr));
        bindText(st, 1, name);
        bindText(st, 2, abbreviation);
        check(db, sqlite3_step(st));
        sqlite3_finalize(st);
    }
    // Neither table has a column that points to the other, so a book and its stream belong
    // together by the order of their rows alone.
    for (const Book& book : books) {
        QByteArray info, stream;
        pack(book, &info, &stream);
        if (book.verseInfo)
            info = *book.verseInfo;
        if (book.stream)
            stream = *book.stream;
        check(db, sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, 0)", -1, &st, nullptr));
        bindText(st, 1, book.name);
        if (book.nullVerseInfo)
            sqlite3_bind_null(st, 2);
        else
            bindBlob(st, 2, info);
        check(db, sqlite3_step(st));
        sqlite3_finalize(st);
        check(db, sqlite3_prepare_v2(db, "INSERT INTO streams VALUES (?)", -1, &st, nullptr));
        bindBlob(st, 1, stream);
        check(db, sqlite3_step(st));
        sqlite3_finalize(st);
    }
    check(db, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
}

void execute(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open fixture");
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    // Closed before the result is looked at, so a failed statement leaves no open connection on
    // the file.
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("statement failed");
}

QList<Book> generatedBible(int books, int chaptersPerBook, int versesPerChapter)
{
    QList<Book> out;
    for (int b = 0; b < books; ++b) {
        // Names start over when more books are asked for than the table has.
        Book book(bibleBooks.value(b % bibleBooks.size()));
        for (int c = 1; c <= chaptersPerBook; ++c) {
            for (int v = 1; v <= versesPerChapter; ++v) {
                book.verses.append({c, v,
                    QStringLiteral("And it came to pass in chapter %1 that verse %2 was "
                                   "written for the *generated* text. ")
                        .arg(c)
                        .arg(v)});
            }
        }
        out.append(book);
    }
    return out;
}

} // namespace ewb_fixture
