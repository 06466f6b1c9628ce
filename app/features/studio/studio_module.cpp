/*
 * Registers the studio's layout as a preference that is stored and kept in step between devices.
 * The callbacks all work on the one layout provider: read it as JSON, apply a remote value, and
 * report local changes.
 */
#include "core/modules/feature_module.h"
#include "core/providers/synced_preference.h"
#include "features/studio/providers/studio_layout.h"

namespace features::studio {

// Built on the first call and shared by all later ones, so the reference stays valid for callers.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("studio"),
        .preferences = {syncedPreferenceMember(studioLayoutProvider, PreferencesPosition::studio)},
        // The studio layout follows to the user's other devices as they change it.
        .followedPreferences = {FollowedPreference {
            .member = QStringLiteral("studio"),
            .position = PreferencesPosition::studio,
            .current =
                [](ProviderContainer& container) {
                    return container.read(studioLayoutProvider).state().toJson();
                },
            .applyRemote =
                [](ProviderContainer& container, const QJsonValue& value) {
                    if (!value.isObject())
                        return;
                    // A value that does not parse leaves the present layout untouched.
                    if (const auto layout = StudioLayoutState::tryParse(value))
                        container.read(studioLayoutProvider).applyRemote(*layout);
                },
            .watchLocal =
                [](ProviderContainer& container, std::function<void()> onChange) {
                    return container.listen(studioLayoutProvider, nullptr,
                        [onChange = std::move(onChange)](StudioLayout& holder) {
                            // Applying a remote value also notifies listeners; without this check
                            // it would be reported as a local change.
                            if (!holder.applyingRemote())
                                onChange();
                        });
                },
        }},
    };
    return module;
}

} // namespace features::studio
