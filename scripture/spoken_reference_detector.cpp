#include "spoken_reference_detector.h"

#include "scripture/book_tables.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// White space as the transcript's patterns mean it: Unicode blanks, not only ASCII ones. Qt's
// "\s" without Unicode properties knows ASCII only, and "\v" inside a class is a class of its own.
const char kSpaceClass[] = "[\\x{09}-\\x{0d} \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
                           "\\x{202f}\\x{205f}\\x{3000}\\x{feff}]";

// Spoken forms beside the canonical names. Abbreviations typed in a search box are not here on
// purpose: nobody says "jn" out loud, and "am" or "is" would turn plain speech into books.
constexpr std::pair<const char*, const char*> kSpokenForms[] = {
    {"first samuel", "1 Samuel"},
    {"1st samuel", "1 Samuel"},
    {"second samuel", "2 Samuel"},
    {"2nd samuel", "2 Samuel"},
    {"first kings", "1 Kings"},
    {"1st kings", "1 Kings"},
    {"second kings", "2 Kings"},
    {"2nd kings", "2 Kings"},
    {"first chronicles", "1 Chronicles"},
    {"1st chronicles", "1 Chronicles"},
    {"second chronicles", "2 Chronicles"},
    {"2nd chronicles", "2 Chronicles"},
    {"first corinthians", "1 Corinthians"},
    {"1st corinthians", "1 Corinthians"},
    {"second corinthians", "2 Corinthians"},
    {"2nd corinthians", "2 Corinthians"},
    {"first thessalonians", "1 Thessalonians"},
    {"1st thessalonians", "1 Thessalonians"},
    {"second thessalonians", "2 Thessalonians"},
    {"2nd thessalonians", "2 Thessalonians"},
    {"first timothy", "1 Timothy"},
    {"1st timothy", "1 Timothy"},
    {"second timothy", "2 Timothy"},
    {"2nd timothy", "2 Timothy"},
    {"first peter", "1 Peter"},
    {"1st peter", "1 Peter"},
    {"second peter", "2 Peter"},
    {"2nd peter", "2 Peter"},
    {"first john", "1 John"},
    {"1st john", "1 John"},
    {"second john", "2 John"},
    {"2nd john", "2 John"},
    {"third john", "3 John"},
    {"3rd john", "3 John"},
    {"revelations", "Revelation"},
    {"songs of solomon", "Song of Solomon"},
    {"proverb", "Proverbs"},
    // How the recogniser writes "songs of solomon" as often as not; neither is said in a sermon
    // with numbers after it for anything else.
    {"psalms of solomon", "Song of Solomon"},
    {"sons of solomon", "Song of Solomon"},
    // Preachers name one psalm far more often than the book.
    {"psalm", "Psalms"},
};

const char* const kSingleChapterBooks[] = {"Obadiah", "Philemon", "2 John", "3 John", "Jude"};

struct Tables {
    QRegularExpression ordinal;
    QRegularExpression leadIn;
    QRegularExpression keyword;
    QRegularExpression book;
    QHash<QString, QString> lookup;
    QSet<QString> singleChapter;
};

