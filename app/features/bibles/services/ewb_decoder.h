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
// with malformed sequences replaced. Streams inflating past maxInflatedBytes are refused, since
// no verse offset can reach that far and a small stream could otherwise fill the memory.
// Throws EwbFormatError for data that is not a whole zlib stream.
inline constexpr qsizetype kEwbMaxBookTextBytes = 16 * 1024 * 1024;
QString inflateEwbBookStream(
    QByteArrayView stream, qsizetype maxInflatedBytes = kEwbMaxBookTextBytes);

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
// or index; `book` is the canonical name the verses are stored under.
QList<EwbParsedVerse> parseEwbBook(
    const QString& book, const QByteArray& verseInfo, QByteArrayView stream);
