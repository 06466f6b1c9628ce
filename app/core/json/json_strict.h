#pragma once

#include "core/services/api_exception.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <optional>

// Strict readers for records whose shape we own (service replies, stored settings): a member may
// be missing or null, which gives nullopt, but a member of the wrong kind fails with
// MemberException, so a broken record is reported instead of being used half-read. Numbers may
// be integers or reals and are truncated toward zero where an integer is wanted.
namespace json::strict {

enum class Kind { text, number, boolean, list, object };

// Carries what went wrong in parts so that a model can restate it in its own exception and
// words; the message itself reads "\"key\" is missing", "\"key\" is not a number" and the like.
class MemberException : public JsonFormatException {
public:
    enum class Problem { missing, wrongKind, outOfRange };
    MemberException(QString key, Kind expected, Problem problem, QJsonValue::Type actual);

    QString key;
    Kind expected;
    Problem problem;
    QJsonValue::Type actual;
};

// Missing and null both count as absent.
bool isAbsent(const QJsonValue& value);

std::optional<QString> optionalText(const QJsonObject& object, QStringView key);
// Absent fails too (Problem::missing).
QString requiredText(const QJsonObject& object, QStringView key);
// Outside int fails (Problem::outOfRange).
std::optional<int> optionalInt(const QJsonObject& object, QStringView key);
// Beyond 64 bits saturates, so a counter that overflowed on the far side reads as "full".
std::optional<qint64> optionalInt64(const QJsonObject& object, QStringView key);
std::optional<double> optionalDouble(const QJsonObject& object, QStringView key);
std::optional<bool> optionalBool(const QJsonObject& object, QStringView key);
// Checks the member's kind without keeping it (members read only to validate the record).
void expectKindOrMissing(const QJsonObject& object, QStringView key, Kind kind);

} // namespace json::strict