Tables makeTables()
{
    Tables t;
    const QString space = QString::fromLatin1(kSpaceClass);
    t.ordinal = QRegularExpression(QStringLiteral("\\b(1st|2nd|3rd|first|second|third)\\b"));
    t.leadIn = QRegularExpression(
        QStringLiteral("(?:turn to|go to|look at|lets look at|lets read|we read in|it says in|"
                       "read from|the book of|in the book of|book of|from the book of)")
        + space + QLatin1Char('+'));
    t.keyword = QRegularExpression(QStringLiteral("\\b(chapter|verse|verses)\\b"));

    for (const QString& name : bibleBooks)
        t.lookup.insert(name.toLower(), name);
    for (const auto& [spoken, book] : kSpokenForms)
        t.lookup.insert(QString::fromLatin1(spoken), QString::fromLatin1(book));

    // Longest first, so "1 john" wins over "john" and "songs of solomon" over "song of solomon"
    // where both start; ties in a fixed order so the pattern is the same in every run.
    QStringList keys = t.lookup.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (QString& key : keys)
        key = QRegularExpression::escape(key);
    // "Luke" comes out of the recogniser as "look", a word far too common to be a book: only
    // with "chapter" after it is it one.
    keys.append(QStringLiteral("look(?=") + space + QStringLiteral("+chapter\\b)"));
    t.lookup.insert(QStringLiteral("look"), QStringLiteral("Luke"));
    const QString books = QStringLiteral("(") + keys.join(QLatin1Char('|')) + QLatin1Char(')');
    // A version's name that holds a book's ("the king james version") names no book: it is
    // matched whole, before the book in it can be, and such a match is passed over.
    const QRegularExpression bookAlone(QStringLiteral("\\b") + books + QStringLiteral("\\b"));
    QStringList versions;
    for (const SpokenVersionName& version : spokenVersionNames()) {
        const QString name = QString::fromLatin1(version.name);
        if (bookAlone.match(name).hasMatch())
            versions.append(QRegularExpression::escape(name));
    }
    std::sort(versions.begin(), versions.end(),
        [](const QString& a, const QString& b) { return a.size() > b.size(); });
    versions.append(books);
    t.book = QRegularExpression(
        QStringLiteral("\\b(?:") + versions.join(QLatin1Char('|')) + QStringLiteral(")\\b"));

    for (const char* book : kSingleChapterBooks)
        t.singleChapter.insert(QString::fromLatin1(book));

    for (QRegularExpression* re : {&t.ordinal, &t.leadIn, &t.keyword, &t.book})
        re->optimize();
    return t;
}

const Tables& tables()
{
    static const Tables t = makeTables();
    return t;
}

// The last book the normalised text names, its name captured first; no match where it names
// none (a version's name holding a book's is none).
QRegularExpressionMatch lastBookIn(const QString& text)
{
    QRegularExpressionMatch last;
    auto it = tables().book.globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch next = it.next();
        if (next.hasCaptured(1))
            last = std::move(next);
    }
    return last;
}

// The pattern engine refuses a subject that is not valid UTF-16 and then matches nothing at
// all; a lone surrogate from a broken transcript must not blind the whole window.
QString withoutLoneSurrogates(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString withoutPunctuation(const QString& text)
{
    // The characters are written straight: every run of words the detector reads passes here.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* end = begin;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '.':
        case ',':
        case ';':
        case ':':
        case '!':
        case '?':
            break;
        default:
            *end++ = c.unicode();
        }
    }
    out.truncate(end - begin);
    return out;
}

QString withOrdinalDigits(const QString& text)
{
    // Most windows hold no ordinal; looking for one costs less than the pattern's pass.
    static const QLatin1StringView kOrdinals[]
        = {QLatin1StringView("1st"), QLatin1StringView("2nd"), QLatin1StringView("3rd"),
            QLatin1StringView("first"), QLatin1StringView("second"), QLatin1StringView("third")};
    if (std::none_of(std::cbegin(kOrdinals), std::cend(kOrdinals),
            [&text](QLatin1StringView ordinal) { return text.contains(ordinal); }))
        return text;
    QString out;
    qsizetype done = 0;
    auto it = tables().ordinal.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).sliced(done, m.capturedStart() - done));
        const QStringView ordinal = m.capturedView(1);
        out.append(ordinal.startsWith(u'1') || ordinal == u"first" ? QLatin1Char('1')
                : ordinal.startsWith(u'2') || ordinal == u"second" ? QLatin1Char('2')
                                                                   : QLatin1Char('3'));
        done = m.capturedEnd();
    }
    out.append(QStringView(text).sliced(done));
    return out;
}

