/*
 * Turns a typed or spoken Bible reference into a book, chapter and verses, by two separate routes.
 * parsePassage takes a whole reference: it normalises the text, matches it against one pattern,
 * then looks up the book, and any step that fails gives nullopt. parsePartialReference takes text
 * still being typed: it splits it into tokens, reads leading words as the book and the rest as
 * numbers, and fills in or clamps numbers where it can. Both compare against a-z only, so the text
 * is lower-cased first.
 */
#include "passage_parser.h"

#include "scripture/book_tables.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {

using book_tables_detail::isSpace;

// Trims white space (as "\s" sees it) from both ends.
QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin)))
        ++begin;
    while (end > begin && isSpace(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// Absent when the digits overflow an int; callers decide whether that rejects the text or falls
// back to a default.
std::optional<int> parseInteger(QStringView digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool startsWithLetter(const QString& token)
{
    if (token.isEmpty())
        return false;
    const char16_t c = token.front().unicode();
    return c >= u'a' && c <= u'z';
}

// The empty check matters because all_of is true for an empty range.
bool isAllDigits(const QString& token)
{
    if (token.isEmpty())
        return false;
    return std::all_of(token.cbegin(), token.cend(),
        [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

const QRegularExpression& spelledRangePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((\d)\s+to\s+(\d))"));
    return pattern;
}

const QRegularExpression& referencePattern()
{
    // A book of letters and blanks (with an optional "of" part, as in "song of solomon") or a
    // digit and letters ("1 john", "2kings"); the chapter; optionally a separator and the first
    // verse; optionally a dash of any width and the last verse.
    static const QRegularExpression pattern(QString::fromUtf8(
        R"(^(?<book>[a-z][a-z\s]*?(?:\s+of\s+[a-z\s]+?)?|\d\s*[a-z][a-z\s]*?)\s+(?<ch>\d+))"
        R"((?:\s*[:.,\s]\s*(?<v1>\d+)(?:\s*[-–—]\s*(?<v2>\d+))?)?\s*$)"));
    return pattern;
}

} // namespace

std::optional<PassageRef> parsePassage(const QString& text)
{
    QString normalised = trimmed(text);
    if (normalised.isEmpty())
        return std::nullopt;
    // Number words go first, since the range pattern needs a digit on both sides of "to": "john 3
    // 16 to 18" becomes "john 3 16-18", which the reference pattern reads as verses 16 to 18.
    normalised = replaceNumberWords(trimmed(normalised.toLower()));
    normalised.replace(spelledRangePattern(), QStringLiteral("\\1-\\2"));

    const QRegularExpressionMatch match = referencePattern().match(normalised);
    if (!match.hasMatch())
        return std::nullopt;

    const auto chapter = parseInteger(match.capturedView(u"ch"));
    if (!chapter || *chapter < 1)
        return std::nullopt;

    const auto book = resolveBook(trimmed(match.captured(u"book")));
    if (!book)
        return std::nullopt;

    int verseStart = 1;
    if (match.hasCaptured(u"v1"))
        verseStart = parseInteger(match.capturedView(u"v1")).value_or(1);
    if (verseStart < 1)
        return std::nullopt;

    // A last verse below the first collapses to the first (16-12 gives 16 to 16), and a long range
    // is cut (16-40 gives 16 to 22).
    int verseEnd = verseStart;
    if (match.hasCaptured(u"v2"))
        verseEnd = parseInteger(match.capturedView(u"v2")).value_or(verseStart);
    verseEnd = std::max(verseEnd, verseStart);
    // At most seven verses; computed wide so a first verse near the int limit cannot overflow.
    verseEnd = int(std::min<qint64>(verseEnd, qint64(verseStart) + 6));

    return PassageRef {*book, *chapter, verseStart, verseEnd};
}

std::optional<PartialRef> parsePartialReference(
    const QString& text, PartialReferenceOptions options)
{
    // Runs of separators yield no empty tokens. A dash is no separator, so "16-18" stays one token
    // and fails the digits check below.
    QStringList tokens;
    {
        const QString lower = text.toLower();
        QString token;
        for (const QChar c : lower) {
            if (isSpace(c) || c == u':' || c == u'.' || c == u',') {
                if (!token.isEmpty())
                    tokens.append(std::exchange(token, QString()));
            } else {
                token.append(c);
            }
        }
        if (!token.isEmpty())
            tokens.append(token);
    }
    if (tokens.isEmpty())
        return std::nullopt;

    qsizetype scan = 0;
    QStringList bookWords;
    static const QRegularExpression bookDigit(QStringLiteral("^[123]$"));
    // A leading 1, 2 or 3 belongs to the book only when a word follows as its own token; "1john"
    // is rejected.
    if (tokens.size() >= 2 && bookDigit.match(tokens.at(0)).hasMatch()
        && startsWithLetter(tokens.at(1))) {
        bookWords.append(tokens.at(0));
        scan = 1;
    }
    const qsizetype firstLetterWord = scan;
    while (scan < tokens.size() && startsWithLetter(tokens.at(scan)))
        bookWords.append(tokens.at(scan++));
    if (scan == firstLetterWord)
        return std::nullopt;

    const QString phrase = bookWords.join(QLatin1Char(' '));
    const auto book = options.strictBook ? resolveBook(phrase) : resolveBookPrefix(phrase);
    if (!book)
        return std::nullopt;

    // Numbers after the second must be digits too, but are otherwise ignored.
    const QStringList numbers = tokens.mid(scan);
    if (!std::all_of(numbers.cbegin(), numbers.cend(), isAllDigits))
        return std::nullopt;

    // A missing, zero or overflowing chapter becomes 1, and one past the book's end becomes its
    // last chapter. The verse gets no upper limit.
    int chapter = numbers.isEmpty() ? 1 : parseInteger(numbers.at(0)).value_or(1);
    chapter = std::max(chapter, 1);
    chapter = std::min(chapter, bookChapterCounts.value(*book, chapter));

    int verse = numbers.size() < 2 ? 1 : parseInteger(numbers.at(1)).value_or(1);
    verse = std::max(verse, 1);

    // The rest of the book's name, offered only before any number is typed: "gen" resolved to
    // "Genesis" gives "esis". A phrase that is not a literal prefix of the name gets none.
    std::optional<QString> completion;
    if (numbers.isEmpty() && phrase.size() >= 2 && book->size() > phrase.size()
        && book->toLower().startsWith(phrase))
        completion = book->sliced(phrase.size());

    return PartialRef {*book, chapter, verse, !numbers.isEmpty(), completion};
}
