/*
 * Turns typed or spoken Bible references into book names and numbers, from constant tables that
 * are read into Qt containers at program start. Book lookups normalise the typed text, then try
 * full names and aliases, then prefixes; the two resolvers differ only in what they do when
 * several books fit. Spoken numbers take two steps: replaceNumberWords() writes the words as
 * digits, and the functions that take a token list put neighbouring numbers together into one
 * value.
 */
#include "book_tables.h"

#include <limits>
#include <optional>
#include <vector>

namespace {
struct BookRow {
    const char* name;
    int chapters;
    const char* compact;
    const char* osisId; // the id OSIS texts and SWORD modules use
};

// The row order carries meaning: lowerCaseBooks() and bibleBooks are both built from it and share
// their indexes, and resolveBookPrefix() gives the first row that fits. kAliases refers to books
// by the name here, so a renamed book needs its row there changed too. The compact and OSIS forms
// can differ, as "1 Thes" and "1Thess" do.
constexpr BookRow kBooks[] = {
    {"Genesis", 50, "Gen", "Gen"},
    {"Exodus", 40, "Exod", "Exod"},
    {"Leviticus", 27, "Lev", "Lev"},
    {"Numbers", 36, "Num", "Num"},
    {"Deuteronomy", 34, "Deut", "Deut"},
    {"Joshua", 24, "Josh", "Josh"},
    {"Judges", 21, "Judg", "Judg"},
    {"Ruth", 4, "Ruth", "Ruth"},
    {"1 Samuel", 31, "1 Sam", "1Sam"},
    {"2 Samuel", 24, "2 Sam", "2Sam"},
    {"1 Kings", 22, "1 Kgs", "1Kgs"},
    {"2 Kings", 25, "2 Kgs", "2Kgs"},
    {"1 Chronicles", 29, "1 Chr", "1Chr"},
    {"2 Chronicles", 36, "2 Chr", "2Chr"},
    {"Ezra", 10, "Ezra", "Ezra"},
    {"Nehemiah", 13, "Neh", "Neh"},
    {"Esther", 10, "Esth", "Esth"},
    {"Job", 42, "Job", "Job"},
    {"Psalms", 150, "Ps", "Ps"},
    {"Proverbs", 31, "Prov", "Prov"},
    {"Ecclesiastes", 12, "Eccl", "Eccl"},
    {"Song of Solomon", 8, "Song", "Song"},
    {"Isaiah", 66, "Isa", "Isa"},
    {"Jeremiah", 52, "Jer", "Jer"},
    {"Lamentations", 5, "Lam", "Lam"},
    {"Ezekiel", 48, "Ezek", "Ezek"},
    {"Daniel", 12, "Dan", "Dan"},
    {"Hosea", 14, "Hos", "Hos"},
    {"Joel", 3, "Joel", "Joel"},
    {"Amos", 9, "Amos", "Amos"},
    {"Obadiah", 1, "Obad", "Obad"},
    {"Jonah", 4, "Jon", "Jonah"},
    {"Micah", 7, "Mic", "Mic"},
    {"Nahum", 3, "Nah", "Nah"},
    {"Habakkuk", 3, "Hab", "Hab"},
    {"Zephaniah", 3, "Zeph", "Zeph"},
    {"Haggai", 2, "Hag", "Hag"},
    {"Zechariah", 14, "Zech", "Zech"},
    {"Malachi", 4, "Mal", "Mal"},
    {"Matthew", 28, "Matt", "Matt"},
    {"Mark", 16, "Mark", "Mark"},
    {"Luke", 24, "Luke", "Luke"},
    {"John", 21, "John", "John"},
    {"Acts", 28, "Acts", "Acts"},
    {"Romans", 16, "Rom", "Rom"},
    {"1 Corinthians", 16, "1 Cor", "1Cor"},
    {"2 Corinthians", 13, "2 Cor", "2Cor"},
    {"Galatians", 6, "Gal", "Gal"},
    {"Ephesians", 6, "Eph", "Eph"},
    {"Philippians", 4, "Phil", "Phil"},
    {"Colossians", 4, "Col", "Col"},
    {"1 Thessalonians", 5, "1 Thes", "1Thess"},
    {"2 Thessalonians", 3, "2 Thes", "2Thess"},
    {"1 Timothy", 6, "1 Tim", "1Tim"},
    {"2 Timothy", 4, "2 Tim", "2Tim"},
    {"Titus", 3, "Titus", "Titus"},
    {"Philemon", 1, "Phlm", "Phlm"},
    {"Hebrews", 13, "Heb", "Heb"},
    {"James", 5, "Jas", "Jas"},
    {"1 Peter", 5, "1 Pet", "1Pet"},
    {"2 Peter", 3, "2 Pet", "2Pet"},
    {"1 John", 5, "1 Jn", "1John"},
    {"2 John", 1, "2 Jn", "2John"},
    {"3 John", 1, "3 Jn", "3John"},
    {"Jude", 1, "Jude", "Jude"},
    {"Revelation", 22, "Rev", "Rev"},
};

struct AliasRow {
    const char* book;
    std::initializer_list<const char*> aliases;
};

// These are looked up with normalised text, so an alias that is not lower-case with single blanks
// can never match. An alias also settles a prefix that fits several books: "phil" gives
// Philippians although Philemon begins the same way. If two rows had the same alias, the later one
// would win.
const AliasRow kAliases[] = {
    {"Genesis", {"gen", "gn"}},
    {"Exodus", {"exo", "ex", "exod"}},
    {"Leviticus", {"lev", "lv"}},
    {"Numbers", {"num", "nu"}},
    {"Deuteronomy", {"deut", "dt", "deu"}},
    {"Joshua", {"josh", "jos", "jsh"}},
    {"Judges", {"judg", "jdg", "jdgs"}},
    {"Ruth", {"rth", "ru"}},
    {"1 Samuel", {"1 sam", "1sam", "1 sa", "1sa"}},
    {"2 Samuel", {"2 sam", "2sam", "2 sa", "2sa"}},
    {"1 Kings", {"1 kgs", "1kgs", "1 ki", "1ki"}},
    {"2 Kings", {"2 kgs", "2kgs", "2 ki", "2ki"}},
    {"1 Chronicles", {"1 chr", "1 ch", "1chr"}},
    {"2 Chronicles", {"2 chr", "2 ch", "2chr"}},
    {"Ezra", {"ezr"}},
    {"Nehemiah", {"neh", "ne"}},
    {"Esther", {"est", "esth"}},
    {"Job", {"jb"}},
    {"Psalms", {"ps", "psa", "psalm", "pss"}},
    {"Proverbs", {"pr", "prv", "prov"}},
    {"Ecclesiastes", {"ec", "ecc", "eccl", "eccles", "ecclesestes"}},
    {"Song of Solomon", {"sos", "ssol", "sng", "song", "song of songs"}},
    {"Isaiah", {"isa", "is"}},
    {"Jeremiah", {"jer", "je"}},
    {"Lamentations", {"lam", "la"}},
    {"Ezekiel", {"eze", "ezk", "ezek"}},
    {"Daniel", {"dan", "dn"}},
    {"Hosea", {"hos"}},
    {"Joel", {"jl", "joe"}},
    {"Amos", {"am", "amo"}},
    {"Obadiah", {"oba", "ob"}},
    {"Jonah", {"jon", "jnh"}},
    {"Micah", {"mic", "mi"}},
    {"Nahum", {"nah", "na"}},
    {"Habakkuk", {"hab", "hb"}},
    {"Zephaniah", {"zep", "zeph"}},
    {"Haggai", {"hag", "hg"}},
    {"Zechariah", {"zec", "zech"}},
    {"Malachi", {"mal", "ml"}},
    {"Matthew", {"mat", "mt", "matt"}},
    {"Mark", {"mar", "mk", "mrk"}},
    {"Luke", {"lu", "lk", "luk"}},
    {"John", {"jn", "joh", "jhn"}},
    {"Acts", {"act", "ac"}},
    {"Romans", {"rom", "ro", "rm"}},
    {"1 Corinthians", {"1 cor", "1cor", "1 co", "1co"}},
    {"2 Corinthians", {"2 cor", "2cor", "2 co", "2co"}},
    {"Galatians", {"gal", "ga"}},
    {"Ephesians", {"eph", "ep"}},
    {"Philippians", {"phi", "phil", "php"}},
    {"Colossians", {"col"}},
    {"1 Thessalonians", {"1 thes", "1thes", "1 th", "1th"}},
    {"2 Thessalonians", {"2 thes", "2thes", "2 th", "2th"}},
    {"1 Timothy", {"1 tim", "1tim", "1 ti", "1ti"}},
    {"2 Timothy", {"2 tim", "2tim", "2 ti", "2ti"}},
    {"Titus", {"tit"}},
    {"Philemon", {"phm", "phlm"}},
    {"Hebrews", {"heb"}},
    {"James", {"jas", "jm"}},
    {"1 Peter", {"1 pet", "1pet", "1 pe", "1pe"}},
    {"2 Peter", {"2 pet", "2pet", "2 pe", "2pe"}},
    {"1 John", {"1 jn", "1jn", "1 jo", "1jo"}},
    {"2 John", {"2 jn", "2jn", "2 jo", "2jo"}},
    {"3 John", {"3 jn", "3jn", "3 jo", "3jo"}},
    {"Jude", {"jud", "jde"}},
    {"Revelation", {"rev", "rv", "re"}},
};

// Matched as whole words and by case, so "Two" and "twenty-one" stay as they are. Each word
// becomes a number of its own: "twenty one" turns into "20 1" and is added up only by the folding
// below.
constexpr std::pair<const char*, const char*> kNumberWords[] = {
    {"one", "1"},
    {"two", "2"},
    {"three", "3"},
    {"four", "4"},
    {"five", "5"},
    {"six", "6"},
    {"seven", "7"},
    {"eight", "8"},
    {"nine", "9"},
    {"ten", "10"},
    {"eleven", "11"},
    {"twelve", "12"},
    {"thirteen", "13"},
    {"fourteen", "14"},
    {"fifteen", "15"},
    {"sixteen", "16"},
    {"seventeen", "17"},
    {"eighteen", "18"},
    {"nineteen", "19"},
    {"twenty", "20"},
    {"thirty", "30"},
    {"forty", "40"},
    {"fifty", "50"},
    {"sixty", "60"},
    {"seventy", "70"},
    {"eighty", "80"},
    {"ninety", "90"},
    {"hundred", "100"},
};

QStringList makeBookList()
{
    QStringList names;
    for (const BookRow& row : kBooks)
        names.append(QString::fromLatin1(row.name));
    return names;
}

QHash<QString, int> makeChapterCounts()
{
    QHash<QString, int> counts;
    for (const BookRow& row : kBooks)
        counts.insert(QString::fromLatin1(row.name), row.chapters);
    return counts;
}

QHash<QString, QString> makeCompactNames()
{
    QHash<QString, QString> names;
    for (const BookRow& row : kBooks)
        names.insert(QString::fromLatin1(row.name), QString::fromLatin1(row.compact));
    return names;
}

QHash<QString, QString> makeAliases()
{
    QHash<QString, QString> aliases;
    for (const AliasRow& row : kAliases) {
        for (const char* alias : row.aliases)
            aliases.insert(QString::fromLatin1(alias), QString::fromLatin1(row.book));
    }
    return aliases;
}

QHash<QString, QString> makeNumberWords()
{
    QHash<QString, QString> words;
    for (const auto& [word, digits] : kNumberWords)
        words.insert(QString::fromLatin1(word), QString::fromLatin1(digits));
    return words;
}

// Lower-case names in canon order, made once: the resolvers run on every keystroke.
const QStringList& lowerCaseBooks()
{
    static const QStringList names = [] {
        QStringList lower;
        for (const BookRow& row : kBooks)
            lower.append(QString::fromLatin1(row.name).toLower());
        return lower;
    }();
    return names;
}

std::optional<QString> resolveExactOrAlias(const QString& normalised)
{
    const QStringList& lower = lowerCaseBooks();
    // The comparison is exact, so the text must already be normalised. The index is valid in
    // bibleBooks too, which gives the name back with its capitals: "john" is found at 42 and
    // returns "John".
    const qsizetype index = lower.indexOf(normalised);
    if (index >= 0)
        return bibleBooks.at(index);
    const auto alias = bookAliases.constFind(normalised);
    if (alias != bookAliases.cend())
        return *alias;
    return std::nullopt;
}

// The whole token has to be a decimal number that fits an int: "12a", "and" or "99999999999" give
// nothing, not a partial or wrapped value.
std::optional<int> parseTableInteger(const QString& token)
{
    bool ok = false;
    const int value = token.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}
} // namespace

