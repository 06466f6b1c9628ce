#pragma once

#include "core/services/realtime/reverb_client.h"
#include "platform/state/async_holder.h"

#include <QJsonObject>
#include <memory>

// The realtime endpoint's address as the service's configuration reply gives it. "key" and
// "host" must be text (else RealtimeConfigError); a "port" that is no integer, as a number or
// as text, and a missing "scheme" take the secure defaults (443, "https"). A fractional port
// number is cut to its integer part.
ReverbConfig readRealtimeConfig(const QJsonObject& reply);

class RealtimeConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user's one ReverbClient, built from the service's configuration with the
// channel authoriser and the abnormal-close telemetry. Loading until the configuration came,
// then the client (idle until its first subscribe) or the error; consumers await future().
// Sign-out disposes it (the follow feature's module lists it) and disposal closes the client;
// a replaced user record does not rebuild it.
using RealtimeClient = AsyncHolder<std::shared_ptr<ReverbClient>>;
extern const AsyncProvider<std::shared_ptr<ReverbClient>> realtimeClientProvider;

namespace realtime_detail {
// The telemetry reason of a socket end: its first 200 characters.
QString abnormalCloseReason(const QString& reason);
} // namespace realtime_detail
