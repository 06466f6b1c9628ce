#pragma once

#include "platform/state/notifier.h"

#include <QJsonObject>
#include <optional>

class DisplaySettingsWriter;

enum class ThemeMode { light, dark };

// Light or dark, from the member "theme" of the signed-in user's preferences document: light
// only when it says "light".
class ThemeModeNotifier : public Notifier<ThemeMode> {
public:
    explicit ThemeModeNotifier(Ref& ref);

    static ThemeMode fromDocument(const std::optional<QJsonObject>& document);

    // Local changes: each saves the document when the mode actually changed.
    void set(ThemeMode mode);
    void toggle();
    // A mode from another of the user's devices: taken without a save.
    void applyRemote(ThemeMode mode);

    bool applyingRemote = false;

private:
    DisplaySettingsWriter& m_writer;
};

extern const NotifierProvider<ThemeModeNotifier> themeModeNotifierProvider;
