/*
 * Reads the administration replies from JSON into plain records and derives a few figures from
 * them. Each fromJson() pulls its members through the small typed readers in the unnamed
 * namespace, which throw AdminReadException through failAdminRead(); nested lists go through
 * objectList(), so a bad element deep inside ends the whole read. Some members are read and then
 * dropped, which checks their type without storing them. The calculations at the records' ends,
 * such as percentUnder(), work on the stored values alone and do not throw on empty data.
 */
#include "features/admin/models/admin_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <vector>

AdminReadException::AdminReadException(const QString& message)
    : JsonFormatException(message)
{ }

namespace admin_json {

// Whole numbers that Qt already holds as integers are returned directly, because a detour through
// double would lose digits above 2^53. Other numbers are range-checked as doubles first, since
// casting an out-of-range double to an integer is undefined; then 1.9 becomes 1 and -1.9 becomes
// -1. A value that is not a number gives nothing rather than an exception.
std::optional<qint64> toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 itself is already past the range; a double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // The lower bound is inclusive because -2^63 itself fits in 64 bits, while +2^63 does not.
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return std::nullopt;
    return qint64(std::trunc(number));
}

} // namespace admin_json

namespace {

// Being [[noreturn]], it lets the readers go on after a failed check without an else branch. The
// message reads like "count" is missing, with the key in quotes.
[[noreturn]] void failAdminRead(QStringView key, const char* problem)
{
    throw AdminReadException(QStringLiteral("\"%1\" %2").arg(key, QLatin1String(problem)));
}

// A key that is not there reads as undefined, one sent as null reads as null; the optional readers
// treat the two alike.
bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// An empty string passes, since the check is on the type and not on the content.
QString requiredAdminText(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        failAdminRead(key, absent(value) ? "is missing" : "is not text");
    return value.toString();
}

// Optional covers absence alone: a number where text is expected still throws, so a changed reply
// format is noticed instead of being read as "not given".
std::optional<QString> optionalAdminText(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        failAdminRead(key, "is not text");
    return value.toString();
}

std::optional<bool> optionalAdminBool(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isBool())
        failAdminRead(key, "is not a boolean");
    return value.toBool();
}

// Shared by the required and optional readers. The "is missing" wording is reached through
// requiredNumber(), because optionalNumber() returns before calling this when the value is absent.
qint64 number(const QJsonValue& value, QStringView key)
{
    if (!value.isDouble())
        failAdminRead(key, absent(value) ? "is missing" : "is not a number");
    const auto integer = admin_json::toInt64(value);
    if (!integer)
        failAdminRead(key, "is out of range");
    return *integer;
}

qint64 requiredNumber(const QJsonObject& json, QStringView key)
{
    return number(json.value(key), key);
}

std::optional<qint64> optionalNumber(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::nullopt;
    return number(value, key);
}

std::optional<QJsonObject> optionalObject(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isObject())
        failAdminRead(key, "is not an object");
    return value.toObject();
}

// Does not throw: text that is no ISO date gives an invalid QDateTime, and the caller decides
// whether that is an error.
QDateTime parsedDate(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The result is moved to local time, so the same instant is kept but its date and hour are those
// of this machine's zone.
QDateTime strictDate(const QJsonObject& json, QStringView key)
{
    const QDateTime time = parsedDate(requiredAdminText(json, key));
    if (!time.isValid())
        failAdminRead(key, "is not a date");
    return time.toLocalTime();
}

// Checks without returning anything: absent is accepted, but text that is present has to parse as
// a date.
void optionalStrictDate(const QJsonObject& json, QStringView key)
{
    if (const auto text = optionalAdminText(json, key); text && !parsedDate(*text).isValid())
        failAdminRead(key, "is not a date");
}

// Missing or null: empty; otherwise an array of objects, each read by `read`.
template<typename T, typename Read>
QList<T> objectList(const QJsonObject& json, QStringView key, Read read)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return {};
    if (!value.isArray())
        failAdminRead(key, "is not a list");
    QList<T> items;
    // The service's order is kept. An exception from `read` passes straight through, so no partly
    // filled list reaches the caller.
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            failAdminRead(key, "holds an element that is not an object");
        items.append(read(element.toObject()));
    }
    return items;
}

