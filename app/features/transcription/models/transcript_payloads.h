#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One scripture detection the service reported for a transcript line.
struct TranscriptDetectionPayload {
    QString book;
    int chapter = 0;
    int verseStart = 0;
    std::optional<int> verseEnd;
    double confidence = 0;
    bool verified = false;

    // One object of a detection reply's "detections": absent without a text "book" or without
    // numeric "chapter" and "verse_start"; "verse_end" only when it lies past the start.
    static std::optional<TranscriptDetectionPayload> fromDetection(const QJsonObject& json);
    // {"book", "chapter", "verse_start", "verse_end" (only when present), "confidence",
    // "verified"}
    OrderedJson toJson() const;

    bool operator==(const TranscriptDetectionPayload&) const = default;
};

// One final transcript line as it is uploaded.
struct TranscriptChunkPayload {
    qint64 clientIdx = 0;
    QString content;
    double startTime = 0;
    double endTime = 0;
    qint64 sequenceOrder = 0;
    QList<TranscriptDetectionPayload> detections;

    // {"client_idx", "content", "start_time", "end_time", "sequence_order", "detections"}
    OrderedJson toJson() const;

    bool operator==(const TranscriptChunkPayload&) const = default;
};
