#pragma once

#include <QJsonObject>
#include <optional>

class SqlConnection;

namespace service {

class ServiceStore;
struct UserRecord;

// The parts of an account beyond its identity: the two quotas, the transcription engine and
// the user-preferences document. They live in extra columns of the users table.
void ensureUserProfileColumns(SqlConnection& db);

// The whole user object every reply that carries the user sends: identity, quotas,
// administrator flag, period start, preferences document and engine.
std::optional<QJsonObject> userJson(ServiceStore& store, qint64 userId);
QJsonObject userJson(ServiceStore& store, const UserRecord& user);

// Replaces the preferences document. Returns false when the account does not exist.
bool storeDisplaySettings(ServiceStore& store, qint64 userId, const QJsonObject& document);

} // namespace service
