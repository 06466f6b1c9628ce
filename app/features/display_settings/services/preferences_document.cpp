#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "display_settings_writer.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "platform/state/provider_container.h"

namespace {

PreferencesMember fromHolder(
    const char* name, std::function<OrderedJson(ProviderContainer&)> current)
{
    return {QLatin1String(name),
        [current = std::move(current)](ProviderContainer& container,
            const std::optional<QJsonObject>&) -> std::optional<OrderedJson> {
            return current(container);
        }};
}

// A member whose holder belongs to a subsystem that is not part of the program yet: the value
// the service last sent goes back unchanged, so saving here never wipes it. The holder takes
// over this line when it arrives.
PreferencesMember keptAsStored(const char* name)
{
    return {QLatin1String(name),
        [key = QLatin1String(name)](ProviderContainer&,
            const std::optional<QJsonObject>& stored) -> std::optional<OrderedJson> {
            if (!stored || !stored->contains(key))
                return std::nullopt;
            return OrderedJson::fromJsonValue(stored->value(key));
        }};
}

} // namespace

// The user-preferences document, member by member, in the order it is written. Reading a holder
// that does not exist yet creates it from the signed-in user's document.
const Provider<std::vector<PreferencesMember>> preferencesDocumentMembersProvider {
    "preferencesDocumentMembersProvider", [](Ref&) {
        return std::vector<PreferencesMember> {
            fromHolder("verses",
                [](ProviderContainer& c) {
                    return c.read(displaySettingsNotifierProvider).state().toJson();
                }),
            fromHolder("theme",
                [](ProviderContainer& c) {
                    return OrderedJson(c.read(themeModeNotifierProvider).state() == ThemeMode::dark
                            ? "dark"
                            : "light");
                }),
            fromHolder("fontScale",
                [](ProviderContainer& c) {
                    return OrderedJson(c.read(fontScaleProvider).state());
                }),
            keptAsStored("panels"), // presenterLayoutProvider: {"colFlex", "colSplit"}
            keptAsStored("studio"), // studioLayoutProvider: {"split", "qaSplit"}
            keptAsStored("detection"), // transcriptionControllerProvider: {"autoFire"}
            keptAsStored("saveTranscript"), // transcriptionControllerProvider
            keptAsStored("songs"), // songsPanelLayoutProvider
            keptAsStored("notes"), // notesPanelLayoutProvider
            keptAsStored("dictionary"), // dictionarySplitProvider: {"split"}
            keptAsStored("backgrounds"), // librarySplitProvider: {"leftRatio"}
            // eight holders of the console and selectedBibleVersionProvider
            keptAsStored("verseContext"),
        };
    }};