QString collapsedBlanks(const QString& text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* end = begin;
    bool inSpace = false;
    for (const QChar c : text) {
        if (book_tables_detail::isSpace(c)) {
            if (!inSpace)
                *end++ = u' ';
            inSpace = true;
        } else {
            *end++ = c.unicode();
            inSpace = false;
        }
    }
    out.truncate(end - begin);
    return out.trimmed();
}

// The value of a number word below a hundred ("twenty", "seven"), and of a tens word with its
// unit after it ("twenty five"); nothing for any other word.
std::optional<int> smallNumberAt(const QStringList& words, qsizetype i)
{
    if (i >= words.size())
        return std::nullopt;
    const auto word = numberWords.constFind(words.at(i));
    if (word == numberWords.cend())
        return std::nullopt;
    const int value = word->toInt();
    if (value < 1 || value > 90)
        return std::nullopt;
    if (value >= 20 && value % 10 == 0) {
        if (const auto unit = smallNumberAt(words, i + 1); unit && *unit < 10)
            return value + *unit;
    }
    return value;
}

// Number words as the recogniser writes them where only a number can stand. "Two" after a tens
// word comes out as "to" or "too" as often as not: before a number no greater ("revelation
// twenty to twenty") the words cannot be a range, whose end is greater than its start, so they
// are "twenty two twenty". "One" comes out as "want": after "chapter" or "verse", or after a
// number and not before "to", it is the number. Word for word, so both normalised texts keep
// their words in the same places.
QString withNumbersAsHeard(const QString& text)
{
    // Only a "to" or "too" with words on both sides, or a "want" after a word, can change.
    if (!text.contains(QLatin1String(" to ")) && !text.contains(QLatin1String(" too "))
        && !text.contains(QLatin1String(" want")))
        return text;
    QStringList words = text.split(QLatin1Char(' '));
    bool changed = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (words.at(i) == u"want") {
            const QString& before = words.at(i - 1);
            const bool afterKeyword
                = before == u"chapter" || before == u"verse" || before == u"verses";
            const bool afterNumber = numberWords.contains(before)
                && (i + 1 == words.size() || words.at(i + 1) != u"to");
            if (afterKeyword || afterNumber) {
                words[i] = QStringLiteral("one");
                changed = true;
            }
            continue;
        }
        if ((words.at(i) != u"to" && words.at(i) != u"too") || i + 1 == words.size())
            continue;
        const auto tens = numberWords.constFind(words.at(i - 1));
        if (tens == numberWords.cend() || tens->toInt() < 20 || tens->toInt() % 10 != 0
            || tens->toInt() > 90)
            continue;
        const std::optional<int> next = smallNumberAt(words, i + 1);
        if (!next || *next > tens->toInt())
            continue;
        words[i] = QStringLiteral("two");
        changed = true;
    }
    return changed ? words.join(QLatin1Char(' ')) : text;
}

QString withoutLeadIns(QString text)
{
    // Every lead-in holds one of these; most windows hold none, and need no pass of the pattern.
    static const QLatin1StringView kParts[] = {QLatin1StringView("turn to"),
        QLatin1StringView("go to"), QLatin1StringView("look at"), QLatin1StringView("lets read"),
        QLatin1StringView("we read in"), QLatin1StringView("it says in"),
        QLatin1StringView("read from"), QLatin1StringView("book of")};
    if (std::any_of(std::cbegin(kParts), std::cend(kParts),
            [&text](QLatin1StringView part) { return text.contains(part); }))
        text.remove(tables().leadIn);
    return text;
}

// The words as the detector reads them, up to the number words, which are still as said.
QString normalisedUpToNumbers(const QStringList& words)
{
    const QString text = withoutLoneSurrogates(words.join(QLatin1Char(' '))).toLower();
    return withNumbersAsHeard(withOrdinalDigits(withoutPunctuation(text)));
}

