#pragma once

#include "core/providers/synced_preference.h"

enum class ThemeMode { light, dark };

// Light or dark, from the member "theme" of the signed-in user's preferences document: light
// only when it says "light".
class ThemeModeNotifier : public SyncedPreference<ThemeModeNotifier, ThemeMode> {
public:
    static constexpr auto kMember = "theme";
    static ThemeMode defaultValue() { return ThemeMode::dark; }
    static std::optional<ThemeMode> parse(const QJsonValue& value);
    static OrderedJson toJson(ThemeMode mode);

    explicit ThemeModeNotifier(Ref& ref);

    // Local changes (set, toggle) save the document when the mode actually changed;
    // applyRemote takes a mode from another of the user's devices without a save.
    void toggle();
};

extern const NotifierProvider<ThemeModeNotifier> themeModeNotifierProvider;
