/*
 * Turns the verse index and compressed text of an .ewb book into a list of verses. parseEwbBook()
 * drives the work: it checks the index against the limits, inflates the stream into one string,
 * charges the file's budget, then cuts out each record's slice, cleans it and hands it to
 * assembleEwbVerse(). Data that breaks the format or a limit throws EwbFormatError. Records must
 * be assembled in index order, because a record can begin with characters that belong to the end
 * of the verse before it.
 */
#include "ewb_decoder.h"

#include <cstring>
#include <zlib.h>

EwbFormatError::EwbFormatError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

// Covers 0x09 to 0x0D, the space and the Unicode spaces, and also U+FEFF, which QChar::isSpace()
// does not count.
bool isEwbWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u' ' || (u >= u'\t' && u <= u'\r'))
        return true;
    if (u < 0x80)
        return false;
    return u == 0x0085 || u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028
        || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

namespace {

quint32 readLittleEndian32(const char* bytes)
{
    // Read as unsigned, since a plain char of 0x80 or more could be negative and would spread its
    // sign over the higher bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
bool isAsciiUpper(QChar c)
{
    return c.unicode() >= u'A' && c.unicode() <= u'Z';
}
bool isAsciiLower(QChar c)
{
    return c.unicode() >= u'a' && c.unicode() <= u'z';
}

// A lower-case letter that may have been split off a word: never "a" or "i", which are words.
bool isSplitLetter(QChar c)
{
    return isAsciiLower(c) && c != u'a' && c != u'i';
}

QString trimmedRight(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && isEwbWhiteSpace(s.at(end - 1)))
        --end;
    return end == s.size() ? s : s.left(end);
}

QString trimmedBoth(const QString& s)
{
    qsizetype begin = 0;
    while (begin < s.size() && isEwbWhiteSpace(s.at(begin)))
        ++begin;
    qsizetype end = s.size();
    while (end > begin && isEwbWhiteSpace(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

// Length of a verse marker "\<digits>:<digits>" with an optional closing backslash at `pos`,
// or 0 when there is none.
qsizetype verseMarkerLength(const QString& s, qsizetype pos)
{
    const qsizetype n = s.size();
    if (pos >= n || s.at(pos) != u'\\')
        return 0;
    qsizetype i = pos + 1;
    const qsizetype chapterStart = i;
    while (i < n && isAsciiDigit(s.at(i)))
        ++i;
    if (i == chapterStart || i >= n || s.at(i) != u':')
        return 0;
    ++i;
    const qsizetype verseStart = i;
    while (i < n && isAsciiDigit(s.at(i)))
        ++i;
    if (i == verseStart)
        return 0;
    // With the closing backslash "\3:16\" measures 6, without it "\3:16" measures 5; "\3:" has no
    // verse digits and has already given 0.
    if (i < n && s.at(i) == u'\\')
        ++i;
    return i - pos;
}

// Length of a run of `mark` followed by white space at the start, or 0.
qsizetype markRunThenSpaceLength(const QString& s, QChar mark)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == mark)
        ++i;
    if (i == 0)
        return 0;
    const qsizetype spaceStart = i;
    while (i < s.size() && isEwbWhiteSpace(s.at(i)))
        ++i;
    // A run with no white space after it is text: "*added*" has to reach scrubEwbVerseBody() whole
    // to become "[added]".
    return i == spaceStart ? 0 : i;
}

bool isClosingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'?':
    case u'!':
    case u')':
    case u']':
    case u'}':
    case 0x2014:
    case 0x2013:
    case 0x2019:
    case 0x201D:
        return true;
    default:
        return false;
    }
}

bool isBlankOrBreak(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// How many characters the leading-marker rules remove from the front, 0 when none applies.
qsizetype leadingMarkerLength(const QString& t, bool isFirstVerseOfBook)
{
    if (qsizetype n = verseMarkerLength(t, 0))
        return n;
    // Needs a rule of its own, because the dash run below demands white space after the dashes and
    // finds ">" here.
    if (t.startsWith(QLatin1String("-->")))
        return 3;
    if (t.startsWith(QLatin1String("> ")))
        return 2;
    if (qsizetype n = markRunThenSpaceLength(t, u'-'))
        return n;
    if (qsizetype n = markRunThenSpaceLength(t, u'*'))
        return n;
    if (t.startsWith(QLatin1String("{ ")))
        return 2;
    // EasyWorship leaves a stray sign (and sometimes a doubled capital) before a book's first
    // word, as in "#IIn the beginning".
    if (isFirstVerseOfBook && t.size() >= 3) {
        const char16_t first = t.at(0).unicode();
        const bool stray = first >= 0x21 && first <= 0x7E && !isAsciiUpper(t.at(0))
            && !isAsciiLower(t.at(0)) && first != u'\\' && first != u'`';
        // "#IIn" loses two characters and "#In" loses one; both leave "In".
        if (stray && isAsciiUpper(t.at(1)))
            return isAsciiUpper(t.at(2)) ? 2 : 1;
    }
    return 0;
}

} // namespace

