#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Lenient readers for JSON that comes from outside: a missing value, null or a value of the
// wrong kind gives the default; a number of either kind is accepted where a number is wanted
// and truncated toward zero where an integer is wanted. Doubles are range-checked before any
// conversion, so NaN, infinities and huge values give the default instead of undefined
// behaviour.
namespace json {

// True when the value is an integer. Qt's reader stores a whole real ("2.0") as an integer,
// so only a real with a fraction part, or one beyond 64 bits, counts as not an integer.
bool isInteger(const QJsonValue& value);

std::optional<qint64> toInt64(const QJsonValue& value);
std::optional<int> toInt(const QJsonValue& value);
std::optional<double> toDouble(const QJsonValue& value);

QString readString(const QJsonObject& object, QStringView key, const QString& fallback = {});
std::optional<QString> readOptionalString(const QJsonObject& object, QStringView key);

int readInt(const QJsonObject& object, QStringView key, int fallback = 0);
qint64 readInt64(const QJsonObject& object, QStringView key, qint64 fallback = 0);
std::optional<int> readOptionalInt(const QJsonObject& object, QStringView key);
std::optional<qint64> readOptionalInt64(const QJsonObject& object, QStringView key);

double readDouble(const QJsonObject& object, QStringView key, double fallback = 0.0);
std::optional<double> readOptionalDouble(const QJsonObject& object, QStringView key);

bool readBool(const QJsonObject& object, QStringView key, bool fallback = false);
std::optional<bool> readOptionalBool(const QJsonObject& object, QStringView key);

QJsonArray readArray(const QJsonObject& object, QStringView key);
QJsonObject readObject(const QJsonObject& object, QStringView key);
std::optional<QJsonObject> readOptionalObject(const QJsonObject& object, QStringView key);

QStringList readStringList(const QJsonObject& object, QStringView key);

} // namespace json
