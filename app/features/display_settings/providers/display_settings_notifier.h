#pragma once

#include "features/display_settings/models/display_settings.h"
#include "platform/state/notifier.h"

#include <QCoroTask>

class DisplaySettingsWriter;

// How live content looks, from the member "verses" of the signed-in user's preferences
// document; rebuilt whenever the sign-in state changes.
class DisplaySettingsNotifier : public Notifier<DisplaySettings> {
public:
    explicit DisplaySettingsNotifier(Ref& ref);

    // The settings a document holds: its "verses" read, or the built-in defaults when there is
    // none or it cannot be read (with a debug line).
    static DisplaySettings fromDocument(const std::optional<QJsonObject>& document);

    // A local change: takes the settings and asks for a save, even when nothing changed.
    void update(const DisplaySettings& settings);
    // A value from another of the user's devices: taken without a save.
    void applyRemote(const DisplaySettings& settings);
    // Saves now; the settings window waits for it and hears its failure.
    QCoro::Task<void> flushNow();

    // True only while applyRemote sets the state, so the preferences publisher does not send
    // a value back to where it came from.
    bool applyingRemote() const noexcept { return m_applyingRemote; }

private:
    DisplaySettingsWriter& m_writer;
    bool m_applyingRemote = false;
};

extern const NotifierProvider<DisplaySettingsNotifier> displaySettingsNotifierProvider;
