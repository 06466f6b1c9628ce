#pragma once

#include "features/bibles/models/bible_version.h"

#include <QList>

// The versions the program offers, cloud and local together: a built-in version hides a cloud
// version of the same abbreviation, and a cloud version hides an imported one. Abbreviations
// are compared exactly; the result is ordered by lower-cased abbreviation.
QList<BibleVersion> mergeBibleVersions(
    const QList<BibleVersion>& cloud, const QList<BibleVersion>& local);
