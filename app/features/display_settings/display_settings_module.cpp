#include "core/modules/feature_module.h"
#include "core/providers/font_scale.h"
#include "core/providers/synced_preference.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/display_settings/providers/display_settings_notifier.h"

namespace features::display_settings {

// The preferences document is this feature's: it writes the display settings, theme and text
// scale, and keeps every member whose holder is not part of the program yet as the service
// sent it, until the feature that brings the holder lists the member itself.
const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("display_settings"),
        .preferences = {
            preferenceFromHolder(QStringLiteral("verses"), PreferencesPosition::verses,
                [](ProviderContainer& container) {
                    return container.read(displaySettingsNotifierProvider).state().toJson();
                }),
            syncedPreferenceMember(themeModeNotifierProvider, PreferencesPosition::theme),
            syncedPreferenceMember(fontScaleProvider, PreferencesPosition::fontScale),
            // presenterLayoutProvider: {"colFlex", "colSplit"}
            preferenceKeptAsStored(QStringLiteral("panels"), PreferencesPosition::panels),
            // transcriptionControllerProvider: {"autoFire"}
            preferenceKeptAsStored(QStringLiteral("detection"), PreferencesPosition::detection),
            // transcriptionControllerProvider
            preferenceKeptAsStored(
                QStringLiteral("saveTranscript"), PreferencesPosition::saveTranscript),
            // notesPanelLayoutProvider
            preferenceKeptAsStored(QStringLiteral("notes"), PreferencesPosition::notes),
            // librarySplitProvider: {"leftRatio"}
            preferenceKeptAsStored(
                QStringLiteral("backgrounds"), PreferencesPosition::backgrounds),
            // Seven layout values of the console and the reading version (bibles_module.cpp).
            preferenceObject(QStringLiteral("verseContext"), PreferencesPosition::verseContext),
            preferenceKeptAsStored(
                QStringLiteral("verseContext.searchWidth"), VerseContextPosition::searchWidth),
            preferenceKeptAsStored(
                QStringLiteral("verseContext.rightRatio"), VerseContextPosition::rightRatio),
            preferenceKeptAsStored(
                QStringLiteral("verseContext.highConfWidth"), VerseContextPosition::highConfWidth),
            preferenceKeptAsStored(QStringLiteral("verseContext.highConfThreshold"),
                VerseContextPosition::highConfThreshold),
            preferenceKeptAsStored(QStringLiteral("verseContext.searchExpanded"),
                VerseContextPosition::searchExpanded),
            preferenceKeptAsStored(
                QStringLiteral("verseContext.strongsOn"), VerseContextPosition::strongsOn),
            preferenceKeptAsStored(
                QStringLiteral("verseContext.versionsWidth"), VerseContextPosition::versionsWidth),
        },
    };
    return module;
}

} // namespace features::display_settings
