/*
 * Gathers the bundled and the cloud abbreviations into two sets, filters each list against the
 * other's set, and sorts what remains.
 */
#include "bible_version_merge.h"

#include <QSet>
#include <algorithm>

QList<BibleVersion> mergeBibleVersions(
    const QList<BibleVersion>& cloud, const QList<BibleVersion>& local)
{
    QSet<QString> bundled;
    for (const BibleVersion& version : local) {
        if (version.source == BibleVersionSource::bundled)
            bundled.insert(version.abbreviation);
    }
    QSet<QString> inCloud;
    for (const BibleVersion& version : cloud)
        inCloud.insert(version.abbreviation);

    QList<BibleVersion> merged;
    for (const BibleVersion& version : cloud) {
        if (!bundled.contains(version.abbreviation))
            merged.append(version);
    }
    for (const BibleVersion& version : local) {
        // Only cloud entries hide an imported version; two imported ones with the same
        // abbreviation both stay.
        if (version.source == BibleVersionSource::bundled
            || !inCloud.contains(version.abbreviation))
            merged.append(version);
    }
    // QString's < compares UTF-16 code units.
    std::stable_sort(
        merged.begin(), merged.end(), [](const BibleVersion& a, const BibleVersion& b) {
            // Abbreviations that differ only in case tie here, and the stable sort keeps cloud
            // entries ahead of local ones.
            return a.abbreviation.toLower() < b.abbreviation.toLower();
        });
    return merged;
}
