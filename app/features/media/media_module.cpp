#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/media/providers/library_split.h"

namespace features::media {

// The library itself is not user-bound: its folder and rows belong to the computer, and it
// lives as long as the program.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("media"),
        .preferences
        = {syncedPreferenceMember(librarySplitProvider, PreferencesPosition::backgrounds)},
    };
    return module;
}

} // namespace features::media
