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
        // The panel layout follows to the user's other devices as they change it.
        .followedPreferences = {FollowedPreference {
            .member = QStringLiteral("panels"),
            .position = PreferencesPosition::panels,
            .current = [](ProviderContainer& container) {
                return container.read(presenterLayoutProvider).state().toJson();
            },
            .applyRemote = [](ProviderContainer& container, const QJsonValue& value) {
                if (!value.isObject())
                    return;
                if (const auto layout = PresenterLayoutState::tryParse(value))
                    container.read(presenterLayoutProvider).applyRemote(*layout);
            },
            .watchLocal = [](ProviderContainer& container, std::function<void()> onChange) {
                return container.listen(presenterLayoutProvider, nullptr,
                    [onChange = std::move(onChange)](PresenterLayout& holder) {
                        if (!holder.applyingRemote())
                            onChange();
                    });
            },
        }},
    };
    return module;
}

} // namespace features::presenter
