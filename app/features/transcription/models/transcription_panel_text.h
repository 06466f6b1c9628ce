#pragma once

#include "features/stage/models/verse_ref.h"
#include "features/transcription/models/transcription_state.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <optional>

// One detection record as the console shows it. Records come from the service, the local
// detector and other devices, so every member is read leniently: a missing or mistyped member
// takes its default instead of failing the card.
struct DetectionDisplay {
    QString book;
    int chapter = 0;
    int verseStart = 0;
    int verseEnd = 0; // the first verse when absent
    double confidence = 0;
    bool verified = false; // only the boolean true
    QString text;
    std::optional<QString> version;
    QString triggerText; // formatTriggerText of the record
    std::optional<QDateTime> firstDetectedAt;
    std::optional<QDateTime> autoFiredAt;
    // False for a chapter named alone ("verse_named": false): the verse shown is a guess.
    bool verseNamed = true;

    static DetectionDisplay fromRecord(const QJsonObject& record);

    // "John 3:16", "John 3:16-18 (KJV)"; a chapter named alone "John 3 (KJV) · verse not named".
    QString label() const;
    // The whole percentage, rounded half away from zero: 0.875 reads 88.
    int percent() const;
    // What a tap, a double tap and Present stage: the range with its text and version.
    VerseRef verseRef() const;
    // What the deck gets: the first verse, with the range's text.
    VerseRef deckRef() const;
    // Whether the card glows: auto-fired less than 1100 ms before `now`.
    bool isGlowing(const QDateTime& now) const;
    // The card of the verse in preview: book, chapter and first verse equal.
    bool matchesPreview(const std::optional<VerseRef>& preview) const;

    bool operator==(const DetectionDisplay&) const = default;
};

namespace TranscriptionText {

inline constexpr qint64 kGlowMs = 1100;

// When auto mode puts a detection live by itself, in the words the mode control and the README
// use. It must say what auto_live::autoStaging does; change the two together.
inline constexpr auto kAutoLiveRule
    = "A verse goes Live by itself only when its book, chapter and verse were all said, every "
      "word of that reference was heard at least 50% sure, no other reading of the same audio "
      "names another book, chapter or verse, and the recogniser has finished the sentence: a "
      "guess made while the preacher is still speaking waits in Preview and the finished "
      "sentence's reading replaces it. A whole verse quoted, a chapter named alone and a "
      "reference heard less sure wait in Preview for Enter. A verse quoted in part, a book "
      "remembered from earlier words and anything the detector is less than certain of are only "
      "listed. A reference is staged once for the words it was said in, so a verse taken down "
      "stays down until it is said again; a spoken command moves Live only when all its words "
      "were heard as surely, else it moves Preview.";

// "Manual", "Hybrid", "Auto".
QString detectionModeName(AutoFireMode mode);
// What the mode does with a detection, as the mode control's tooltip says it.
QString detectionModeExplanation(AutoFireMode mode);

// The shown detections, in the given order: verified, and with a confidence of at least the
// threshold or staged (its verse in preview or live), so a verse on the stage always has its card
// to send or take back, however unsure the words were.
QList<QJsonObject> shownDetections(const QList<QJsonObject>& detections, double threshold,
    const std::optional<VerseRef>& preview = {}, const std::optional<VerseRef>& live = {});

// "H:MM:SS" since the session start when known and not after `time`; else the wall-clock
// "HH:MM:SS" of `time`.
QString formatCopyTimestamp(const QDateTime& time, const std::optional<QDateTime>& sessionStart);

// All detections (given newest first) as the clipboard gets them, oldest first.
QString formatDetectionsForCopy(
    const QList<QJsonObject>& detections, const std::optional<QDateTime>& sessionStart);

// One line per final line, "[stamp] " in front where the line has an arrival time.
QString formatTranscriptForCopy(const QStringList& lines, const QList<QDateTime>& times,
    const std::optional<QDateTime>& sessionStart);

// "Calls: 12", or "Calls: 12 · 59s ago" with the age of the last call in whole units.
QString callCounterText(int count, const std::optional<QDateTime>& lastCall, const QDateTime& now);

// "HH:MM:SS" (or "HH:MM" with seconds hidden) of an elapsed time; hours are not capped; none
// (not running) reads zero.
QString elapsedText(std::optional<qint64> elapsedSeconds, bool secondsHidden);

// The body of the conflict dialog when a session already runs on another device.
// Why a start was refused for the month: when the time comes back (the next calendar month, UTC,
// as the service counts it) and who can give more.
QString monthlyLimitMessage(const QDateTime& now);

QString multiDeviceMessage(const std::optional<QString>& deviceLabel,
    const std::optional<QDateTime>& startedAt, const QDateTime& now);

// The number the transcript follows: the count of lines plus the length of the interim text.
qsizetype followCount(const QStringList& lines, const QString& partial);

// A warning level of the monthly quota.
struct UsageBannerLevel {
    qint64 thresholdSeconds = 0;
    QString text;
    QRgb color = 0;

    bool operator==(const UsageBannerLevel&) const = default;
};
// The smallest threshold (300, 1800, 3600) that is at least the seconds left; none above.
std::optional<UsageBannerLevel> usageBannerLevel(qint64 secondsLeft);

} // namespace TranscriptionText
