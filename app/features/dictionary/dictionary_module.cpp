#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/dictionary/providers/dictionary_panel_prefs.h"

namespace features::dictionary {

// The panel's split travels in the preferences document; the search itself is not user-bound.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("dictionary"),
        .preferences = {
            syncedPreferenceMember(dictionarySplitProvider, PreferencesPosition::dictionary),
        },
    };
    return module;
}

} // namespace features::dictionary
