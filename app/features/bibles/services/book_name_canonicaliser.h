#pragma once

#include <QString>

// The canonical English name of a book as an EasyWorship file names it: singular and alternative
// English titles and the Spanish names map to the canonical name, anything else is returned
// trimmed. Keys compare exactly, with case and accents.
QString canonicaliseBookName(const QString& name);

// Year of a translation by its abbreviation (any letter case); 0 when unknown.
int ewbVersionYear(const QString& abbreviation);
