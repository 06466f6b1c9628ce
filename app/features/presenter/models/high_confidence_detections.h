#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct Detection;

// One detection record as the high-confidence column reads it; missing members take their
// defaults (no book, chapter and verse 0, the last verse the first, confidence 0).
struct HighConfidenceDetection {
    QString book;
    int chapter = 0;
    int firstVerse = 0;
    int lastVerse = 0;
    std::optional<QString> version;
    QString text;
    double confidence = 0;
    bool verseNamed = true; // false: a chapter named alone, its verse a guess

    static HighConfidenceDetection from(const QJsonObject& record);
    // "John 3:16-17 (KJV)"; a chapter named alone "John 3 (KJV) · verse not named"
    QString referenceLabel() const;
    // 100 × confidence without decimals, then "%".
    QString confidenceLabel() const;
};

// The records that are verified and at least as confident as the threshold, in their order.
QList<QJsonObject> listedDetections(const QList<QJsonObject>& detections, double threshold);
// The same of the live list, each listed one as its JSON record.
QList<QJsonObject> listedDetections(const QList<Detection>& detections, double threshold);

// When the record was fired automatically ("auto_fired_at"), in ms since the epoch; none when
// absent or not a date-time.
std::optional<qint64> autoFiredAtMs(const QJsonObject& record);
// Fired less than 1100 ms before `nowMs`.
bool isJustAutoFired(const QJsonObject& record, qint64 nowMs);
inline constexpr qint64 kAutoFireGlowMs = 1100;
