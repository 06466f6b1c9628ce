#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/songs/providers/songs_panel_providers.h"

namespace features::songs {

// The songs layout follows the signed-in account on its own (it re-reads itself when the
// account changes), so it is not among the holders sign-out resets.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("songs"),
        .preferences = {
            syncedPreferenceMember(songsPanelLayoutProvider, PreferencesPosition::songs),
        },
    };
    return module;
}

} // namespace features::songs