// A limit of zero or less gives 0, which also avoids a division by zero. The result stays within 0
// and 1: 900 of 1800 is 0.5, and 2700 of 1800 is cut from 1.5 to 1.
double fraction(qint64 used, qint64 limit)
{
    if (limit < 1)
        return 0;
    return std::clamp(double(used) / double(limit), 0.0, 1.0);
}

} // namespace

// More lenient with the id than the other readers: numbers, booleans, objects and arrays are
// turned into text, and a missing or null id leaves it empty. The remaining members may be absent
// and then take defaults, but one of the wrong type still throws.
AdminUser AdminUser::fromJson(const QJsonObject& json)
{
    AdminUser user;
    const QJsonValue id = json.value(u"id");
    // A number within 64 bits is written as a whole number, so 42 gives "42". Beyond that range 17
    // significant digits are used, enough to tell two doubles apart.
    if (id.isString())
        user.id = id.toString();
    else if (id.isDouble())
        user.id = admin_json::toInt64(id) ? QString::number(*admin_json::toInt64(id))
                                          : QString::number(id.toDouble(), 'g', 17);
    else if (id.isBool())
        user.id = id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (id.isObject())
        user.id = QString::fromUtf8(QJsonDocument(id.toObject()).toJson(QJsonDocument::Compact));
    else if (id.isArray())
        user.id = QString::fromUtf8(QJsonDocument(id.toArray()).toJson(QJsonDocument::Compact));
    user.firstName = optionalAdminText(json, u"first_name").value_or(QString());
    user.lastName = optionalAdminText(json, u"last_name").value_or(QString());
    user.email = optionalAdminText(json, u"email").value_or(QString());
    user.avatar = optionalAdminText(json, u"avatar");
    // These fallbacks repeat the member defaults in the struct, so change both together: a user
    // read from an empty object has to equal a default AdminUser.
    user.monthlySecondsUsed = optionalNumber(json, u"monthly_seconds_used").value_or(0);
    user.monthlySecondsLimit = optionalNumber(json, u"monthly_seconds_limit").value_or(1800);
    user.imageStorageLimitBytes
        = optionalNumber(json, u"image_storage_limit_bytes").value_or(104857600);
    user.imageStorageUsedBytes = optionalNumber(json, u"image_storage_used_bytes").value_or(0);
    user.isBlocked = optionalAdminBool(json, u"is_blocked").value_or(false);
    user.isAdmin = optionalAdminBool(json, u"is_admin").value_or(false);
    // Kept in the zone the text states: the page shows the service's own date.
    if (const auto created = optionalAdminText(json, u"created_at")) {
        const QDateTime time = parsedDate(*created);
        // Text that is not a date leaves createdAt empty here, unlike in strictDate(), so one odd
        // join date does not lose the whole user.
        if (time.isValid())
            user.createdAt = time;
    }
    // Read for its type check alone: anything but text, null or absence throws, and the text
    // itself is not kept.
    optionalAdminText(json, u"current_period_start");
    return user;
}

QString AdminUser::fullName() const
{
    // Trimming removes the joining space when one name is empty, and gives an empty string when
    // both are.
    return (firstName + QLatin1Char(' ') + lastName).trimmed();
}

// Falls back from first name to e-mail address to "?", so the result is not empty even for a user
// without either.
QString AdminUser::initial() const
{
    if (!firstName.isEmpty())
        return firstName.left(1).toUpper();
    if (!email.isEmpty())
        return email.left(1).toUpper();
    return QStringLiteral("?");
}

double AdminUser::transcriptionUsageFraction() const
{
    return fraction(monthlySecondsUsed, monthlySecondsLimit);
}

double AdminUser::storageUsageFraction() const
{
    return fraction(imageStorageUsedBytes, imageStorageLimitBytes);
}

