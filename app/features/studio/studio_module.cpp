#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/studio/providers/studio_layout.h"

namespace features::studio {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("studio"),
        .preferences = {syncedPreferenceMember(studioLayoutProvider, PreferencesPosition::studio)},
    };
    return module;
}

} // namespace features::studio
