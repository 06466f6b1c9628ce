#pragma once

#include "features/stage/models/verse_ref.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A detected scripture reference as the detections list keeps it. It arrives as JSON (the
// service's reply, a followed device) and leaves as JSON (the follow event) with the members
// "book", "chapter", "verse_start", "verse_end", "confidence", "verified", "text", "version",
// "source", "source_text", "matched_phrase", "first_detected_at" and "auto_fired_at"; each is
// held typed when its value has its type. Whatever else came, and a known member whose value
// had another type, stays in `extra` as it came, so a record leaves exactly as it arrived.
struct Detection {
    std::optional<QString> book;
    std::optional<int> chapter; // whole numbers only; another number stays in `extra`
    std::optional<int> verseStart;
    std::optional<int> verseEnd;
    std::optional<double> confidence;
    std::optional<bool> verified;
    std::optional<QString> text; // the verse text
    std::optional<QString> version;
    // "local" for the program's own detector, the service's name for its way, "both" once
    // both found it.
    std::optional<QString> source;
    std::optional<QString> sourceText; // the words it was read from, as the detector gives them
    std::optional<QString> matchedPhrase;
    // Local times as ISO text: when the list first held it, when auto-fire last sent it.
    std::optional<QString> firstDetectedAt;
    std::optional<QString> autoFiredAt;
    QJsonObject extra;

    static Detection fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    bool operator==(const Detection&) const = default;
};

namespace detection {

QList<Detection> fromJsonList(const QList<QJsonObject>& records);
QList<QJsonObject> toJsonList(const QList<Detection>& detections);

// Two records name the same reference when "book", "chapter" and "verse_start" hold the same
// values; the last verse and the version do not count.
bool sameReference(const Detection& a, const Detection& b);
bool isReference(const Detection& record, const QString& book, int chapter, int verse);

// "John:3:16": the key of auto-fire suppression.
QString referenceKey(const QString& book, int chapter, int verse);

// The reference of a record when "book" is text and "chapter" and "verse_start" are finite
// numbers (truncated toward zero); absent otherwise.
struct Reference {
    QString book;
    int chapter = 0;
    int verse = 0;
    QString key() const { return referenceKey(book, chapter, verse); }
};
std::optional<Reference> referenceOf(const Detection& record);

// The confidence as a real; 0 when missing or not a number.
double confidenceOf(const Detection& record);

// Old and new "source" of one reference: either alone, the common value, else "both".
std::optional<QString> mergeSources(
    const std::optional<QString>& oldSource, const std::optional<QString>& newSource);

// The list after `record` arrived (newest first): a new reference goes in front stamped with
// "first_detected_at" := stamp; a known one leaves its place and comes to the front as the new
// record, with the larger confidence, the old first-detection time and the merged source.
QList<Detection> merged(
    const QList<Detection>& detections, const Detection& record, const QString& stamp);

// The list without the first record of that reference (unchanged when there is none).
QList<Detection> without(
    const QList<Detection>& detections, const QString& book, int chapter, int verse);

// The service's context: the last 20 of the window and the interim words, the newest of them
// between "<latest>" and "</latest>"; empty without words.
QString buildContext(const QStringList& wordWindow, const QString& partial, int newest);

// A record of a chapter named alone holds its verse 1, a guess nobody said; it says so with
// "verse_named": false, as the service's do, so the card can tell.
inline constexpr auto kVerseNamedMember = "verse_named";
// How a card names such a record: "John 3 (KJV) · verse not named".
QString chapterAloneLabel(const QString& book, int chapter, const std::optional<QString>& version);

// What a local detection lists: the King James text when the verse was found.
struct LocalFinding {
    QString book;
    int chapter = 0;
    int verse = 0;
    std::optional<int> verseEnd;
    QString sourceText;
    bool inferred = false;
    std::optional<QString> verseText;
    bool verseNamed = true;
};
Detection localRecord(const LocalFinding& finding);

// What auto-fire stages: the record's reference with its last verse when that differs, its
// text (empty when missing) and version ("KJV" when missing). Absent without a reference.
std::optional<VerseRef> verseRefOf(const Detection& record);

} // namespace detection
