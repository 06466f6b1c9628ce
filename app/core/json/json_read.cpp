/*
 * Picks typed values out of JSON and gives nullopt, a fallback or an empty container when the
 * value does not fit. Integers go through toInt64, which deals with reals and the 64-bit range,
 * and toInt narrows its result. The readers that take a key look the member up, then use these
 * converters or test the kind themselves. An absent key comes back from QJsonObject::value as an
 * undefined value, which fails the kind tests, so absence needs no check of its own.
 */
#include "json_read.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <limits>

namespace json {

bool isInteger(const QJsonValue& value)
{
    // Qt keeps integers that fit 64 bits as integers internally and hands them out as
    // qlonglong; reals come out as double.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

std::optional<qint64> toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    if (isInteger(value))
        return value.toInteger();
    const double real = std::trunc(value.toDouble());
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself fits, so the lower bound is inclusive while the upper one is not. NaN would
    // slip through both comparisons, hence the finite test.
    if (!std::isfinite(real) || real >= limit || real < -limit)
        return std::nullopt;
    return static_cast<qint64>(real);
}

std::optional<int> toInt(const QJsonValue& value)
{
    const auto wide = toInt64(value);
    // The fraction is already cut off, so 2147483647.9 fits as 2147483647 while 2147483648 gives
    // nullopt.
    if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*wide);
}

std::optional<double> toDouble(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

QString readString(const QJsonObject& object, QStringView key, const QString& fallback)
{
    return readOptionalString(object, key).value_or(fallback);
}

std::optional<QString> readOptionalString(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

int readInt(const QJsonObject& object, QStringView key, int fallback)
{
    // A number outside int gives the fallback too; it is not clamped.
    return toInt(object.value(key)).value_or(fallback);
}

qint64 readInt64(const QJsonObject& object, QStringView key, qint64 fallback)
{
    return toInt64(object.value(key)).value_or(fallback);
}

std::optional<int> readOptionalInt(const QJsonObject& object, QStringView key)
{
    return toInt(object.value(key));
}

std::optional<qint64> readOptionalInt64(const QJsonObject& object, QStringView key)
{
    return toInt64(object.value(key));
}

double readDouble(const QJsonObject& object, QStringView key, double fallback)
{
    return toDouble(object.value(key)).value_or(fallback);
}

std::optional<double> readOptionalDouble(const QJsonObject& object, QStringView key)
{
    return toDouble(object.value(key));
}

bool readBool(const QJsonObject& object, QStringView key, bool fallback)
{
    return readOptionalBool(object, key).value_or(fallback);
}

std::optional<bool> readOptionalBool(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    // No coercion: the number 1 and the text "true" both give nullopt.
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

QJsonArray readArray(const QJsonObject& object, QStringView key)
{
    // toArray() gives an empty array for any other kind, so callers cannot tell an absent list
    // from an empty one.
    return object.value(key).toArray();
}

QJsonObject readObject(const QJsonObject& object, QStringView key)
{
    return object.value(key).toObject();
}

std::optional<QJsonObject> readOptionalObject(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

QStringList readStringList(const QJsonObject& object, QStringView key)
{
    QStringList out;
    for (const QJsonValue& item : object.value(key).toArray()) {
        // Other items are dropped, so positions can shift: ["a", 1, "b"] gives "a", "b".
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

} // namespace json
