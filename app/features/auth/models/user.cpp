/*
 * Converts the service's user object to a User and back, and compares two records. Most members go
 * through the strict JSON reader; its MemberException is caught around the whole of fromJson and
 * restated as UserFormatException, so callers meet one exception type for a badly typed member.
 * The id, the settings document and the engine are read from the raw value instead and accept any
 * kind without throwing. toJson writes the same member names that fromJson reads.
 */
#include "user.h"

#include "core/json/json_strict.h"
#include "core/time/iso8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Names the kind that was found. Null and Undefined both take the default branch, so a value that
// is not there also reads as "null".
QString kindName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    default:
        return QStringLiteral("null");
    }
}

// Names the kind that was expected. The number case breaks out to the final return, which thereby
// also covers a value outside the enumerators.
const char* userKindWord(json::strict::Kind kind)
{
    switch (kind) {
    case json::strict::Kind::text:
        return "string";
    case json::strict::Kind::boolean:
        return "bool";
    case json::strict::Kind::list:
        return "array";
    case json::strict::Kind::object:
        return "object";
    case json::strict::Kind::number:
        break;
    }
    return "number";
}

// The shared reader's failure restated in this model's own exception and words.
[[noreturn]] void rethrowAsUserFormat(const json::strict::MemberException& error)
{
    // Text expected under "email" but found as a number reads: user member "email": expected
    // string, got number. The three arguments are filled in by one arg() call, so a "%2" inside
    // the key is not taken for a placeholder.
    throw UserFormatException(QStringLiteral("user member \"%1\": expected %2, got %3")
                                  .arg(error.key, QLatin1String(userKindWord(error.expected)),
                                      kindName(QJsonValue(error.actual)))
                                  .toStdString());
}

// Where the reader gives no value the field becomes an empty string, which is why names and e-mail
// are plain strings in User.
QString text(const QJsonObject& json, QStringView key)
{
    return json::strict::optionalText(json, key).value_or(QString());
}

// Gives the id as text whatever its JSON kind, because users are compared by their id strings.
// Null or a missing id gives an empty string.
QString idText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // A number held as an integer comes back as LongLong and is printed digit for digit.
        // Through a double, integers above 2^53 could be rounded: 9007199254740993 would become
        // 9007199254740992.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return QString::number(variant.toLongLong());
        // Seventeen significant digits tell any two doubles apart, so different ids stay
        // different: 1.5 gives "1.5", while 0.1 gives "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

} // namespace

User User::fromJson(const QJsonObject& json)
try {
    using namespace json::strict;
    // Filled as a local, so a member that throws halfway leaves the caller without a partly read
    // user.
    User user;
    user.id = idText(json.value(u"id"));
    user.firstName = text(json, u"first_name");
    user.lastName = text(json, u"last_name");
    user.email = text(json, u"email");
    user.avatar = optionalText(json, u"avatar");
    user.monthlySecondsUsed = optionalInt64(json, u"monthly_seconds_used").value_or(0);
    // The fallbacks for the two limits repeat the defaults declared in the struct, so each pair
    // has to change together.
    user.monthlySecondsLimit = optionalInt64(json, u"monthly_seconds_limit").value_or(1800);
    user.imageStorageLimitBytes
        = optionalInt64(json, u"image_storage_limit_bytes").value_or(104857600);
    user.imageStorageUsedBytes = optionalInt64(json, u"image_storage_used_bytes").value_or(0);

    user.isAdmin = optionalBool(json, u"is_admin").value_or(false);

    if (const auto start = optionalText(json, u"current_period_start"))
        // The reset date is the period's calendar day where the service started it.
        user.currentPeriodStart = iso8601::parseInOwnOffset(*start);

    // Null, a missing member or any other kind leaves the settings unset instead of failing the
    // whole user.
    const QJsonValue document = json.value(u"display_settings");
    if (document.isObject())
        user.displaySettings = document.toObject();

    // The engine is only ever shown and sent back, so an odd value falls back instead of failing.
    const QJsonValue engine = json.value(u"transcription_engine");
    user.transcriptionEngine = engine.isString() ? engine.toString() : QStringLiteral("cloud1");
    return user;
} catch (const json::strict::MemberException& error) {
    rethrowAsUserFormat(error);
}

QJsonObject User::toJson() const
{
    // An unset optional is written as an explicit null, not left out, so the set of members is the
    // same for every user.
    auto optional = [](const auto& value) -> QJsonValue {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("first_name"), firstName},
        {QStringLiteral("last_name"), lastName},
        {QStringLiteral("email"), email},
        {QStringLiteral("avatar"), optional(avatar)},
        {QStringLiteral("monthly_seconds_used"), monthlySecondsUsed},
        {QStringLiteral("monthly_seconds_limit"), monthlySecondsLimit},
        {QStringLiteral("image_storage_limit_bytes"), imageStorageLimitBytes},
        {QStringLiteral("image_storage_used_bytes"), imageStorageUsedBytes},
        {QStringLiteral("is_admin"), isAdmin},
        {QStringLiteral("current_period_start"),
            currentPeriodStart ? QJsonValue(currentPeriodStart->toUTC().toString(Qt::ISODateWithMs))
                               : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("display_settings"), optional(displaySettings)},
        {QStringLiteral("transcription_engine"), transcriptionEngine},
    };
}

QString User::fullName() const
{
    // Trimming removes the blank that an empty part leaves: "Ann" and "" give "Ann", and two empty
    // names give an empty string.
    return (firstName + QLatin1Char(' ') + lastName).trimmed();
}

bool User::isIdenticalTo(const User& other) const
{
    // A field added to User has to be added here too, or a change in it alone would count as no
    // change. An unset avatar and an empty one differ.
    return id == other.id && firstName == other.firstName && lastName == other.lastName
        && email == other.email && avatar == other.avatar
        && monthlySecondsUsed == other.monthlySecondsUsed
        && monthlySecondsLimit == other.monthlySecondsLimit
        && imageStorageLimitBytes == other.imageStorageLimitBytes
        && imageStorageUsedBytes == other.imageStorageUsedBytes && isAdmin == other.isAdmin
        && currentPeriodStart == other.currentPeriodStart
        && displaySettings == other.displaySettings
        && transcriptionEngine == other.transcriptionEngine;
}