// The id, time, category and name are required; the others may be absent. Optional texts stay
// optional, so "not sent" remains distinct from an empty string, while missing metadata becomes an
// empty map.
AdminEvent AdminEvent::fromJson(const QJsonObject& json)
{
    AdminEvent event;
    event.id = requiredNumber(json, u"id");
    event.createdAt = strictDate(json, u"created_at");
    event.userId = optionalAdminText(json, u"user_id");
    event.sessionId = optionalAdminText(json, u"session_id");
    event.category = requiredAdminText(json, u"category");
    event.name = requiredAdminText(json, u"name");
    event.provider = optionalAdminText(json, u"provider");
    event.model = optionalAdminText(json, u"model");
    event.durationMs = optionalNumber(json, u"duration_ms");
    event.status = optionalAdminText(json, u"status");
    event.userAgent = optionalAdminText(json, u"user_agent");
    event.metadata = optionalObject(json, u"metadata").value_or(QJsonObject {}).toVariantMap();
    return event;
}

AdminEventStat AdminEventStat::fromJson(const QJsonObject& json)
{
    AdminEventStat stat;
    stat.category = requiredAdminText(json, u"category");
    stat.name = requiredAdminText(json, u"name");
    stat.provider = optionalAdminText(json, u"provider");
    stat.model = optionalAdminText(json, u"model");
    stat.status = optionalAdminText(json, u"status");
    stat.count = requiredNumber(json, u"count");
    stat.avgMs = optionalNumber(json, u"avg_ms");
    stat.p50Ms = optionalNumber(json, u"p50_ms");
    stat.p95Ms = optionalNumber(json, u"p95_ms");
    // Read leniently, unlike the members above: a value that is not an object counts as empty, and
    // an entry is skipped when its key is not a whole number or its value has no 64-bit form. With
    // {"500": 40, "x": 3} just 500 → 40 is kept.
    const QJsonObject under = json.value(u"under_ms").toObject();
    for (auto it = under.begin(); it != under.end(); ++it) {
        bool ok = false;
        const qint64 threshold = it.key().toLongLong(&ok);
        const auto value = admin_json::toInt64(it.value());
        if (ok && value)
            stat.underMs.insert(threshold, *value);
    }
    return stat;
}

// Returns a fraction, so 0.35 means 35%. Take count = 200 and underMs = {500: 40, 1000: 100}. At
// 500 the stored count gives 40 / 200 = 0.2. At 250, below the first key, a straight line from
// zero gives 250 / 500 × 40 / 200 = 0.1. At 2000, past the last key, nothing more is known and the
// result stays at 100 / 200 = 0.5. At 750 the value halfway between 40 and 100 is 70, hence 0.35.
double AdminEventStat::percentUnder(qint64 thresholdMs) const
{
    if (count == 0 || underMs.isEmpty())
        return 0;
    const double total = double(count);
    if (const auto exact = underMs.constFind(thresholdMs); exact != underMs.cend())
        return double(exact.value()) / total;
    const QList<qint64> keys = underMs.keys(); // ascending
    const double threshold = double(thresholdMs);
    if (thresholdMs < keys.first())
        return threshold / double(keys.first()) * double(underMs.value(keys.first())) / total;
    if (thresholdMs > keys.last())
        return double(underMs.value(keys.last())) / total;
    // By now the threshold equals no key and lies between the first and the last, so there are at
    // least two keys and the loop finds its neighbours. Map keys are distinct, so hi - lo is above
    // zero in the division below.
    qint64 lo = keys.first();
    qint64 hi = keys.last();
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        if (keys[i] <= thresholdMs && thresholdMs <= keys[i + 1]) {
            lo = keys[i];
            hi = keys[i + 1];
            break;
        }
    }
    const double low = double(underMs.value(lo));
    const double high = double(underMs.value(hi));
    return (low + (threshold - double(lo)) / double(hi - lo) * (high - low)) / total;
}

AdminEventBucket AdminEventBucket::fromJson(const QJsonObject& json)
{
    AdminEventBucket bucket;
    bucket.t = strictDate(json, u"t");
    bucket.count = requiredNumber(json, u"count");
    bucket.failCount = requiredNumber(json, u"fail_count");
    bucket.p95Ms = optionalNumber(json, u"p95_ms");
    // Checked but not stored: absent or null passes, while a value that is not a number fails the
    // reply.
    optionalNumber(json, u"p50_ms");
    return bucket;
}

AdminEventSeries AdminEventSeries::fromJson(const QJsonObject& json)
{
    AdminEventSeries series;
    series.name = requiredAdminText(json, u"name");
    series.provider = optionalAdminText(json, u"provider");
    series.buckets = objectList<AdminEventBucket>(json, u"buckets", &AdminEventBucket::fromJson);
    return series;
}

