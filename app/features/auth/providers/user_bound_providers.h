#pragma once

#include "core/modules/feature_module.h"
#include "platform/state/provider.h"

#include <vector>

// The user-bound holders of every feature, in the order sign-out invalidates them
// (SignOutOrder). A feature lists its own in its module (features/<f>/<f>_module.cpp).
extern const ValueProvider<std::vector<UserBoundHolder>> userBoundHoldersProvider;