EwbVerseSlice decodeEwbVersePosition(QByteArrayView bytes)
{
    if (bytes.size() < 4)
        throw EwbFormatError(QStringLiteral("verse_info record must be at least 4 bytes"));
    const quint32 word = readLittleEndian32(bytes.data());
    // The low 10 bits are the length (up to 1023) and the next 19 the offset (up to 524287); the
    // top 3 are ignored. For example 76860 = 75 * 1024 + 60 means 60 characters from offset 75.
    return {.length = int(word & 0x3FF), .offset = int((word >> 10) & 0x7FFFF)};
}

EwbVerseId decodeEwbVerseId(QByteArrayView bytes)
{
    if (bytes.size() < 8)
        throw EwbFormatError(QStringLiteral("verse_info record must be at least 8 bytes"));
    const quint32 word = readLittleEndian32(bytes.data() + 4);
    // In the second word, bits 2 to 9 are the verse and bits 10 to 17 the chapter, so neither
    // exceeds 255. Chapter 3, verse 16 is 3 * 1024 + 16 * 4 = 3136.
    return {.verse = int((word >> 2) & 0xFF), .chapter = int((word >> 10) & 0xFF)};
}

EwbVerseRecord EwbVerseInfo::Iterator::operator*() const
{
    // Takes 8 bytes without checking; begin() has made sure that the blob divides into whole
    // records.
    const QByteArrayView record(m_data + m_pos, 8);
    return {decodeEwbVersePosition(record), decodeEwbVerseId(record)};
}

EwbVerseInfo::Iterator EwbVerseInfo::begin() const
{
    // The length is checked here and not in decodeEwbVerseInfo(), so a bad blob throws only when
    // iteration starts. An empty blob passes and holds no records.
    if (m_bytes.size() % 8 != 0) {
        throw EwbFormatError(
            QStringLiteral("verse_info length %1 is not a multiple of 8").arg(m_bytes.size()));
    }
    return Iterator(m_bytes.constData(), 0);
}

EwbVerseInfo decodeEwbVerseInfo(QByteArray bytes)
{
    return EwbVerseInfo(std::move(bytes));
}

QString scrubEwbVerseBody(const QString& text)
{
    QString s = text;
    s.replace(QChar(0x0008), QLatin1Char(' '));

    QString noMarkers;
    noMarkers.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (qsizetype n = verseMarkerLength(s, i)) {
            i += n;
        } else {
            noMarkers.append(s.at(i));
            ++i;
        }
    }

    // "*added words*" becomes "[added words]": a span opens at a star followed by something
    // other than a star or white space and closes at the next star.
    QString bracketed;
    bracketed.reserve(noMarkers.size());
    for (qsizetype i = 0; i < noMarkers.size();) {
        const QChar c = noMarkers.at(i);
        if (c == u'*' && i + 1 < noMarkers.size() && noMarkers.at(i + 1) != u'*'
            && !isEwbWhiteSpace(noMarkers.at(i + 1))) {
            // The character after the star is already known not to be one, so the search starts
            // behind it and a span is never empty. A star without a partner is copied and dropped
            // by the last pass.
            const qsizetype close = noMarkers.indexOf(u'*', i + 2);
            if (close >= 0) {
                bracketed.append(u'[');
                bracketed.append(QStringView(noMarkers).mid(i + 1, close - i - 1));
                bracketed.append(u']');
                i = close + 1;
                continue;
            }
        }
        bracketed.append(c);
        ++i;
    }

    QString out;
    out.reserve(bracketed.size());
    // Looking at the output and not at the input lets blanks on both sides of a removed sign
    // collapse: "a * b" becomes "a b". Only the plain space is collapsed; tabs and line breaks
    // stay.
    for (QChar c : std::as_const(bracketed)) {
        if (c == u'*' || c == u'|')
            continue;
        if (c == u' ' && out.endsWith(u' ') && !out.isEmpty())
            continue;
        out.append(c);
    }
    return out;
}