// Filled during static initialisation from the tables above. Its order against other files is not
// fixed, so static initialisers elsewhere must not read these.
const QStringList bibleBooks = makeBookList();
const QHash<QString, int> bookChapterCounts = makeChapterCounts();
const QHash<QString, QString> bookAliases = makeAliases();
const QHash<QString, QString> compactBookNames = makeCompactNames();
const QHash<QString, QString> numberWords = makeNumberWords();

namespace book_tables_detail {

// U+FEFF counts as white space here and U+0085 does not, the reverse of QChar::isSpace(): swapping
// that in would change both the book lookup and the splitting into words.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == ' ' || (u >= 0x09 && u <= 0x0D);
    return u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029
        || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Trims the ends, turns each run of white space into one blank and lowers the case: "  1   Samuel
// " becomes "1 samuel".
QString normaliseBookName(const QString& typed)
{
    QString out;
    out.reserve(typed.size());
    bool pendingSpace = false;
    for (const QChar c : typed) {
        if (isSpace(c)) {
            // The blank is only noted here and written when another character follows, so trailing
            // white space leaves nothing. Leading white space is not even noted, as the output is
            // still empty.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) {
            out.append(QLatin1Char(' '));
            pendingSpace = false;
        }
        out.append(c);
    }
    return out.toLower();
}

} // namespace book_tables_detail

