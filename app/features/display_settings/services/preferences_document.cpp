#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "display_settings_writer.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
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

// "verseContext": seven layout values of the console, kept as stored until their holders exist,
// and the reading version from its holder.
PreferencesMember verseContext()
{
    return {QStringLiteral("verseContext"),
        [](ProviderContainer& container,
            const std::optional<QJsonObject>& stored) -> std::optional<OrderedJson> {
            const QJsonObject before
                = stored ? stored->value(QLatin1String("verseContext")).toObject() : QJsonObject();
            OrderedJson context = OrderedJson::object();
            // searchWidth, rightRatio, highConfWidth, highConfThreshold, searchExpanded, strongsOn
            // and versionsWidth belong to holders of the console.
            for (const char* key : {"searchWidth", "rightRatio", "highConfWidth",
                     "highConfThreshold", "searchExpanded", "strongsOn", "versionsWidth"}) {
                if (before.contains(QLatin1String(key)))
                    context.insert(QLatin1String(key),
                        OrderedJson::fromJsonValue(before.value(QLatin1String(key))));
            }
            const std::optional<QString> selected
                = container.read(selectedBibleVersionProvider).state();
            context.insert(QStringLiteral("selectedVersion"),
                selected ? OrderedJson(*selected) : OrderedJson());
            return context;
        }};
}

} // namespace

// The user-preferences document, member by member, in the order it is written. Reading a holder
// that does not exist yet creates it from the signed-in user's document.
const ValueProvider<std::vector<PreferencesMember>> preferencesDocumentMembersProvider {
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
            verseContext(),
        };
    }};