EwbCleanedVerse cleanEwbVerseText(const QString& raw, bool isFirstVerseOfBook)
{
    qsizetype start = 0;
    while (start < raw.size()) {
        const char16_t c = raw.at(start).unicode();
        // U+FFFD is what QString::fromUtf8() puts in place of bytes it cannot decode.
        if (c < 0x20 || c == u'$' || c == 0xFFFD)
            ++start;
        else
            break;
    }

    // Closing punctuation at the start of a record belongs to the previous verse.
    QString carry;
    while (start < raw.size()) {
        const QChar c = raw.at(start);
        const bool straightQuote = c == u'"' || c == u'\'';
        // A straight quote may open or close, and only one followed by a blank or the end counts
        // as closing. The record '." And' gives the carry '."' and the text "And", while '"And'
        // keeps its quote.
        const bool quoteEndsHere
            = straightQuote && (start + 1 == raw.size() || isBlankOrBreak(raw.at(start + 1)));
        if (isClosingPunctuation(c) || isBlankOrBreak(c) || quoteEndsHere) {
            carry.append(c);
            ++start;
        } else {
            break;
        }
    }

    QString t = raw.mid(start);
    // Markers can follow one another, so the rules run again until none applies. Each match
    // removes at least one character, so the loop ends.
    while (qsizetype n = leadingMarkerLength(t, isFirstVerseOfBook))
        t.remove(0, n);
    // The stray-sign rule leaves a backtick alone so that it arrives here and becomes an opening
    // single quote.
    if (t.startsWith(u'`'))
        t[0] = QChar(0x2018);

    return {.carry = trimmedBoth(carry), .text = trimmedRight(scrubEwbVerseBody(t))};
}

QString inflateEwbBookStream(QByteArrayView stream, qsizetype maxInflatedBytes)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK)
        throw EwbFormatError(QStringLiteral("zlib: cannot start inflating"));
    // Releases zlib's state on every way out, including the throws below.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end {&z};

    QByteArray out;
    const auto* input = reinterpret_cast<const unsigned char*>(stream.data());
    qsizetype inputLeft = stream.size();
    char buffer[64 * 1024];
    for (;;) {
        if (z.avail_in == 0 && inputLeft > 0) {
            // avail_in is narrower than qsizetype on 64-bit systems, so a large input is fed in
            // pieces of at most 1 GiB.
            const auto chunk = uInt(std::min<qsizetype>(inputLeft, 1 << 30));
            z.next_in = const_cast<unsigned char*>(input);
            z.avail_in = chunk;
            input += chunk;
            inputLeft -= chunk;
        }
        z.next_out = reinterpret_cast<unsigned char*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof buffer) - z.avail_out;
        // Checked before appending, so a small stream that expands enormously stops at the limit
        // instead of filling memory.
        if (out.size() + produced > maxInflatedBytes) {
            throw EwbFormatError(
                QStringLiteral("book stream inflates past %1 bytes").arg(maxInflatedBytes));
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR means no progress was possible. The output buffer is fresh each round, so
        // with no input left the stream must have ended early; in other cases the loop simply goes
        // on.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && inputLeft == 0)
            throw EwbFormatError(QStringLiteral("zlib: stream is truncated"));
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            throw EwbFormatError(
                QStringLiteral("zlib: %1")
                    .arg(z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("error %1").arg(rc)));
        }
    }
    return QString::fromUtf8(out);
}

void assembleEwbVerse(QList<EwbParsedVerse>& verses, const QString& book, const EwbVerseId& id,
    const EwbCleanedVerse& cleaned)
{
    // The carry is added even when the record has no text of its own. Before the first verse there
    // is nothing to add it to, and it is dropped.
    if (!cleaned.carry.isEmpty() && !verses.isEmpty()) {
        QString& previous = verses.last().text;
        previous = trimmedRight(previous + cleaned.carry);
    }
    if (cleaned.text.isEmpty())
        return;

    QString text = cleaned.text;
    if (!verses.isEmpty()) {
        QString& prev = verses.last().text;
        const qsizetype p = prev.size();
        const qsizetype n = text.size();
        qsizetype moved = 0;
        if (p >= 2 && isAsciiUpper(prev.at(p - 1)) && isAsciiUpper(prev.at(p - 2))) {
            // "the LOR" + "D said": the rest of a word in capitals.
            qsizetype caps = 0;
            while (caps < n && isAsciiUpper(text.at(caps)))
                ++caps;
            // A lower-case letter must follow, or the capitals count as a word of their own: after
            // "the LORD", the text "GOD Almighty" stays untouched.
            if (caps > 0 && caps + 1 < n && text.at(caps) == u' '
                && isAsciiLower(text.at(caps + 1)))
                moved = caps;
        }
        // Handles a single character cut off a word or number: "foun" and "d the" become "found"
        // and "the". The digit case likewise joins "1" and "2 men" into "12" and "men".
        if (moved == 0 && p >= 1 && n >= 3 && text.at(1) == u' ') {
            const QChar last = prev.at(p - 1);
            const QChar first = text.at(0);
            const QChar third = text.at(2);
            if (isAsciiLower(last) && isSplitLetter(first) && isAsciiLower(third))
                moved = 1;
            else if (isAsciiDigit(last) && isAsciiDigit(first)
                && (isAsciiUpper(third) || isAsciiLower(third)))
                moved = 1;
            else if (isAsciiLower(last) && isSplitLetter(first) && !isAsciiLower(third))
                moved = 1;
        }
        if (moved > 0) {
            prev.append(QStringView(text).left(moved));
            // Removes the moved characters and the space after them. The conditions above require
            // something beyond that space, so the text never becomes empty.
            text.remove(0, moved + 1);
        }
    }
    verses.append({.book = book, .chapter = id.chapter, .verse = id.verse, .text = text});
}

