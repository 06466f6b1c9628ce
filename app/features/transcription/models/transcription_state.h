#pragma once

#include "features/transcription/models/detection_record.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What a verified detection does on its own: nothing, stage to preview, or go live.
// (`auto` is a C++ keyword, hence autoLive; its name is "auto".)
enum class AutoFireMode { manual, hybrid, autoLive };

// "manual", "hybrid", "auto" and back; any other text is none.
QString autoFireModeName(AutoFireMode mode);
std::optional<AutoFireMode> autoFireModeFromName(const QString& name);
// "AutoFireMode." and the name.
QString autoFireModeText(AutoFireMode mode);
// A stored value: true is auto, false manual, a name (exact case) its mode, anything else
// hybrid.
AutoFireMode autoFireModeFromJson(const QJsonValue& value);

// The transcription as the console, the panels and the preferences writer read it. The
// controller replaces the whole record on every change.
struct TranscriptionState {
    // Final lines, oldest first, with the local time each arrived, same length.
    QStringList transcriptLines = {};
    QList<QDateTime> transcriptLineTimes = {};
    // The interim text still being recognised; empty when none.
    QString currentPartial = {};
    // Detection records, newest first.
    QList<Detection> detections = {};
    bool isListening = false;
    // Stop was pressed and the speech service's last words are still awaited (isListening is
    // already false); the session button shows it.
    bool isStopping = false;
    bool permissionsReady = false;
    double threshold = 0.5;
    bool showSourceText = false;
    // Raised after 180 s without a final transcript while listening; a final transcript, a
    // dismissal or a stop clears it.
    bool idleWarning = false;
    int detectCallCount = 0;
    std::optional<QDateTime> lastDetectCallAt = std::nullopt;
    // From {"autoFire": name} under "detection" in the user's preferences; hybrid without one.
    AutoFireMode detectionMode = AutoFireMode::hybrid;
    // "saveTranscript" of the user's preferences; false without one.
    bool saveTranscript = false;
    // Why the speech service turned the stream away (it closed it with its stream-limit code),
    // as it said it; the console shows it. A start clears it.
    QString streamRefusal = {};
    // The speech service stopped answering mid-session and the stream is trying again: the
    // session goes on, but nothing is heard until it answers (what is said meanwhile is held
    // for it). The console says so.
    bool reconnecting = false;

    // An absent member keeps the old value; nothing can be set back to absent.
    struct Changes {
        std::optional<QStringList> transcriptLines = std::nullopt;
        std::optional<QList<QDateTime>> transcriptLineTimes = std::nullopt;
        std::optional<QString> currentPartial = std::nullopt;
        std::optional<QList<Detection>> detections = std::nullopt;
        std::optional<bool> isListening = std::nullopt;
        std::optional<bool> isStopping = std::nullopt;
        std::optional<bool> permissionsReady = std::nullopt;
        std::optional<double> threshold = std::nullopt;
        std::optional<bool> showSourceText = std::nullopt;
        std::optional<bool> idleWarning = std::nullopt;
        std::optional<int> detectCallCount = std::nullopt;
        std::optional<QDateTime> lastDetectCallAt = std::nullopt;
        std::optional<AutoFireMode> detectionMode = std::nullopt;
        std::optional<bool> saveTranscript = std::nullopt;
        std::optional<QString> streamRefusal = std::nullopt;
        std::optional<bool> reconnecting = std::nullopt;
    };
    TranscriptionState copyWith(const Changes& changes) const;

    bool operator==(const TranscriptionState&) const = default;
};

// The two members of the user's preferences document that the transcription owns, read with
// the synced-preference template's rules (a missing member gives the default).
struct DetectionPreference {
    static constexpr auto kMember = "detection.autoFire";
    static AutoFireMode defaultValue() { return AutoFireMode::hybrid; }
    static std::optional<AutoFireMode> parse(const QJsonValue& value)
    {
        return autoFireModeFromJson(value);
    }
    static AutoFireMode clamp(AutoFireMode mode) { return mode; }
    static AutoFireMode read(const std::optional<QJsonObject>& document);
};

struct SaveTranscriptPreference {
    static constexpr auto kMember = "saveTranscript";
    static bool defaultValue() { return false; }
    static std::optional<bool> parse(const QJsonValue& value)
    {
        return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
    }
    static bool clamp(bool value) { return value; }
    static bool read(const std::optional<QJsonObject>& document);
};
