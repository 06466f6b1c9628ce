/*
 * Turns one detection object from a service reply into a typed record, and writes typed records
 * back out as JSON for upload. Reading gives up on the whole object when one of the three members
 * that place a verse is unusable, while the remaining members fall back to defaults. The chunk
 * writer calls the detection writer for each entry, so the nested objects keep the same layout.
 */
#include "features/transcription/models/transcript_payloads.h"

#include "core/json/json_read.h"

std::optional<TranscriptDetectionPayload> TranscriptDetectionPayload::fromDetection(
    const QJsonObject& json)
{
    const QJsonValue book = json.value(u"book");
    const auto chapter = json::toInt(json.value(u"chapter"));
    const auto verseStart = json::toInt(json.value(u"verse_start"));
    if (!book.isString() || !chapter || !verseStart)
        return std::nullopt;
    TranscriptDetectionPayload payload;
    payload.book = book.toString();
    payload.chapter = *chapter;
    payload.verseStart = *verseStart;
    // An end at or before the start is dropped: 16 to 16 becomes a single verse, 16 to 18 keeps
    // 18.
    if (const auto verseEnd = json::toInt(json.value(u"verse_end"));
        verseEnd && *verseEnd > *verseStart)
        payload.verseEnd = *verseEnd;
    payload.confidence = json::toDouble(json.value(u"confidence")).value_or(0.0);
    // Comparing whole JSON values makes a missing member, the number 1 and the text "true" read as
    // false.
    payload.verified = json.value(u"verified") == QJsonValue(true);
    return payload;
}

OrderedJson TranscriptDetectionPayload::toJson() const
{
    OrderedJson::Object members;
    // Six is the upper bound; without a verse end only five are added.
    members.reserve(6);
    members.emplace_back(QStringLiteral("book"), book);
    members.emplace_back(QStringLiteral("chapter"), chapter);
    members.emplace_back(QStringLiteral("verse_start"), verseStart);
    if (verseEnd)
        members.emplace_back(QStringLiteral("verse_end"), *verseEnd);
    members.emplace_back(QStringLiteral("confidence"), confidence);
    members.emplace_back(QStringLiteral("verified"), verified);
    return OrderedJson::object(std::move(members));
}

OrderedJson TranscriptChunkPayload::toJson() const
{
    OrderedJson::Array list;
    list.reserve(detections.size());
    for (const TranscriptDetectionPayload& detection : detections)
        list.push_back(detection.toJson());
    OrderedJson::Object members;
    members.reserve(6);
    members.emplace_back(QStringLiteral("client_idx"), clientIdx);
    members.emplace_back(QStringLiteral("content"), content);
    members.emplace_back(QStringLiteral("start_time"), startTime);
    members.emplace_back(QStringLiteral("end_time"), endTime);
    members.emplace_back(QStringLiteral("sequence_order"), sequenceOrder);
    members.emplace_back(QStringLiteral("detections"), OrderedJson::array(std::move(list)));
    return OrderedJson::object(std::move(members));
}
