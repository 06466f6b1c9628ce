#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/notes/providers/notes_controller.h"
#include "features/notes/providers/notes_panel_layout.h"

namespace features::notes {

const FeatureModule& featureModule()
{
    // The note slots and the layout are not user-bound: sign-out leaves them, and the layout
    // follows the next user by itself.
    static const FeatureModule module {
        .name = QStringLiteral("notes"),
        .userBound = {userBoundAt(SignOutOrder::notesController, notesControllerProvider)},
        .preferences
        = {syncedPreferenceMember(notesPanelLayoutProvider, PreferencesPosition::notes)},
    };
    return module;
}

} // namespace features::notes