// Accepts a prefix only when a single book begins with it: "phile" gives Philemon, while "jo" fits
// Joshua, Job, Joel, Jonah and John and gives nothing.
std::optional<QString> resolveBook(const QString& typed)
{
    const QString t = book_tables_detail::normaliseBookName(typed);
    if (t.isEmpty())
        return std::nullopt;
    // Comes before the prefix scan so that a known short form is not turned down as ambiguous:
    // "jud" is Jude, though Judges begins with it too.
    if (auto found = resolveExactOrAlias(t))
        return found;
    const QStringList& lower = lowerCaseBooks();
    std::optional<QString> only;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (!lower.at(i).startsWith(t))
            continue;
        if (only)
            return std::nullopt; // ambiguous
        only = bibleBooks.at(i);
    }
    return only;
}

// Takes the same steps as resolveBook(), but settles several fits by canon order: "jo" gives
// Joshua and "z" gives Zephaniah. Nothing comes back only when the text is blank or fits no name,
// alias or prefix.
std::optional<QString> resolveBookPrefix(const QString& typed)
{
    const QString t = book_tables_detail::normaliseBookName(typed);
    if (t.isEmpty())
        return std::nullopt;
    if (auto found = resolveExactOrAlias(t))
        return found;
    const QStringList& lower = lowerCaseBooks();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (lower.at(i).startsWith(t))
            return bibleBooks.at(i);
    }
    return std::nullopt;
}

