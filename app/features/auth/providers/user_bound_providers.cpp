#include "user_bound_providers.h"

#include "core/modules/feature_registry.h"
#include "platform/state/provider_container.h"

// Each feature lists its user-bound holders, with their place in the order, in its own module.
const ValueProvider<std::vector<UserBoundHolder>> userBoundHoldersProvider {
    "userBoundHoldersProvider", [](Ref&) { return userBoundHolders(featureModules()); }};
