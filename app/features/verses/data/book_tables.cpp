/*
 * Derives the ordered book list and the chapter look-up from one table, so the two cannot disagree
 * on a name. The table is a compile-time constant and is therefore ready before the two globals at
 * the end are built from it during static initialisation.
 */
#include "book_tables.h"

namespace {
struct BookRow {
    const char* name;
    int chapters;
};

// Row order becomes the order of bibleBooks. Names must be unique: a repeated one would appear
// twice in the list, while the hash would keep only the later count.
constexpr BookRow kBooks[] = {
    {"Genesis", 50}, {"Exodus", 40}, {"Leviticus", 27}, {"Numbers", 36}, {"Deuteronomy", 34},
    {"Joshua", 24}, {"Judges", 21}, {"Ruth", 4}, {"1 Samuel", 31}, {"2 Samuel", 24},
    {"1 Kings", 22}, {"2 Kings", 25}, {"1 Chronicles", 29}, {"2 Chronicles", 36}, {"Ezra", 10},
    {"Nehemiah", 13}, {"Esther", 10}, {"Job", 42}, {"Psalms", 150}, {"Proverbs", 31},
    {"Ecclesiastes", 12}, {"Song of Solomon", 8}, {"Isaiah", 66}, {"Jeremiah", 52},
    {"Lamentations", 5}, {"Ezekiel", 48}, {"Daniel", 12}, {"Hosea", 14}, {"Joel", 3},
    {"Amos", 9}, {"Obadiah", 1}, {"Jonah", 4}, {"Micah", 7}, {"Nahum", 3}, {"Habakkuk", 3},
    {"Zephaniah", 3}, {"Haggai", 2}, {"Zechariah", 14}, {"Malachi", 4}, {"Matthew", 28},
    {"Mark", 16}, {"Luke", 24}, {"John", 21}, {"Acts", 28}, {"Romans", 16},
    {"1 Corinthians", 16}, {"2 Corinthians", 13}, {"Galatians", 6}, {"Ephesians", 6},
    {"Philippians", 4}, {"Colossians", 4}, {"1 Thessalonians", 5}, {"2 Thessalonians", 3},
    {"1 Timothy", 6}, {"2 Timothy", 4}, {"Titus", 3}, {"Philemon", 1}, {"Hebrews", 13},
    {"James", 5}, {"1 Peter", 5}, {"2 Peter", 3}, {"1 John", 5}, {"2 John", 1}, {"3 John", 1},
    {"Jude", 1}, {"Revelation", 22},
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
} // namespace

// These const globals are visible to other files only because the included header declares them
// extern; const alone would give them internal linkage.
const QStringList bibleBooks = makeBookList();
const QHash<QString, int> bookChapterCounts = makeChapterCounts();