QList<EwbParsedVerse> parseEwbBook(
    const QString& book, const QByteArray& verseInfo, QByteArrayView stream, EwbFileBudget& budget)
{
    const EwbImportLimits& limits = budget.limits;
    const EwbVerseInfo index = decodeEwbVerseInfo(verseInfo);
    // Throws for a blob of uneven length, so the division below is exact.
    const EwbVerseInfo::Iterator first = index.begin();
    const qsizetype records = verseInfo.size() / 8;
    if (records > limits.maxVersesPerBook) {
        throw EwbFormatError(
            QStringLiteral("verse index holds %1 records, more than the %2 verses a book may have")
                .arg(records)
                .arg(limits.maxVersesPerBook));
    }
    qsizetype chapters = 0;
    int previousChapter = -1;
    for (auto it = first; it != index.end(); ++it) {
        const int chapter = (*it).id.chapter;
        // Counts runs and not distinct chapters: 1, 1, 2, 1 makes three. Chapters are never
        // negative, so the starting -1 makes the first record count.
        if (chapter != previousChapter)
            ++chapters;
        previousChapter = chapter;
    }
    if (chapters > limits.maxChaptersPerBook) {
        throw EwbFormatError(
            QStringLiteral("verse index begins %1 chapters, more than the %2 a book may have")
                .arg(chapters)
                .arg(limits.maxChaptersPerBook));
    }

    const QString text = inflateEwbBookStream(stream);
    // What the book would add to the file, counted before anything is built: cleaning and
    // assembling never make a verse longer than its records' raw texts together.
    qsizetype verses = 0;
    qsizetype textChars = 0;
    for (auto it = first; it != index.end(); ++it) {
        const EwbVerseSlice slice = (*it).slice;
        // A slice that reaches past the text is skipped. The loop that builds the verses uses the
        // same test, so what is charged here matches the records it works through.
        if (qsizetype(slice.offset) + slice.length > text.size())
            continue;
        ++verses;
        textChars += slice.length;
    }
    if (budget.verses + verses > limits.maxVersesPerFile) {
        throw EwbFormatError(
            QStringLiteral("book would bring the file to %1 verses, more than the %2 a file may "
                           "have")
                .arg(budget.verses + verses)
                .arg(limits.maxVersesPerFile));
    }
    if (budget.textChars + textChars > limits.maxTextPerFile) {
        throw EwbFormatError(
            QStringLiteral("book would bring the file to %1 characters of text, more than the %2 "
                           "a file may have")
                .arg(budget.textChars + textChars)
                .arg(limits.maxTextPerFile));
    }
    // Charged only after both checks have passed, so a book refused by them leaves the budget as
    // it was.
    budget.verses += verses;
    budget.textChars += textChars;

    QList<EwbParsedVerse> parsed;
    for (auto it = first; it != index.end(); ++it) {
        const EwbVerseRecord record = *it;
        if (qsizetype(record.slice.offset) + record.slice.length > text.size())
            continue;
        // Offset and length count UTF-16 units of the decoded string, not bytes of the inflated
        // stream.
        const QString raw = text.mid(record.slice.offset, record.slice.length);
        const bool isFirstVerseOfBook = record.id.chapter == 1 && record.id.verse == 1;
        assembleEwbVerse(parsed, book, record.id, cleanEwbVerseText(raw, isFirstVerseOfBook));
    }
    return parsed;
}

QList<EwbParsedVerse> parseEwbBook(
    const QString& book, const QByteArray& verseInfo, QByteArrayView stream)
{
    // A new budget for each call, so the limits for a whole file apply to this one book alone. To
    // import several books of a file, pass one budget to the other overload.
    EwbFileBudget budget;
    return parseEwbBook(book, verseInfo, stream, budget);
}
