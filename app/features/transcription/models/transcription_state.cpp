/*
 * Converts the auto-fire mode to and from its stored form, applies partial changes to a
 * transcription state, and reads two user preferences. The name reader accepts exactly the names
 * the name writer produces, so the two must change together or a stored mode is no longer
 * recognised. Each preference read hands its own type, with the key, default and parsing rule it
 * declares, to the SyncedPreference template.
 */
#include "features/transcription/models/transcription_state.h"

#include "core/providers/synced_preference.h"

QString autoFireModeName(AutoFireMode mode)
{
    switch (mode) {
    case AutoFireMode::manual:
        return QStringLiteral("manual");
    case AutoFireMode::hybrid:
        return QStringLiteral("hybrid");
    case AutoFireMode::autoLive:
        return QStringLiteral("auto");
    }
    // Reached only by a value outside the enumerators, which is then written as hybrid, the same
    // mode unknown stored names give.
    return QStringLiteral("hybrid");
}

std::optional<AutoFireMode> autoFireModeFromName(const QString& name)
{
    if (name == QLatin1String("manual"))
        return AutoFireMode::manual;
    if (name == QLatin1String("hybrid"))
        return AutoFireMode::hybrid;
    if (name == QLatin1String("auto"))
        return AutoFireMode::autoLive;
    return std::nullopt;
}

QString autoFireModeText(AutoFireMode mode)
{
    return QStringLiteral("AutoFireMode.") + autoFireModeName(mode);
}

AutoFireMode autoFireModeFromJson(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? AutoFireMode::autoLive : AutoFireMode::manual;
    if (value.isString())
        return autoFireModeFromName(value.toString()).value_or(AutoFireMode::hybrid);
    return AutoFireMode::hybrid;
}

TranscriptionState TranscriptionState::copyWith(const Changes& c) const
{
    // Each test below asks whether a member was supplied, not whether it is true, so a supplied
    // false, zero or empty list does overwrite. Lines and their times are applied separately; a
    // caller changing one must supply the other to keep their lengths equal.
    TranscriptionState next = *this;
    if (c.transcriptLines)
        next.transcriptLines = *c.transcriptLines;
    if (c.transcriptLineTimes)
        next.transcriptLineTimes = *c.transcriptLineTimes;
    if (c.currentPartial)
        next.currentPartial = *c.currentPartial;
    if (c.detections)
        next.detections = *c.detections;
    if (c.isListening)
        next.isListening = *c.isListening;
    if (c.isStopping)
        next.isStopping = *c.isStopping;
    if (c.permissionsReady)
        next.permissionsReady = *c.permissionsReady;
    if (c.threshold)
        next.threshold = *c.threshold;
    if (c.showSourceText)
        next.showSourceText = *c.showSourceText;
    if (c.idleWarning)
        next.idleWarning = *c.idleWarning;
    if (c.detectCallCount)
        next.detectCallCount = *c.detectCallCount;
    if (c.streamRefusal)
        next.streamRefusal = *c.streamRefusal;
    if (c.reconnecting)
        next.reconnecting = *c.reconnecting;
    // The target is optional too, so the optional is assigned whole.
    if (c.lastDetectCallAt)
        next.lastDetectCallAt = c.lastDetectCallAt;
    if (c.detectionMode)
        next.detectionMode = *c.detectionMode;
    if (c.saveTranscript)
        next.saveTranscript = *c.saveTranscript;
    return next;
}

AutoFireMode DetectionPreference::read(const std::optional<QJsonObject>& document)
{
    return SyncedPreference<DetectionPreference, AutoFireMode>::fromDocument(document);
}

bool SaveTranscriptPreference::read(const std::optional<QJsonObject>& document)
{
    return SyncedPreference<SaveTranscriptPreference, bool>::fromDocument(document);
}