AdminEventDeployMarker AdminEventDeployMarker::fromJson(const QJsonObject& json)
{
    AdminEventDeployMarker marker;
    marker.t = strictDate(json, u"t");
    marker.kind = requiredAdminText(json, u"kind");
    // Metadata has to be an object when it is sent, though the marker does not keep it.
    optionalObject(json, u"metadata");
    return marker;
}

namespace {
// What the timeseries and latency replies share: their window, checked but not kept apart.
QDateTime readWindow(const QJsonObject& json)
{
    // The order decides which problem is reported when several members are wrong: range first,
    // then bucket_seconds, to and from. Only `to` is handed back, already in local time.
    requiredAdminText(json, u"range");
    requiredNumber(json, u"bucket_seconds");
    const QDateTime to = strictDate(json, u"to");
    optionalStrictDate(json, u"from");
    return to;
}
} // namespace

AdminEventTimeseries AdminEventTimeseries::fromJson(const QJsonObject& json)
{
    AdminEventTimeseries data;
    data.to = readWindow(json);
    data.series = objectList<AdminEventSeries>(json, u"series", &AdminEventSeries::fromJson);
    data.deployMarkers = objectList<AdminEventDeployMarker>(
        json, u"deploy_markers", &AdminEventDeployMarker::fromJson);
    return data;
}

// Counters that are absent or null count as 0, but one of another type throws.
DetectLatencyKpis DetectLatencyKpis::fromJson(const QJsonObject& json)
{
    return DetectLatencyKpis {
        .total = optionalNumber(json, u"total").value_or(0),
        .success = optionalNumber(json, u"success").value_or(0),
        .timeout = optionalNumber(json, u"timeout").value_or(0),
        .error = optionalNumber(json, u"error").value_or(0),
        .empty = optionalNumber(json, u"empty").value_or(0),
    };
}

DetectLatencyBucket DetectLatencyBucket::fromJson(const QJsonObject& json)
{
    DetectLatencyBucket bucket;
    bucket.t = strictDate(json, u"t");
    // The count is required even though the bucket has no member for it.
    requiredNumber(json, u"count");
    // A percentile the service could not compute may come as anything: it is simply absent.
    bucket.p50Ms = admin_json::toInt64(json.value(u"p50_ms"));
    bucket.p95Ms = admin_json::toInt64(json.value(u"p95_ms"));
    return bucket;
}

DetectLatencyData DetectLatencyData::fromJson(const QJsonObject& json)
{
    DetectLatencyData data;
    // The window's end is dropped here; the call stays because it rejects a reply without a proper
    // window.
    readWindow(json);
    data.buckets
        = objectList<DetectLatencyBucket>(json, u"buckets", &DetectLatencyBucket::fromJson);
    // Without a kpis object the reader gets an empty one, so all five counters become 0.
    data.kpis = DetectLatencyKpis::fromJson(optionalObject(json, u"kpis").value_or(QJsonObject {}));
    return data;
}

// A missing section is replaced by an empty object, so its texts are read as empty and its flags
// as false. A section that is present but not an object throws before any member is looked at.
SystemInfo SystemInfo::fromJson(const QJsonObject& json)
{
    const QJsonObject detection = optionalObject(json, u"detection").value_or(QJsonObject {});
    const QJsonObject transcription
        = optionalObject(json, u"transcription").value_or(QJsonObject {});
    const QJsonObject environment = optionalObject(json, u"environment").value_or(QJsonObject {});
    return SystemInfo {
        .geminiModel = optionalAdminText(detection, u"gemini_model").value_or(QString()),
        .geminiKeyLoaded = optionalAdminBool(detection, u"gemini_key_loaded").value_or(false),
        .deepgramModel = optionalAdminText(transcription, u"deepgram_model").value_or(QString()),
        .deepgramKeyLoaded
        = optionalAdminBool(transcription, u"deepgram_key_loaded").value_or(false),
        .appEnv = optionalAdminText(environment, u"app_env").value_or(QString()),
        .ssmPath = optionalAdminText(environment, u"ssm_path").value_or(QString()),
    };
}
