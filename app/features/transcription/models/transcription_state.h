#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// What a verified detection does on its own: nothing, stage to preview, or go live.
enum class AutoFireMode { manual, hybrid, autoLive };

// "manual", "hybrid", "auto" and back; any other text is none.
QString autoFireModeName(AutoFireMode mode);
std::optional<AutoFireMode> autoFireModeFromName(const QString& name);

// The state of the transcription as the console reads it.
struct TranscriptionState {
    // Detection records, newest first.
    QList<QJsonObject> detections = {};
    bool showSourceText = false;
    // Raised after 180 s without a final transcript while listening; a final transcript, a
    // dismissal or a stop clears it.
    bool idleWarning = false;
    // From {"autoFire": name} under "detection" in the user's preferences; hybrid without one.
    AutoFireMode detectionMode = AutoFireMode::hybrid;

    bool operator==(const TranscriptionState&) const = default;
};
