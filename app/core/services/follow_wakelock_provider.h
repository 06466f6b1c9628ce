#pragma once

#include "platform/state/provider.h"

class WakelockManager;

// The screen wake lock that the follow display page holds while it is shown.
struct FollowWakelock {
    bool operator==(const FollowWakelock&) const = default;
};

// The wake lock switch that the holders below use; the process-wide one unless a test puts
// its own in place.
extern const ValueProvider<WakelockManager*> wakelockManagerProvider;

// Building it acquires the wake lock (without waiting); disposing it releases it. The follow
// display page reads it when it is shown and invalidates it when it goes away, so the screen
// stays on exactly while the page is shown.
extern const ValueProvider<FollowWakelock> followWakelockProvider;
