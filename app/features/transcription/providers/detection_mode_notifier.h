#pragma once

#include "platform/state/notifier.h"

#include <QString>
#include <optional>

// Whether the live transcript feeds scripture detection or song detection.
enum class DetectionMode { scripture, song };

QString detectionModeName(DetectionMode mode);
std::optional<DetectionMode> detectionModeFromName(const QString& name);

// The detection mode, remembered on this device under "orlinde_detection_mode" and kept in
// step with the transcription's scripture-detection flag. Not bound to the user. The stored
// mode is read as the holder is built; restoring it sets the flag but leaves the bottom tab.
class DetectionModeNotifier : public Notifier<DetectionMode> {
    Q_OBJECT
public:
    static constexpr auto kSettingsKey = "orlinde_detection_mode";

    explicit DetectionModeNotifier(Ref& ref);

    // Switches to the other mode, opens its tab (songs or Verse Context) and remembers it.
    void toggle();

private:
    void syncScriptureFlag();
};

extern const NotifierProvider<DetectionModeNotifier> detectionModeProvider;
