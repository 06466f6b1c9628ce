/*
 * Builds the reference text shown for a verse or a range.
 */
#include "verse_ref.h"

QString VerseRef::displayRef() const
{
    QString out = book + QLatin1Char(' ') + QString::number(chapter) + QLatin1Char(':')
        + QString::number(verse);
    // Verse 16 with an end of 16 gives "John 3:16", not "John 3:16-16".
    if (verseEnd && *verseEnd > verse)
        out += QLatin1Char('-') + QString::number(*verseEnd);
    if (version)
        out += QStringLiteral(" (") + *version + QLatin1Char(')');
    return out;
}
