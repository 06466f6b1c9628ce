#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <optional>

// Strict readers for the records the service sends: a member may be missing (or null), but a
// member of the wrong kind fails the whole record with JsonFormatException, so a broken reply is
// reported instead of being shown half-read. Numbers may be integers or reals; reals are
// truncated toward zero, and values outside int fail like a wrong kind.
namespace json_fields {

std::optional<QString> optionalText(const QJsonObject& object, QStringView key);
QString requiredText(const QJsonObject& object, QStringView key);
std::optional<int> optionalInteger(const QJsonObject& object, QStringView key);
// Checks the member's kind without keeping it (members read only to validate the reply).
void expectTextOrMissing(const QJsonObject& object, QStringView key);
void expectNumberOrMissing(const QJsonObject& object, QStringView key);
void expectListOrMissing(const QJsonObject& object, QStringView key);

} // namespace json_fields
