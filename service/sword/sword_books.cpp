/*
 * Translates between canonical English book names and OSIS ids by exact lookup, in both
 * directions. One constant array is the only source; on the first call of any of the three
 * functions it is unpacked into a list and two hashes, which then stay unchanged for the life of
 * the process.
 */
#include "service/sword/sword_books.h"

#include <QHash>

namespace service::SwordBooks {
namespace {

struct BookIds {
    const char* name;
    const char* osisId;
};

// Row order is what canonicalNames() returns, so a row must stand at its place in the canon. Names
// and ids must each be unique: a repeated key would replace the earlier entry in its hash while
// the list still grew.
constexpr BookIds kBooks[] = {
    {"Genesis", "Gen"},
    {"Exodus", "Exod"},
    {"Leviticus", "Lev"},
    {"Numbers", "Num"},
    {"Deuteronomy", "Deut"},
    {"Joshua", "Josh"},
    {"Judges", "Judg"},
    {"Ruth", "Ruth"},
    {"1 Samuel", "1Sam"},
    {"2 Samuel", "2Sam"},
    {"1 Kings", "1Kgs"},
    {"2 Kings", "2Kgs"},
    {"1 Chronicles", "1Chr"},
    {"2 Chronicles", "2Chr"},
    {"Ezra", "Ezra"},
    {"Nehemiah", "Neh"},
    {"Esther", "Esth"},
    {"Job", "Job"},
    {"Psalms", "Ps"},
    {"Proverbs", "Prov"},
    {"Ecclesiastes", "Eccl"},
    {"Song of Solomon", "Song"},
    {"Isaiah", "Isa"},
    {"Jeremiah", "Jer"},
    {"Lamentations", "Lam"},
    {"Ezekiel", "Ezek"},
    {"Daniel", "Dan"},
    {"Hosea", "Hos"},
    {"Joel", "Joel"},
    {"Amos", "Amos"},
    {"Obadiah", "Obad"},
    {"Jonah", "Jonah"},
    {"Micah", "Mic"},
    {"Nahum", "Nah"},
    {"Habakkuk", "Hab"},
    {"Zephaniah", "Zeph"},
    {"Haggai", "Hag"},
    {"Zechariah", "Zech"},
    {"Malachi", "Mal"},
    {"Matthew", "Matt"},
    {"Mark", "Mark"},
    {"Luke", "Luke"},
    {"John", "John"},
    {"Acts", "Acts"},
    {"Romans", "Rom"},
    {"1 Corinthians", "1Cor"},
    {"2 Corinthians", "2Cor"},
    {"Galatians", "Gal"},
    {"Ephesians", "Eph"},
    {"Philippians", "Phil"},
    {"Colossians", "Col"},
    {"1 Thessalonians", "1Thess"},
    {"2 Thessalonians", "2Thess"},
    {"1 Timothy", "1Tim"},
    {"2 Timothy", "2Tim"},
    {"Titus", "Titus"},
    {"Philemon", "Phlm"},
    {"Hebrews", "Heb"},
    {"James", "Jas"},
    {"1 Peter", "1Pet"},
    {"2 Peter", "2Pet"},
    {"1 John", "1John"},
    {"2 John", "2John"},
    {"3 John", "3John"},
    {"Jude", "Jude"},
    {"Revelation", "Rev"},
};

struct Tables {
    QStringList names;
    QHash<QString, QString> idByName;
    QHash<QString, QString> nameById;

    Tables()
    {
        for (const BookIds& book : kBooks) {
            const QString name = QString::fromLatin1(book.name);
            const QString id = QString::fromLatin1(book.osisId);
            names.append(name);
            idByName.insert(name, id);
            nameById.insert(id, name);
        }
    }
};

const Tables& tables()
{
    // Built once on first use; C++ makes this initialisation thread-safe, and the const references
    // handed out stay valid because the object is never rebuilt.
    static const Tables instance;
    return instance;
}

} // namespace

const QStringList& canonicalNames()
{
    return tables().names;
}

QString osisIdForName(const QString& canonicalName)
{
    // QHash::value() gives a default-made QString for an unknown key, without adding that key to
    // the table.
    return tables().idByName.value(canonicalName);
}

QString nameForOsisId(const QString& osisId)
{
    return tables().nameById.value(osisId);
}

} // namespace service::SwordBooks
