#pragma once

#include "core/services/client_event_logger.h"
#include "platform/state/provider.h"

// The one telemetry queue of the process. Building it installs ApiClient's failure hook, so
// failed service calls become records; disposing it removes the hook before the last flush.
extern const ObjectProvider<ClientEventLogger> clientEventLoggerProvider;
