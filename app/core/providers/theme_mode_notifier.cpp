/*
 * Reads, writes and flips the light or dark preference; toggle goes through set, which does the
 * saving.
 */
#include "theme_mode_notifier.h"

ThemeModeNotifier::ThemeModeNotifier(Ref& ref)
    : SyncedPreference(ref)
{ }

std::optional<ThemeMode> ThemeModeNotifier::parse(const QJsonValue& value)
{
    // Never returns nullopt: toString() is empty for a value that is not text, so a number or null
    // reads as dark.
    return value.toString() == QLatin1String("light") ? ThemeMode::light : ThemeMode::dark;
}

OrderedJson ThemeModeNotifier::toJson(ThemeMode mode)
{
    return OrderedJson(mode == ThemeMode::dark ? "dark" : "light");
}

void ThemeModeNotifier::toggle()
{
    set(state() == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
}

const NotifierProvider<ThemeModeNotifier> themeModeNotifierProvider {
    "themeModeNotifierProvider", [](Ref& ref) { return std::make_unique<ThemeModeNotifier>(ref); }};
