/*
 * Collects what the feature modules declare for follow mode, on first use, and keeps the result
 * for the rest of the run. The pointers lead into the modules' own data, which must therefore stay
 * in place.
 */
#include "features/follow/services/followed_sections.h"

#include "core/modules/feature_registry.h"

#include <algorithm>

const std::vector<const FollowedPreference*>& followedPreferences()
{
    static const std::vector<const FollowedPreference*> members = [] {
        std::vector<const FollowedPreference*> all;
        for (const FeatureModule* module : featureModules())
            for (const FollowedPreference& member : module->followedPreferences)
                all.push_back(&member);
        // Stable, so members with equal positions keep the order of their modules and
        // declarations.
        std::stable_sort(
            all.begin(), all.end(), [](const FollowedPreference* a, const FollowedPreference* b) {
                return a->position < b->position;
            });
        return all;
    }();
    return members;
}

const FollowedSession* followedSession()
{
    static const FollowedSession* const session = []() -> const FollowedSession* {
        const FollowedSession* found = nullptr;
        for (const FeatureModule* module : featureModules()) {
            if (!module->followedSession)
                continue;
            // A throw leaves the static uninitialised, so the next call searches, and throws,
            // again.
            if (found)
                throw FeatureModuleException("two features run the followed session");
            found = &*module->followedSession;
        }
        return found;
    }();
    return session;
}
