#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

// The 66 canonical English book names are the book key of storage, references, service calls
// and payloads. The order is canon order and matters for prefix tie-breaks.
extern const QStringList bibleBooks;

// Chapters per canonical book, as printed in the King James Version.
extern const QHash<QString, int> bookChapterCounts;

// Lower-case abbreviations and alternative names, each naming one canonical book. Numbered
// books carry their aliases with and without the blank after the digit.
extern const QHash<QString, QString> bookAliases;

// The short form of each canonical name for tight places ("Ps", "1 Cor").
extern const QHash<QString, QString> compactBookNames;

// Lower-case number words ("one" … "ninety", "hundred") to their digits. No zero, no ordinals
// and no hyphenated compounds: compounds are folded from separate tokens.
extern const QHash<QString, QString> numberWords;

// A book name as typed (any case, any blanks) to its canonical name: an exact name, an alias,
// or the beginning of exactly one name. Nothing when it names no single book.
std::optional<QString> resolveBook(const QString& typed);

// As resolveBook, but a beginning shared by several books settles on the first in canon order.
std::optional<QString> resolveBookPrefix(const QString& typed);

// The OSIS book id of a canonical name ("1 Samuel" -> "1Sam"), as SWORD modules name their books;
// "" when the name is not one of the 66 (compared exactly).
QString osisBookId(const QString& book);
// The canonical name of an OSIS book id; "" when the id names none of the 66.
QString bookForOsisId(const QString& osisId);

// The compact form of a canonical name; any other text comes back unchanged.
QString compactBook(const QString& book);

// Replaces every blank-separated piece that is exactly a number word by its digits and joins the
// pieces with single blanks. Case-sensitive: callers lower-case first.
QString replaceNumberWords(const QString& text);

// The number that starts at tokens[index], folded with the tokens after it the way a spoken
// compound reads ("20" "3" is 23, "100" "20" "5" is 125). Nothing when there is no number of at
// least 1 there.
std::optional<int> foldCompoundNumber(const QStringList& tokens, qsizetype index);

// How many tokens foldCompoundNumber uses at that index; 0 when it gives nothing.
int foldConsumed(const QStringList& tokens, qsizetype index);

// One way to read the number tokens at a place: the value and how many tokens it takes.
struct SpokenNumber {
    int value = 0;
    int consumed = 0;
    bool operator==(const SpokenNumber&) const = default;
};

// The numbers the tokens from tokens[index] on can be read as, shortest reading first, each a
// whole number the way people say one: a number token alone, tens followed by a unit ("20" "8":
// 20 or 28), or an optional unit, a hundred, an optional "and" and the rest below a hundred
// ("1" "100" "and" "19": 1, 100 or 119). A reading never runs on past a finished number, so
// "100" "18" "20" "4" is at most 118 and leaves "20" "4" for the next number. Empty when there is
// no number of at least 1 there.
QList<SpokenNumber> spokenNumberReadings(const QStringList& tokens, qsizetype index);

// A Bible version as a preacher names it ("king james version"), lower case, with the
// abbreviation the program knows the version by.
struct SpokenVersionName {
    const char* name;
    const char* abbreviation;
};
// The names of versions that a spoken command switches to. Some hold a book's name ("king
// james"), which is then no mention of that book.
std::span<const SpokenVersionName> spokenVersionNames();

namespace book_tables_detail {
// White space as regular expressions see it ("\s"), so every caller splits texts alike.
bool isSpace(QChar c);
// Lower-cases, collapses every run of white space to one blank and trims.
QString normaliseBookName(const QString& typed);
} // namespace book_tables_detail
