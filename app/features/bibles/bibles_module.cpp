#include "core/modules/feature_module.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"

namespace features::bibles {

// The version lists hold what the signed-in user may read; the local list is not user-bound
// (the main shell refreshes it). The reading version travels in the preferences document.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("bibles"),
        .userBound = {
            userBoundAt(SignOutOrder::cloudBibleVersions, cloudBibleVersionsProvider),
            userBoundAt(SignOutOrder::mergedBibleVersions, mergedBibleVersionsProvider),
        },
        .preferences = {
            preferenceFromHolder(QStringLiteral("verseContext.selectedVersion"),
                VerseContextPosition::selectedVersion,
                [](ProviderContainer& container) {
                    const std::optional<QString> selected
                        = container.read(selectedBibleVersionProvider).state();
                    return selected ? OrderedJson(*selected) : OrderedJson();
                }),
        },
    };
    return module;
}

} // namespace features::bibles
