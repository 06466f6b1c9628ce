#pragma once

#include "core/modules/feature_module.h"

#include <stdexcept>

// Two modules claim the same place (an order key, a position, a path, a holder).
class FeatureModuleException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Every feature's module; the build writes this list from the features' folders.
const std::vector<const FeatureModule*>& featureModules();

// The user-bound holders of the given modules, in sign-out order.
std::vector<UserBoundHolder> userBoundHolders(const std::vector<const FeatureModule*>& modules);

// The top-level members of the preferences document, in the order they are written.
std::vector<PreferencesMember> preferencesMembers(const std::vector<const FeatureModule*>& modules);
