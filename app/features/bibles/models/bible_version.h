#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Where a Bible version comes from; stored by name in bible_versions.source.
enum class BibleVersionSource { cloud, bundled, easyworship, freeshow, propresenter, manual };

// "cloud", "bundled", ... as stored.
QString bibleVersionSourceName(BibleVersionSource source);
// The value whose name equals `name` exactly; `manual` for any other text or none.
BibleVersionSource bibleVersionSourceFromName(const QString& name);

// One Bible version the program offers. Versions have no value equality: code that compares
// versions compares their abbreviations.
struct BibleVersion {
    // Local versions: the row id in bible_versions; cloud versions: the service's id, when
    // the service sends one.
    std::optional<qint64> id;
    QString name;
    QString abbreviation;
    int year = 0; // 0 when unknown
    BibleVersionSource source = BibleVersionSource::manual;

    // An element of GET /api/v1/bible-versions. Missing or null members take their defaults;
    // a member of the wrong kind throws JsonFormatException, failing the whole list.
    static BibleVersion fromCloudJson(const QJsonObject& json);
};
