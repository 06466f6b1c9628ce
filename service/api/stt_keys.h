#pragma once

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace service {

class ServiceStore;

// Speech-to-text keys are handed out by GET /api/v1/config/stt-key and live for a few minutes.
// The speech stand-in asks whose key it was given; absent for an unknown or expired key.
std::optional<qint64> sttKeyOwner(ServiceStore& store, QStringView key);

// Keeps a new key (as its hash only) for `userId` until `expires`, and drops the expired ones.
void storeSttKey(ServiceStore& store, QStringView key, qint64 userId, const QDateTime& expires);

} // namespace service