// Takes the full name just as bibleBooks has it: "1 John" gives "1John", while "1 john" or an
// alias gives an empty string. Typed text has to go through a resolver first.
QString osisBookId(const QString& book)
{
    for (const BookRow& row : kBooks) {
        if (book == QLatin1String(row.name))
            return QString::fromLatin1(row.osisId);
    }
    return {};
}

// Case matters here as well, and compact forms are not ids: "1John" gives "1 John", but "1 Jn"
// gives an empty string.
QString bookForOsisId(const QString& osisId)
{
    for (const BookRow& row : kBooks) {
        if (osisId == QLatin1String(row.osisId))
            return QString::fromLatin1(row.name);
    }
    return {};
}

QString compactBook(const QString& book)
{
    // The name itself is the fallback, so an unknown book comes back as it was passed in.
    return compactBookNames.value(book, book);
}

namespace {

// numberWords' value for `piece`, looked up without making a string of it: the live words pass
// through here word by word, many times over.
std::optional<QStringView> digitsOfNumberWord(QStringView piece)
{
    // Built on first use and never changed afterwards: the views returned below point into these
    // strings and stay valid after the call.
    static const std::vector<std::pair<QString, QString>> table = [] {
        std::vector<std::pair<QString, QString>> rows;
        for (const auto& [word, digits] : kNumberWords)
            rows.emplace_back(QString::fromLatin1(word), QString::fromLatin1(digits));
        return rows;
    }();
    for (const auto& [word, digits] : table) {
        if (word.size() == piece.size() && word == piece)
            return QStringView(digits);
    }
    return std::nullopt;
}

} // namespace

