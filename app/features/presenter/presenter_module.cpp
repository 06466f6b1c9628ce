#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/presenter/providers/presenter_layout.h"

namespace features::presenter {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("presenter"),
        .userBound = {userBoundAt(SignOutOrder::presenterLayout, presenterLayoutProvider)},
        .preferences
        = {syncedPreferenceMember(presenterLayoutProvider, PreferencesPosition::panels)},
    };
    return module;
}

} // namespace features::presenter
