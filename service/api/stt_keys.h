#pragma once

#include <QStringView>
#include <optional>

namespace service {

class ServiceStore;

// Speech-to-text keys are handed out by GET /api/v1/config/stt-key and live for a few minutes.
// The speech stand-in asks whose key it was given; absent for an unknown or expired key.
std::optional<qint64> sttKeyOwner(ServiceStore& store, QStringView key);

} // namespace service
