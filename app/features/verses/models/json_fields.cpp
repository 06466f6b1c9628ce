/*
 * Reads single members of a JSON object and throws when their kind is wrong. Each reader fetches
 * its value through member(), which makes null and missing look the same, and reports a mismatch
 * through wrongKind(), so the error text names the key.
 */
#include "json_fields.h"

#include "core/services/api_exception.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace json_fields {
namespace {

QJsonValue member(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// Does not return, so code after a call to it can rely on the check having passed. A bad "chapter"
// gives: "chapter" is not a number.
[[noreturn]] void wrongKind(QStringView key, const char* expected)
{
    throw JsonFormatException(
        QStringLiteral("\"%1\" is not %2").arg(key.toString(), QLatin1String(expected)));
}

} // namespace

std::optional<QString> optionalText(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = member(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        wrongKind(key, "text");
    return value.toString();
}

// Null counts as missing here and throws, but an empty string is accepted.
QString requiredText(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = member(object, key);
    if (value.isUndefined())
        throw JsonFormatException(QStringLiteral("\"%1\" is missing").arg(key.toString()));
    if (!value.isString())
        wrongKind(key, "text");
    return value.toString();
}

std::optional<int> optionalInteger(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = member(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isDouble())
        wrongKind(key, "a number");
    // Truncating comes before the range check, so 3.9 gives 3 and 2147483647.5 still fits. The
    // check must precede the cast, because converting an out-of-range double to int is undefined.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        wrongKind(key, "a number in range");
    return int(number);
}

void expectTextOrMissing(const QJsonObject& object, QStringView key)
{
    optionalText(object, key);
}

void expectNumberOrMissing(const QJsonObject& object, QStringView key)
{
    // Tests the kind only: 1e12 passes here, though optionalInteger() would refuse it.
    const QJsonValue value = member(object, key);
    if (!value.isUndefined() && !value.isDouble())
        wrongKind(key, "a number");
}

void expectListOrMissing(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = member(object, key);
    if (!value.isUndefined() && !value.isArray())
        wrongKind(key, "a list");
}

} // namespace json_fields
