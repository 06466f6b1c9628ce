#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/providers/verse_context_prefs.h"

namespace features::presenter {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("presenter"),
        .userBound = {userBoundAt(SignOutOrder::presenterLayout, presenterLayoutProvider)},
        // The Verse Context values follow the user on their own (they are not user-bound:
        // sign-out does not reset them); "selectedVersion" after them is the Bibles feature's.
        .preferences = {
            syncedPreferenceMember(presenterLayoutProvider, PreferencesPosition::panels),
            syncedPreferenceMember(contextSearchWidthProvider, VerseContextPosition::searchWidth),
            syncedPreferenceMember(contextRightColSplitProvider, VerseContextPosition::rightRatio),
            syncedPreferenceMember(highConfWidthProvider, VerseContextPosition::highConfWidth),
            syncedPreferenceMember(
                highConfThresholdProvider, VerseContextPosition::highConfThreshold),
            syncedPreferenceMember(
                contextSearchExpandedProvider, VerseContextPosition::searchExpanded),
            syncedPreferenceMember(strongsModePersistedProvider, VerseContextPosition::strongsOn),
            syncedPreferenceMember(versionsColWidthProvider, VerseContextPosition::versionsWidth),
        },
    };
    return module;
}

} // namespace features::presenter