// Gives one blank for each run of white space and digits for each number word: " two  three"
// becomes " 2 3". Punctuation belongs to its word, so "two," is left as it is. Empty text goes
// through the loop once and stays empty.
QString replaceNumberWords(const QString& text)
{
    // Splitting at every run of white space keeps an empty first piece for leading white space
    // (and an empty last one for trailing), so the join gives a blank there, not nothing.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool first = true;
    while (true) {
        qsizetype end = i;
        while (end < n && !book_tables_detail::isSpace(text.at(end)))
            ++end;
        if (!first)
            out.append(QLatin1Char(' '));
        first = false;
        const QStringView piece = QStringView(text).sliced(i, end - i);
        out.append(digitsOfNumberWord(piece).value_or(piece));
        // Tested before the white space is skipped: after "two " the loop comes round once more
        // with an empty piece, which adds the final blank.
        if (end >= n)
            break;
        i = end;
        while (i < n && book_tables_detail::isSpace(text.at(i)))
            ++i;
    }
    return out;
}

namespace {
struct Folded {
    int value = 0;
    int consumed = 0;
};

// Adds up a number spoken in parts, starting at `index`, and counts the tokens it used. It adds
// but never multiplies: "100 20 3" gives 123 from three tokens and "20 3" gives 23 from two, but
// "2 100" gives 2 from one. An index out of range, a token that is no number or a first number
// below 1 gives nothing.
std::optional<Folded> fold(const QStringList& tokens, qsizetype index)
{
    if (index < 0 || index >= tokens.size())
        return std::nullopt;
    const auto first = parseTableInteger(tokens.at(index));
    if (!first || *first < 1)
        return std::nullopt;
    // Wider than int, so that the sum can be held against the int limit below before it is
    // narrowed.
    qint64 value = *first;
    int consumed = 1;
    // Below 20 nothing is added: of "3 16" only the 3 is taken, and the 16 is left alone.
    if (value < 20)
        return Folded {int(value), consumed};
    for (qsizetype i = index + 1; i < tokens.size(); ++i) {
        const auto next = parseTableInteger(tokens.at(i));
        if (!next)
            break;
        // Worked out anew from the running value: 20 takes a 3 and, now 23, takes no more, while
        // 100 takes 20 and then 3, since a value from 100 up accepts numbers below 100.
        const bool tens = value % 10 == 0 && value >= 20 && value <= 90;
        const bool adds = (value >= 100 && *next < 100) || (tens && *next < 10);
        // The sum stays an int: a run of huge tokens is no spoken number anyway.
        if (!adds || value + *next > std::numeric_limits<int>::max())
            break;
        value += *next;
        ++consumed;
    }
    return Folded {int(value), consumed};
}
} // namespace

std::optional<int> foldCompoundNumber(const QStringList& tokens, qsizetype index)
{
    const auto folded = fold(tokens, index);
    if (!folded)
        return std::nullopt;
    return folded->value;
}

// Belongs with foldCompoundNumber(): given the same arguments, it tells how many tokens that value
// covers. 0 means that no number starts at `index`, so a loop that steps ahead by this result has
// to handle it to get on.
int foldConsumed(const QStringList& tokens, qsizetype index)
{
    const auto folded = fold(tokens, index);
    return folded ? folded->consumed : 0;
}

