#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/async_holder.h"

// What the service runs on, fetched once when first watched and kept (value or failure) for the
// rest of the run.
using AdminSystemInfo = AsyncHolder<SystemInfo>;
extern const AsyncProvider<SystemInfo> adminSystemInfoProvider;
