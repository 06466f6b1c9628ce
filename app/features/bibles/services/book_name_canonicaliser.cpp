/*
 * Translates book names and finds translation years in two constant tables. Book names go through
 * a hash that is filled from the rows on first use and then kept; years come from a linear scan of
 * a short list. Neither lookup treats an unlisted key as an error: the name comes back trimmed and
 * the year is 0.
 */
#include "book_name_canonicaliser.h"

#include <QHash>

namespace {

// Holds pointers to literals so that the table can be constexpr; bookNameTable() does the
// conversion to QString.
struct NameRow {
    const char* from;
    const char* to;
};

// UTF-8 literals: the Spanish names carry their accents.
constexpr NameRow kBookNames[] = {
    {"Psalm", "Psalms"},
    {"Songs of Solomon", "Song of Solomon"},
    {"Song of Songs", "Song of Solomon"},
    {"Génesis", "Genesis"},
    {"Éxodo", "Exodus"},
    {"Levítico", "Leviticus"},
    {"Números", "Numbers"},
    {"Deuteronomio", "Deuteronomy"},
    {"Josué", "Joshua"},
    {"Jueces", "Judges"},
    {"Rut", "Ruth"},
    {"1 Reyes", "1 Kings"},
    {"2 Reyes", "2 Kings"},
    {"1 Crónicas", "1 Chronicles"},
    {"2 Crónicas", "2 Chronicles"},
    {"Esdras", "Ezra"},
    {"Nehemías", "Nehemiah"},
    {"Ester", "Esther"},
    {"Salmos", "Psalms"},
    {"Proverbios", "Proverbs"},
    {"Eclesiastés", "Ecclesiastes"},
    {"Cantares", "Song of Solomon"},
    {"Isaías", "Isaiah"},
    {"Jeremías", "Jeremiah"},
    {"Lamentaciones", "Lamentations"},
    {"Ezequiel", "Ezekiel"},
    {"Oseas", "Hosea"},
    {"Amós", "Amos"},
    {"Abdías", "Obadiah"},
    {"Jonás", "Jonah"},
    {"Miqueas", "Micah"},
    {"Habacuc", "Habakkuk"},
    {"Sofonías", "Zephaniah"},
    {"Hageo", "Haggai"},
    {"Zacarías", "Zechariah"},
    {"Malaquías", "Malachi"},
    {"Mateo", "Matthew"},
    {"Marcos", "Mark"},
    {"Lucas", "Luke"},
    {"Juan", "John"},
    {"Hechos", "Acts"},
    {"Romanos", "Romans"},
    {"1 Corintios", "1 Corinthians"},
    {"2 Corintios", "2 Corinthians"},
    {"Gálatas", "Galatians"},
    {"Efesios", "Ephesians"},
    {"Filipenses", "Philippians"},
    {"Colosenses", "Colossians"},
    {"1 Tesalonicenses", "1 Thessalonians"},
    {"2 Tesalonicenses", "2 Thessalonians"},
    {"1 Timoteo", "1 Timothy"},
    {"2 Timoteo", "2 Timothy"},
    {"Tito", "Titus"},
    {"Filemón", "Philemon"},
    {"Hebreos", "Hebrews"},
    {"Santiago", "James"},
    {"1 Pedro", "1 Peter"},
    {"2 Pedro", "2 Peter"},
    {"1 Juan", "1 John"},
    {"2 Juan", "2 John"},
    {"3 Juan", "3 John"},
    {"Judas", "Jude"},
    {"Apocalipsis", "Revelation"},
};

struct YearRow {
    const char* abbreviation;
    int year;
};

// Abbreviations here must be upper case, because ewbVersionYear() upper-cases its argument before
// comparing.
constexpr YearRow kYears[] = {
    {"KJV", 1611},
    {"ASV", 1901},
    {"WEB", 2000},
    {"BBE", 1965},
    {"DRA", 1899},
    {"YLT", 1862},
    {"RVA", 1909},
    {"HCSB", 2004},
    {"NLT", 1996},
    {"NIV", 1978},
    {"ESV", 2001},
    {"NASB", 1971},
    {"NKJV", 1982},
    {"NRSV", 1989},
};

const QHash<QString, QString>& bookNameTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // insert() replaces an existing key, so if two rows had the same `from`, the later one
        // would win.
        for (const NameRow& row : kBookNames)
            t.insert(QString::fromUtf8(row.from), QString::fromUtf8(row.to));
        return t;
    }();
    return table;
}

} // namespace

QString canonicaliseBookName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // " Génesis " is trimmed, found and becomes "Genesis", while "génesis" is not found and stays
    // as it is. Names spelled alike in both languages, such as "Daniel", need no row, since the
    // default is the trimmed name.
    return bookNameTable().value(trimmed, trimmed);
}

int ewbVersionYear(const QString& abbreviation)
{
    // "nkjv" becomes "NKJV" and gives 1982. Blanks are not trimmed here, so " KJV" gives 0.
    const QString upper = abbreviation.toUpper();
    for (const YearRow& row : kYears) {
        if (upper == QLatin1String(row.abbreviation))
            return row.year;
    }
    return 0;
}
