/*
 * Reads members of a JSON object and throws MemberException when one breaks the expected shape.
 * The optional readers and expectKindOrMissing go through member(), which sorts a value into
 * absent, wrong kind or usable. The integer readers then convert with json::toInt and
 * json::toInt64 and handle the range themselves. requiredText builds on optionalText and adds the
 * failure for absence. Failures leave through fail(), which records the JSON type actually found.
 */
#include "json_strict.h"

#include "json_read.h"

#include <cmath>
#include <limits>

namespace json::strict {
namespace {

QString kindWord(Kind kind)
{
    switch (kind) {
    case Kind::text:
        return QStringLiteral("text");
    case Kind::number:
        return QStringLiteral("a number");
    case Kind::boolean:
        return QStringLiteral("a boolean");
    case Kind::list:
        return QStringLiteral("a list");
    case Kind::object:
        return QStringLiteral("an object");
    }
    return QString();
}

QString describe(const QString& key, Kind expected, MemberException::Problem problem)
{
    switch (problem) {
    case MemberException::Problem::missing:
        return QStringLiteral("\"%1\" is missing").arg(key);
    case MemberException::Problem::outOfRange:
        return QStringLiteral("\"%1\" is not %2 in range").arg(key, kindWord(expected));
    case MemberException::Problem::wrongKind:
        break;
    }
    // The two-argument arg() fills both places in one pass, so a key that itself contains "%2" is
    // left as it is.
    return QStringLiteral("\"%1\" is not %2").arg(key, kindWord(expected));
}

bool hasKind(const QJsonValue& value, Kind kind)
{
    switch (kind) {
    case Kind::text:
        return value.isString();
    case Kind::number:
        return value.isDouble();
    case Kind::boolean:
        return value.isBool();
    case Kind::list:
        return value.isArray();
    case Kind::object:
        return value.isObject();
    }
    return false;
}

[[noreturn]] void fail(
    QStringView key, Kind expected, MemberException::Problem problem, const QJsonValue& value)
{
    throw MemberException(key.toString(), expected, problem, value.type());
}

// The member when present and of the expected kind; nullopt when absent.
std::optional<QJsonValue> member(const QJsonObject& object, QStringView key, Kind kind)
{
    const QJsonValue value = object.value(key);
    // Tested before the kind, because null matches none of the kinds and would otherwise be
    // reported as wrongKind.
    if (isAbsent(value))
        return std::nullopt;
    if (!hasKind(value, kind))
        fail(key, kind, MemberException::Problem::wrongKind, value);
    return value;
}

} // namespace

// The base is built before the members, so describe() reads the key parameter before it is moved
// from.
MemberException::MemberException(
    QString key, Kind expected, Problem problem, QJsonValue::Type actual)
    : JsonFormatException(describe(key, expected, problem))
    , key(std::move(key))
    , expected(expected)
    , problem(problem)
    , actual(actual)
{ }

bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> optionalText(const QJsonObject& object, QStringView key)
{
    const auto value = member(object, key, Kind::text);
    return value ? std::optional(value->toString()) : std::nullopt;
}

QString requiredText(const QJsonObject& object, QStringView key)
{
    auto text = optionalText(object, key);
    // A wrong kind has already thrown, so only absence gets here; an empty text is present and
    // passes. Looking the value up again records whether it was null or undefined.
    if (!text)
        fail(key, Kind::text, MemberException::Problem::missing, object.value(key));
    return *std::move(text);
}

std::optional<int> optionalInt(const QJsonObject& object, QStringView key)
{
    const auto value = member(object, key, Kind::number);
    if (!value)
        return std::nullopt;
    const auto number = toInt(*value);
    // The kind is already checked, so nullopt from toInt can only mean a number that does not fit
    // int, such as 2147483648.
    if (!number)
        fail(key, Kind::number, MemberException::Problem::outOfRange, *value);
    return number;
}

std::optional<qint64> optionalInt64(const QJsonObject& object, QStringView key)
{
    const auto value = member(object, key, Kind::number);
    if (!value)
        return std::nullopt;
    if (const auto number = toInt64(*value))
        return number;
    // toInt64 has refused a number, so it is NaN, infinite or beyond 64 bits. NaN has no side to
    // saturate to and fails; 1e19 gives the largest qint64 and -1e19 the smallest.
    const double real = value->toDouble();
    if (std::isnan(real))
        fail(key, Kind::number, MemberException::Problem::outOfRange, *value);
    return real > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

std::optional<double> optionalDouble(const QJsonObject& object, QStringView key)
{
    const auto value = member(object, key, Kind::number);
    return value ? toDouble(*value) : std::nullopt;
}

std::optional<bool> optionalBool(const QJsonObject& object, QStringView key)
{
    const auto value = member(object, key, Kind::boolean);
    return value ? std::optional(value->toBool()) : std::nullopt;
}

void expectKindOrMissing(const QJsonObject& object, QStringView key, Kind kind)
{
    // Called for its exception alone; the value is dropped.
    member(object, key, kind);
}

} // namespace json::strict