// What normalisedUpToNumbers gave, made whole: `keepNumberWords` leaves the number words as they
// were said. Number words hold no lead-in and are replaced piece for piece, so the two texts have
// the same words in the same places.
QString normalisedFrom(const QString& upToNumbers, bool keepNumberWords = false)
{
    return collapsedBlanks(
        withoutLeadIns(keepNumberWords ? upToNumbers : replaceNumberWords(upToNumbers)));
}

QString normalised(const QStringList& words)
{
    return normalisedFrom(normalisedUpToNumbers(words));
}

// A token that reads as an int; a run of digits too long for one is no number.
std::optional<int> wholeInteger(QStringView token)
{
    bool ok = false;
    const int value = token.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool isVerseWord(const QString& token)
{
    return token == u"verse" || token == u"verses";
}

bool isRangeWord(const QString& token)
{
    return token == u"through" || token == u"to" || token == u"-" || token == u"\u2013";
}

// Words of the normalised text with, per word, whether it was said as a number word; digits as
// written were not.
struct HeardTokens : QStringList {
    std::vector<bool> spoken;
};

// The words after the book, and where each one ends in the normalised text, so the source text
// is cut from that text exactly as it was heard.
struct Rest {
    HeardTokens tokens;
    std::vector<qsizetype> ends;
    qsizetype start = 0;
};

Rest restAfter(const QString& text, qsizetype from)
{
    Rest rest;
    qsizetype i = from;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    rest.start = i;
    while (i < text.size()) {
        const qsizetype begin = i;
        while (i < text.size() && !book_tables_detail::isSpace(text.at(i)))
            ++i;
        rest.tokens.append(text.sliced(begin, i - begin));
        rest.ends.push_back(i);
        while (i < text.size() && book_tables_detail::isSpace(text.at(i)))
            ++i;
    }
    rest.tokens.spoken.assign(size_t(rest.tokens.size()), true);
    return rest;
}

// Marks the tokens of the rest that were written as digits rather than said as number words;
// `upToNumbers`: the words as normalisedUpToNumbers reads them.
void markWrittenDigits(Rest& rest, const QString& text, const QString& upToNumbers)
{
    // Only a number followed by another (or by "and") could join: most windows have none, and
    // need no second pass over the words.
    bool joinable = false;
    for (qsizetype i = 0; i + 1 < rest.tokens.size() && !joinable; ++i) {
        joinable = wholeInteger(rest.tokens.at(i))
            && (rest.tokens.at(i + 1) == u"and" || wholeInteger(rest.tokens.at(i + 1)));
    }
    if (!joinable)
        return;
    const QStringList said = normalisedFrom(upToNumbers, true).split(QLatin1Char(' '));
    const qsizetype first = text.left(rest.start).count(QLatin1Char(' '));
    if (said.size() != first + rest.tokens.size())
        return; // cannot happen; every number then folds as if said
    for (qsizetype i = 0; i < rest.tokens.size(); ++i)
        rest.tokens.spoken[size_t(i)] = numberWords.contains(said.at(first + i));
}

// The readings of the number at pos. Only number words join: digits stand as they were written,
// so "20 7" is 20 and then 7, and only "twenty seven" is 27.
QList<SpokenNumber> numberReadings(const HeardTokens& tokens, qsizetype pos)
{
    QList<SpokenNumber> readings = spokenNumberReadings(tokens, pos);
    const auto allSaid = [&tokens, pos](int consumed) {
        for (qsizetype k = pos; k < pos + consumed; ++k) {
            if (!tokens.spoken[size_t(k)] && tokens.at(k) != u"and")
                return false;
        }
        return true;
    };
    while (readings.size() > 1 && !allSaid(readings.last().consumed))
        readings.removeLast();
    return readings;
}

// The longest reading of the spoken number at pos: a verse or the end of a range is never cut
// short ("twenty eight" is 28, not 20 and a stray 8).
std::optional<SpokenNumber> wholeSpokenNumber(const HeardTokens& tokens, qsizetype pos)
{
    const QList<SpokenNumber> readings = numberReadings(tokens, pos);
    if (readings.isEmpty())
        return std::nullopt;
    return readings.last();
}

// A verse range after the verse: a range word counts as used even when no greater end follows
// it. "And" joins only neighbours ("five and six", "five and six and seven"): "eight and twelve"
// names two verses, not the ones between them, so the first stands alone as the reference; and
// "and" before anything else just goes on with the sentence.
void readRange(const HeardTokens& tokens, qsizetype& pos, int verse, std::optional<int>& verseEnd)
{
    if (pos >= tokens.size())
        return;
    if (tokens.at(pos) == u"and") {
        while (pos < tokens.size() && tokens.at(pos) == u"and") {
            const auto next = wholeSpokenNumber(tokens, pos + 1);
            if (!next || next->value != verseEnd.value_or(verse) + 1)
                return;
            verseEnd = next->value;
            pos += 1 + next->consumed;
        }
        return;
    }
    if (!isRangeWord(tokens.at(pos)))
        return;
    ++pos;
    const auto end = wholeSpokenNumber(tokens, pos);
    if (!end)
        return;
    if (end->value > verse)
        verseEnd = end->value;
    pos += end->consumed;
}

// A verse number where one is expected: the verse, or nothing when the token there is no number
// of at least 1; `pos` moves past the number's tokens, and past a word that is no number only
// when `skipWord`.
std::optional<int> readSpokenVerse(const HeardTokens& tokens, qsizetype& pos, bool skipWord)
{
    const auto verse = wholeSpokenNumber(tokens, pos);
    if (verse) {
        pos += verse->consumed;
        return verse->value;
    }
    if (skipWord)
        ++pos;
    return std::nullopt;
}

struct Parsed {
    int chapter = 1;
    std::optional<int> verse;
    std::optional<int> verseEnd;
    qsizetype used = 0;
};

// Books of one chapter are cited by verse alone: "jude five" is Jude 1:5, and a spoken chapter
// number is skipped whatever it says. "Jude one verse fourteen" and "jude one nine" name the
// chapter as well: a "one" before a verse word or another number is that chapter, not verse 1.
std::optional<Parsed> parseSingleChapter(const HeardTokens& tokens)
{
    Parsed p;
    qsizetype pos = 0;
    if (tokens.at(pos) == u"chapter") {
        ++pos;
        if (pos < tokens.size() && wholeInteger(tokens.at(pos)))
            ++pos;
    } else if (tokens.size() > 1 && tokens.at(0) == u"1" && tokens.spoken[0]
        && (isVerseWord(tokens.at(1)) || (tokens.spoken[1] && wholeInteger(tokens.at(1))))) {
        ++pos;
    }
    if (pos >= tokens.size())
        return std::nullopt;
    if (isVerseWord(tokens.at(pos))) {
        ++pos;
        p.verse = readSpokenVerse(tokens, pos, false);
    } else {
        p.verse = readSpokenVerse(tokens, pos, true);
    }
    if (!p.verse)
        return std::nullopt;
    readRange(tokens, pos, *p.verse, p.verseEnd);
    p.used = pos;
    return p;
}

std::optional<Parsed> parseChapterAndVerse(const HeardTokens& tokens, const QString& book)
{
    Parsed p;
    qsizetype pos = 0;
    const bool chapterWord = tokens.at(0) == u"chapter";
    const int chapters = bookChapterCounts.value(book);
    if (chapterWord) {
        // Named as a chapter, the number stands whole, even beyond the book's last chapter.
        const auto chapter = wholeSpokenNumber(tokens, 1);
        if (!chapter)
            return std::nullopt;
        p.chapter = chapter->value;
        pos = 1 + chapter->consumed;
    } else if ((tokens.at(0) == u"to" || tokens.at(0) == u"too") && tokens.size() > 1
        && tokens.spoken[1] && wholeInteger(tokens.at(1)) && chapters >= 2) {
        // "Acts two thirty eight" comes out of the recogniser as "acts to thirty eight": right
        // after the book's name "to" before a spoken number is the chapter, as no range or lead-in
        // can stand there.
        p.chapter = 2;
        pos = 1;
    } else {
        // "Matthew twenty eight nineteen" is 28:19 and "Isaiah fifty three" is 53, but "John
        // twenty three" is 20:3, John having 21 chapters: the longest reading the book has as a
        // chapter, the rest left for the verse.
        const QList<SpokenNumber> readings = numberReadings(tokens, 0);
        if (readings.isEmpty())
            return std::nullopt;
        const auto fits = std::find_if(readings.crbegin(), readings.crend(),
            [chapters](const SpokenNumber& n) { return n.value <= chapters; });
        const SpokenNumber chapter = fits != readings.crend() ? *fits : readings.first();
        p.chapter = chapter.value;
        pos = chapter.consumed;
    }

    // Run together, "three sixteen" comes out of some recognisers as 316: a chapter the book
    // does not have is cut into chapter and verse at the first place where both fit.
    if (!chapterWord && p.chapter > chapters) {
        const QString digits = QString::number(p.chapter);
        bool fitted = false;
        for (qsizetype cut = 1; cut < digits.size() && !fitted; ++cut) {
            const int left = digits.left(cut).toInt();
            const int right = digits.sliced(cut).toInt();
            if (left >= 1 && left <= chapters && right >= 1) {
                p.chapter = left;
                p.verse = right;
                fitted = true;
            }
        }
        if (!fitted)
            return std::nullopt;
    }

    if (pos < tokens.size()) {
        if (isVerseWord(tokens.at(pos))) {
            ++pos;
            if (pos < tokens.size())
                p.verse = readSpokenVerse(tokens, pos, false);
        } else {
            p.verse = readSpokenVerse(tokens, pos, true);
        }
    }

    if (p.verse)
        readRange(tokens, pos, *p.verse, p.verseEnd);
    p.used = pos;
    return p;
}

} // namespace

