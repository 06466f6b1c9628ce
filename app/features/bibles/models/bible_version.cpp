/*
 * Translates a BibleVersion to and from its outside forms: the source names stored in the database
 * and the service's JSON objects. The JSON helpers let a missing or null member pass as absent,
 * but throw JsonFormatException with the member's name when its type is wrong.
 */
#include "bible_version.h"

#include "core/services/api_exception.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// Must follow the order of BibleVersionSource, since the index is cast to and from the enum:
// "easyworship" stands at 2, as does its enumerator. The spellings are stored in rows, so changing
// one would make existing rows read as `manual`.
constexpr const char* kSourceNames[]
    = {"cloud", "bundled", "easyworship", "freeshow", "propresenter", "manual"};

[[noreturn]] void wrongVersionKind(QLatin1String key, const char* expected)
{
    throw JsonFormatException(
        QStringLiteral("Bible version member \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// A number truncated toward zero; absent for a missing or null member.
template<typename Int> std::optional<Int> readTruncated(const QJsonObject& json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        wrongVersionKind(key, "a number");
    // 1984.7 becomes 1984. The upper bound below is minus the minimum because that is an exact
    // power of two; the largest qint64 would round up to 2^63 as a double and blur the limit.
    const double number = std::trunc(value.toDouble());
    // Checked before converting: NaN or a value beyond the type would be undefined behaviour.
    if (!std::isfinite(number) || number < double(std::numeric_limits<Int>::min())
        || number >= -double(std::numeric_limits<Int>::min()))
        wrongVersionKind(key, "a number in range");
    return static_cast<Int>(number);
}

QString readVersionText(const QJsonObject& json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        wrongVersionKind(key, "a text");
    return value.toString();
}

} // namespace

QString bibleVersionSourceName(BibleVersionSource source)
{
    return QString::fromLatin1(kSourceNames[static_cast<int>(source)]);
}

BibleVersionSource bibleVersionSourceFromName(const QString& name)
{
    for (int i = 0; i < int(std::size(kSourceNames)); ++i) {
        if (name == QLatin1String(kSourceNames[i]))
            return static_cast<BibleVersionSource>(i);
    }
    return BibleVersionSource::manual;
}

BibleVersion BibleVersion::fromCloudJson(const QJsonObject& json)
{
    BibleVersion version;
    // A missing id stays absent rather than becoming 0, and cloudChapterPath then omits
    // version_id.
    version.id = readTruncated<qint64>(json, QLatin1String("id"));
    version.name = readVersionText(json, QLatin1String("name"));
    version.abbreviation = readVersionText(json, QLatin1String("abbreviation"));
    version.year = readTruncated<int>(json, QLatin1String("year")).value_or(0);
    version.source = BibleVersionSource::cloud;
    return version;
}
