/*
 * Builds the preferences entries that feature modules list; just the holder kind gets its value
 * function here.
 */
#include "feature_module.h"

PreferencesEntry preferenceFromHolder(
    QString path, int position, std::function<OrderedJson(ProviderContainer&)> current)
{
    return {std::move(path), position, PreferencesEntry::Kind::holder,
        [current = std::move(current)](ProviderContainer& container,
            const std::optional<QJsonObject>&) -> std::optional<OrderedJson> {
            // The stored document is ignored, so the holder's current value wins and the member is
            // present each time.
            return current(container);
        }};
}

PreferencesEntry preferenceKeptAsStored(QString path, int position)
{
    return {std::move(path), position, PreferencesEntry::Kind::keptAsStored, {}};
}

PreferencesEntry preferenceObject(QString path, int position)
{
    return {std::move(path), position, PreferencesEntry::Kind::object, {}};
}