// Lists the ways to read the number that starts at `index`, shortest first, each with the tokens
// it uses, so that the caller can choose how many words belong to it. "2 100 and 19" gives 2 from
// one token, 200 from two and 219 from four. Unlike fold(), it multiplies a unit by a 100 after it
// and allows an "and". The list is empty when no number of at least 1 stands there.
QList<SpokenNumber> spokenNumberReadings(const QStringList& tokens, qsizetype index)
{
    const auto numberAt = [&tokens](qsizetype i) -> std::optional<int> {
        if (i < 0 || i >= tokens.size())
            return std::nullopt;
        return parseTableInteger(tokens.at(i));
    };
    const auto isUnit = [](std::optional<int> n) { return n && *n >= 1 && *n <= 9; };
    const auto isTens = [](int n) { return n >= 20 && n <= 90 && n % 10 == 0; };

    QList<SpokenNumber> readings;
    const auto first = numberAt(index);
    if (!first || *first < 1)
        return readings;
    int value = *first;
    qsizetype at = index + 1;
    readings.append({value, 1});

    // A round hundred in one token, such as 300, takes a rest just as "3 100" does. 119 and 1000
    // do not, and have themselves as their only reading.
    bool hundreds = value >= 100 && value <= 900 && value % 100 == 0;
    if (isUnit(first) && numberAt(at) == 100) {
        value *= 100;
        ++at;
        readings.append({value, int(at - index)});
        hundreds = true;
    }
    if (hundreds) {
        // "one hundred and nineteen": the "and" belongs to the number only when more of it
        // follows; otherwise it is left for whatever the words say next.
        qsizetype restAt = at;
        if (restAt < tokens.size() && tokens.at(restAt) == u"and")
            ++restAt;
        const auto rest = numberAt(restAt);
        if (!rest || *rest < 1 || *rest > 99)
            return readings;
        value += *rest;
        at = restAt + 1;
        readings.append({value, int(at - index)});
        // After 19 or 25 the number is complete. Only a round ten can still take a unit, so "100
        // 20 3" goes on from 120 to 123.
        if (!isTens(*rest))
            return readings;
    } else if (!isTens(value)) {
        return readings;
    }
    // Reached only after a round ten, alone or behind a hundred: "20 3" adds the reading 23 to the
    // 20 already listed.
    if (const auto unit = numberAt(at); isUnit(unit)) {
        value += *unit;
        ++at;
        readings.append({value, int(at - index)});
    }
    return readings;
}

namespace {

// The phrases are lower-case words without apostrophes or hyphens, so text has to be in that form
// to match. Several phrases may share one code. Some phrases contain others and the rows are not
// sorted by length: "king james" comes before "new king james version", so the row order alone
// does not pick the longest match.
const SpokenVersionName kSpokenVersionNames[] = {
    {"king james version", "KJV"},
    {"king james", "KJV"},
    {"authorized version", "KJV"},
    {"new king james version", "NKJV"},
    {"new king james", "NKJV"},
    {"new international version", "NIV"},
    {"new international readers version", "NIRV"},
    {"new living translation", "NLT"},
    {"living translation", "NLT"},
    {"the living bible", "TLB"},
    {"living bible", "TLB"},
    {"new american standard bible", "NASB"},
    {"new american standard", "NASB"},
    {"american bible", "NASB"},
    {"american standard version", "ASV"},
    {"legacy standard bible", "LSB"},
    {"english standard version", "ESV"},
    {"contemporary english version", "CEV"},
    {"good news translation", "GNT"},
    {"good news bible", "GNT"},
    {"todays english version", "GNT"},
    {"easy to read version", "ERV"},
    {"new century version", "NCV"},
    {"new life version", "NLV"},
    {"gods word translation", "GW"},
    {"modern english version", "MEV"},
    {"christian standard bible", "CSB"},
    {"holman christian standard", "HCSB"},
    {"revised standard version", "RSV"},
    {"revised standard", "RSV"},
    {"new revised standard version", "NRSV"},
    {"world english bible", "WEB"},
    {"new english translation", "NET"},
    {"evangelical heritage version", "EHV"},
    {"the passion translation", "TPT"},
    {"passion translation", "TPT"},
    {"the message bible", "MSG"},
    {"message bible", "MSG"},
    {"amplified bible", "AMP"},
    {"in the amplified", "AMP"},
    {"in amplified", "AMP"},
    {"amplified classic edition", "AMPC"},
    {"amplified classic", "AMPC"},
    {"classic amplified", "AMPC"},
    {"new american bible revised edition", "NABRE"},
    {"new american bible", "NABRE"},
    {"douay rheims bible", "DRA"},
    {"douay rheims", "DRA"},
    {"wycliffe bible", "WYC"},
    {"geneva bible", "GNV"},
    {"tyndale bible", "TYN"},
    {"complete jewish bible", "CJB"},
    {"orthodox jewish bible", "OJB"},
    {"youngs literal translation", "YLT"},
    {"reina valera antigua", "RVA"},
    {"reina valera", "RVA"},
};

} // namespace

// A view of the constant table, not a copy: it stays valid while the program runs.
std::span<const SpokenVersionName> spokenVersionNames()
{
    return kSpokenVersionNames;
}
