#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Builds small .ewb files the way EasyWorship lays them out: a SQLite database with a header
// row, one books row per book (name and packed verse index) and one zlib stream per book.
namespace ewb_fixture {

struct Verse {
    int chapter = 1;
    int verse = 1;
    QString raw;
};

struct Book {
    Book(QString bookName, QList<Verse> bookVerses = {})
        : name(std::move(bookName))
        , verses(std::move(bookVerses))
    { }
    // A book whose index and stream are given as they are.
    static Book raw(QString bookName, QByteArray rawVerseInfo, QByteArray rawStream)
    {
        Book book(std::move(bookName));
        book.verseInfo = std::move(rawVerseInfo);
        book.stream = std::move(rawStream);
        return book;
    }

    QString name;
    QList<Verse> verses;
    // Written in place of what the verses would give, to build damaged books.
    std::optional<QByteArray> verseInfo;
    std::optional<QByteArray> stream;
    // Write NULL (not a blob) in the verse_info column.
    bool nullVerseInfo = false;
};

// One 8-byte verse-index record.
QByteArray record(int offset, int length, int chapter, int verse);
QByteArray deflate(const QByteArray& bytes);
// A book's stream and verse index from its verses, raw texts back to back.
void pack(const Book& book, QByteArray* verseInfo, QByteArray* stream);

// Writes the file; a null name or abbreviation leaves that header column NULL, and
// `withHeaderRow` false leaves the header table empty.
void write(const QString& path, const QString& name, const QString& abbreviation,
    const QList<Book>& books, bool withHeaderRow = true);

// Runs a statement on the file with a connection of its own (to damage a fixture).
void execute(const QString& path, const char* sql);

// A Bible of `books` books with `chaptersPerBook` chapters of `versesPerChapter` verses each.
QList<Book> generatedBible(int books, int chaptersPerBook, int versesPerChapter);

} // namespace ewb_fixture
