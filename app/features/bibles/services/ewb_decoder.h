#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstddef>
#include <iterator>
#include <stdexcept>

// An .ewb file (or a part of one) that does not have the shape EasyWorship writes.
class EwbFormatError : public std::runtime_error {
public:
    explicit EwbFormatError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Where a verse's raw text lies in its book's decoded text, counted in UTF-16 code units.
struct EwbVerseSlice {
    int length = 0;
    int offset = 0;
    friend bool operator==(const EwbVerseSlice&, const EwbVerseSlice&) = default;
};

struct EwbVerseId {
    int verse = 0;
    int chapter = 0;
    friend bool operator==(const EwbVerseId&, const EwbVerseId&) = default;
};

struct EwbVerseRecord {
    EwbVerseSlice slice;
    EwbVerseId id;
    friend bool operator==(const EwbVerseRecord&, const EwbVerseRecord&) = default;
};

// Bytes 0-3 of a verse-index record; throws EwbFormatError with fewer than 4 bytes.
EwbVerseSlice decodeEwbVersePosition(QByteArrayView bytes);
// Bytes 4-7 of a verse-index record; throws EwbFormatError with fewer than 8 bytes.
EwbVerseId decodeEwbVerseId(QByteArrayView bytes);

// The records of a book's verse index, decoded one at a time while iterating. The length is
// checked when iteration starts, so a damaged index fails where its book is being read.
class EwbVerseInfo {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = EwbVerseRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const EwbVerseRecord*;
        using reference = EwbVerseRecord;

        Iterator() = default;
        EwbVerseRecord operator*() const;
        Iterator& operator++()
        {
            m_pos += 8;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_pos == b.m_pos; }

    private:
        friend class EwbVerseInfo;
        Iterator(const char* data, qsizetype pos)
            : m_data(data)
            , m_pos(pos)
        { }
        const char* m_data = nullptr;
        qsizetype m_pos = 0;
    };

    explicit EwbVerseInfo(QByteArray bytes)
        : m_bytes(std::move(bytes))
    { }

    // Throws EwbFormatError ("verse_info length <n> is not a multiple of 8").
    Iterator begin() const;
    Iterator end() const { return Iterator(m_bytes.constData(), m_bytes.size()); }

private:
    QByteArray m_bytes;
};

EwbVerseInfo decodeEwbVerseInfo(QByteArray bytes);

// A cleaned verse: `carry` is closing text that belongs to the end of the previous verse.
struct EwbCleanedVerse {
    QString carry;
    QString text;
    friend bool operator==(const EwbCleanedVerse&, const EwbCleanedVerse&) = default;
};

// White space wherever the cleaner trims or looks for it: Unicode's White_Space characters (next
// line U+0085 and the no-break spaces among them) and the byte-order mark. One set for every
// trim and every check, so a cleaned text never ends in something another check calls a space.
bool isEwbWhiteSpace(QChar c);

EwbCleanedVerse cleanEwbVerseText(const QString& raw, bool isFirstVerseOfBook);
// The body scrub of the cleaner: markers, *added words* in brackets, pipes and double blanks.
QString scrubEwbVerseBody(const QString& text);

// The whole text of a book stream: one zlib stream, inflated in one piece and decoded as UTF-8
// with malformed sequences replaced. Streams inflating past maxInflatedBytes are refused: no
// verse can reach past character 524,287 + 1,023 of its book, which is at most 1.5 MB of UTF-8,
// while a small stream could otherwise fill the memory. The longest real book is a few hundred
// kilobytes. Throws EwbFormatError for data that is not a whole zlib stream.
inline constexpr qsizetype kEwbMaxBookTextBytes = 4 * 1024 * 1024;
QString inflateEwbBookStream(
    QByteArrayView stream, qsizetype maxInflatedBytes = kEwbMaxBookTextBytes);

// What one .ewb file may make the importer build. Each 8-byte record of a verse index may select
// up to 1,023 characters of its book's text, overlapping the others as it likes, so a file of a
// few kilobytes once compressed could otherwise grow into gigabytes of verses. The limits sit far
// above any real Bible: its longest book, Psalms, has 150 chapters and 2,461 verses, and a whole
// Bible has about 31,000 verses in well under 10 million characters.
struct EwbImportLimits {
    // Records of one book's verse index (each may become a verse).
    qsizetype maxVersesPerBook = 10'000;
    // Chapters one book's verse index begins: a record whose chapter differs from the record
    // before it begins one.
    qsizetype maxChaptersPerBook = 1'000;
    // Verses and characters (UTF-16 code units of the raw verse texts, before cleaning, which
    // only shortens them) that all books of one file may select together.
    qsizetype maxVersesPerFile = 250'000;
    qsizetype maxTextPerFile = 24LL * 1024 * 1024;
};

// What the books of one file have taken of its limits so far; a book is checked against it
// before any of its verses is built and is refused whole.
struct EwbFileBudget {
    EwbImportLimits limits;
    qsizetype verses = 0;
    qsizetype textChars = 0;
};

// One verse as it will be stored; its text grows while later records carry or spill into it.
struct EwbParsedVerse {
    QString book;
    int chapter = 0;
    int verse = 0;
    QString text;
    friend bool operator==(const EwbParsedVerse&, const EwbParsedVerse&) = default;
};

// Adds one cleaned record to its book's verses: the carry closes the previous verse, a word
// split across the two records is joined again, and an empty text adds no verse.
void assembleEwbVerse(QList<EwbParsedVerse>& verses, const QString& book, const EwbVerseId& id,
    const EwbCleanedVerse& cleaned);

// Every verse of one book row: inflates the stream, walks the verse index and cleans and
// assembles each record that lies inside the text. Throws EwbFormatError for a damaged stream
// or index, and for a book past the limits of `budget` (which it takes its share of when it
// fits); `book` is the canonical name the verses are stored under. Without a budget the book is
// held to the limits of a file of its own.
QList<EwbParsedVerse> parseEwbBook(
    const QString& book, const QByteArray& verseInfo, QByteArrayView stream, EwbFileBudget& budget);
QList<EwbParsedVerse> parseEwbBook(
    const QString& book, const QByteArray& verseInfo, QByteArrayView stream);