SpokenReferenceDetector::SpokenReferenceDetector(Clock& clock)
    : m_clock(&clock)
{ }

void SpokenReferenceDetector::reset()
{
    m_lastBook.reset();
    m_lastBookAtMs = 0;
}

bool SpokenReferenceDetector::namesBook(const QString& text)
{
    return lastBookIn(normalised({text})).hasMatch();
}

std::optional<QString> SpokenReferenceDetector::lastBookNamed(const QStringList& words)
{
    const QRegularExpressionMatch last = lastBookIn(normalised(words));
    if (!last.hasMatch())
        return std::nullopt;
    return tables().lookup.value(last.captured(1));
}

bool SpokenReferenceDetector::startsWithVerseNumber(const QStringList& words)
{
    const QStringList tokens
        = normalised(words.mid(0, 3)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (tokens.size() < 2 || !isVerseWord(tokens.at(0)))
        return false;
    const std::optional<int> verse = wholeInteger(tokens.at(1));
    return verse && *verse >= 1;
}

bool SpokenReferenceDetector::startsWithNumber(const QStringList& words)
{
    const QStringList tokens
        = normalised(words.mid(0, 1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return !tokens.isEmpty() && wholeInteger(tokens.at(0)).has_value();
}

namespace {

// The reference `text` (normalised from `upToNumbers`) names after the book that ends at
// `bookEnd`, or, `inferred`, after none, reading its numbers as the remembered book's.
std::optional<SpokenRefResult> referenceAfterBook(const QString& text, const QString& upToNumbers,
    const QString& book, qsizetype bookEnd, bool inferred)
{
    const Tables& t = tables();
    Rest rest = restAfter(text, bookEnd);
    if (rest.tokens.isEmpty())
        return std::nullopt;
    markWrittenDigits(rest, text, upToNumbers);

    if (inferred) {
        // Without a book in the words, bare numbers are usually not a reference at all.
        const bool keyword = t.keyword.match(text, rest.start).hasMatch();
        const auto numbers = std::count_if(rest.tokens.cbegin(), rest.tokens.cend(),
            [](const QString& token) { return wholeInteger(token).has_value(); });
        if (!keyword && numbers < 2)
            return std::nullopt;
    }

    const std::optional<Parsed> parsed = t.singleChapter.contains(book)
        ? parseSingleChapter(rest.tokens)
        : parseChapterAndVerse(rest.tokens, book);
    if (!parsed || parsed->used < 1)
        return std::nullopt;

    const qsizetype usedEnd = rest.ends[size_t(parsed->used - 1)];
    const qsizetype from = inferred ? rest.start : 0;
    SpokenRefResult result;
    result.book = book;
    result.chapter = parsed->chapter;
    result.verse = parsed->verse;
    result.verseEnd = parsed->verseEnd;
    result.sourceText = text.sliced(from, usedEnd - from).trimmed();
    result.inferred = inferred;
    return result;
}

// What a run of words reads as whatever the detector remembers: its normalised text, the last
// book it names and the reference after that book, and the references it reads as for each
// remembered book where it names none.
struct WordsReading {
    QString upToNumbers;
    QString text;
    std::optional<QString> book;
    std::optional<SpokenRefResult> named;
    QHash<QString, std::optional<SpokenRefResult>> inferred;
};

WordsReading readingOf(const QStringList& words)
{
    WordsReading reading;
    reading.upToNumbers = normalisedUpToNumbers(words);
    reading.text = normalisedFrom(reading.upToNumbers);
    if (reading.text.isEmpty())
        return reading;
    const Tables& t = tables();
    const QRegularExpressionMatch last = lastBookIn(reading.text);
    if (last.hasMatch()) {
        reading.book = t.lookup.value(last.captured(1));
        reading.named = referenceAfterBook(
            reading.text, reading.upToNumbers, *reading.book, last.capturedEnd(), false);
    }
    return reading;
}

// The live words are read again and again: each interim is read over its newest words, the words
// of a reference are narrowed down run by run, and a final is read again window by window. Most
// runs were read moments before, so the readings of the recent ones are kept, per thread (the
// service reads on threads of its own). Two generations: when the newer fills up, the older one
// goes, and a reading used from the older one comes back into the newer.
class RecentReadings {
public:
    WordsReading& of(const QStringList& words)
    {
        if (const auto found = m_newer.find(words); found != m_newer.end())
            return *found;
        if (m_newer.size() >= kPerGeneration) {
            m_older = std::exchange(m_newer, {});
            m_newer.reserve(kPerGeneration);
        }
        if (const auto found = m_older.find(words); found != m_older.end())
            return *m_newer.insert(words, *found);
        return *m_newer.insert(words, readingOf(words));
    }

private:
    static constexpr qsizetype kPerGeneration = 512;
    QHash<QStringList, WordsReading> m_newer;
    QHash<QStringList, WordsReading> m_older;
};

} // namespace

std::optional<SpokenRefResult> SpokenReferenceDetector::detect(const QStringList& words)
{
    if (words.size() < 2)
        return std::nullopt;
    thread_local RecentReadings recent;
    WordsReading& reading = recent.of(words);
    if (reading.text.isEmpty())
        return std::nullopt;

    const qint64 nowMs = m_clock->steadyMs();
    if (reading.book) {
        m_lastBook = reading.book;
        m_lastBookAtMs = nowMs;
        return reading.named;
    }
    if (!m_lastBook || nowMs - m_lastBookAtMs >= kBookMemoryMs)
        return std::nullopt;
    const auto known = reading.inferred.constFind(*m_lastBook);
    if (known != reading.inferred.cend())
        return *known;
    const std::optional<SpokenRefResult> found
        = referenceAfterBook(reading.text, reading.upToNumbers, *m_lastBook, 0, true);
    reading.inferred.insert(*m_lastBook, found);
    return found;
}
