/*
 * Reads and writes detection records as JSON, and holds the operations on lists of them. A known
 * member of the expected type goes into its typed field; everything else is kept in `extra`, so
 * that writing the record gives it back unchanged. The comparing, merging and converting functions
 * therefore often look in both places. They return new values and leave their arguments as they
 * were.
 */
#include "features/transcription/models/detection_record.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// The whole numbers a record holds typed: finite, integral and within an int.
std::optional<int> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // So 3.0 passes as 3, while 3.5 and 3000000000 do not. The range must be tested before the
    // cast, since converting a double that does not fit an int is undefined.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

// Ties a JSON name to the field that holds it. fromJson() and toJson() both walk the same table,
// so the names they read and write cannot drift apart.
struct DetectionTextMember {
    const char* name;
    std::optional<QString> Detection::*member;
};

constexpr DetectionTextMember kDetectionTextMembers[] = {
    {"book", &Detection::book},
    {"text", &Detection::text},
    {"version", &Detection::version},
    {"source", &Detection::source},
    {"source_text", &Detection::sourceText},
    {"matched_phrase", &Detection::matchedPhrase},
    {"first_detected_at", &Detection::firstDetectedAt},
    {"auto_fired_at", &Detection::autoFiredAt},
};

struct DetectionNumberMember {
    const char* name;
    std::optional<int> Detection::*member;
};

constexpr DetectionNumberMember kDetectionNumberMembers[] = {
    {"chapter", &Detection::chapter},
    {"verse_start", &Detection::verseStart},
    {"verse_end", &Detection::verseEnd},
};

} // namespace

// A record never fails to load. A known name with the wrong type, such as "chapter": "3" or
// "book": null, leaves the field empty and lands in `extra` like an unknown name.
Detection Detection::fromJson(const QJsonObject& json)
{
    Detection record;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        bool typed = false;
        for (const DetectionTextMember& text : kDetectionTextMembers) {
            if (key == QLatin1String(text.name)) {
                if (value.isString()) {
                    record.*text.member = value.toString();
                    typed = true;
                }
                break;
            }
        }
        for (const DetectionNumberMember& number : kDetectionNumberMembers) {
            if (key == QLatin1String(number.name)) {
                if (const std::optional<int> whole = wholeNumber(value)) {
                    record.*number.member = whole;
                    typed = true;
                }
                break;
            }
        }
        if (key == QLatin1String("confidence") && value.isDouble()
            && std::isfinite(value.toDouble())) {
            record.confidence = value.toDouble();
            typed = true;
        } else if (key == QLatin1String("verified") && value.isBool()) {
            record.verified = value.toBool();
            typed = true;
        }
        if (!typed)
            record.extra.insert(key, value);
    }
    return record;
}

// Starts from `extra` and lays the typed fields over it, so a typed value wins where both hold the
// same name. Empty fields are not written.
QJsonObject Detection::toJson() const
{
    QJsonObject json = extra;
    for (const DetectionTextMember& text : kDetectionTextMembers) {
        if (const std::optional<QString>& value = this->*text.member)
            json.insert(QLatin1String(text.name), *value);
    }
    for (const DetectionNumberMember& number : kDetectionNumberMembers) {
        if (const std::optional<int>& value = this->*number.member)
            json.insert(QLatin1String(number.name), *value);
    }
    if (confidence)
        json.insert(QLatin1String("confidence"), *confidence);
    if (verified)
        json.insert(QLatin1String("verified"), *verified);
    return json;
}

namespace detection {
namespace {

// A number member truncated toward zero: the typed whole number, else a real kept in `extra`.
std::optional<int> truncatedMember(
    const std::optional<int>& typed, const Detection& record, QLatin1String name)
{
    // A chapter of 3.7 is not a whole number, so fromJson() left it in `extra`; here it becomes 3.
    // Text such as "3" gives nothing.
    if (typed)
        return typed;
    const QJsonValue value = record.extra.value(name);
    if (!value.isDouble())
        return std::nullopt;
    // Truncated before the range test, so a value just above the largest int, such as
    // 2147483647.5, still fits.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

} // namespace

QList<Detection> fromJsonList(const QList<QJsonObject>& records)
{
    QList<Detection> detections;
    detections.reserve(records.size());
    for (const QJsonObject& record : records)
        detections.append(Detection::fromJson(record));
    return detections;
}

QList<QJsonObject> toJsonList(const QList<Detection>& detections)
{
    QList<QJsonObject> records;
    records.reserve(detections.size());
    for (const Detection& detection : detections)
        records.append(detection.toJson());
    return records;
}

// The end verse is not compared: 16 and 16 to 18 of the same chapter count as one reference.
bool sameReference(const Detection& a, const Detection& b)
{
    if (a.book != b.book || a.chapter != b.chapter || a.verseStart != b.verseStart)
        return false;
    // Members of another type compare as they came.
    for (const char* member : {"book", "chapter", "verse_start"}) {
        // An absent member reads as undefined, which equals another absent one but not a null. Two
        // records that both carry the chapter as "3" match here; "3" against a typed 3 has already
        // failed above.
        if (a.extra.value(QLatin1String(member)) != b.extra.value(QLatin1String(member)))
            return false;
    }
    return true;
}

// Looks at the typed fields only, so a verse of 16.5 kept in `extra` does not match 16, although
// referenceOf() reads it as 16.
bool isReference(const Detection& record, const QString& book, int chapter, int verse)
{
    return record.book == book && record.chapter == chapter && record.verseStart == verse;
}

// For example "John", 3 and 16 give "John:3:16".
QString referenceKey(const QString& book, int chapter, int verse)
{
    return book + QLatin1Char(':') + QString::number(chapter) + QLatin1Char(':')
        + QString::number(verse);
}

// All three parts are needed; a record lacking the book, the chapter or the verse has no
// reference.
std::optional<Reference> referenceOf(const Detection& record)
{
    const std::optional<int> chapter
        = truncatedMember(record.chapter, record, QLatin1String("chapter"));
    const std::optional<int> verse
        = truncatedMember(record.verseStart, record, QLatin1String("verse_start"));
    if (!record.book || !chapter || !verse)
        return std::nullopt;
    return Reference {*record.book, *chapter, *verse};
}

double confidenceOf(const Detection& record)
{
    return record.confidence.value_or(0);
}

// An absent source gives way to the other one, and equal sources stay as they are. Two different
// ones become "both", and "both" merged with either stays "both".
std::optional<QString> mergeSources(
    const std::optional<QString>& oldSource, const std::optional<QString>& newSource)
{
    if (!oldSource)
        return newSource;
    if (!newSource || *oldSource == *newSource)
        return oldSource;
    return QStringLiteral("both");
}

// Puts the record at the front and drops the older entry it replaces: merging a new B into A, B, C
// gives B, A, C. The new record supplies everything except the confidence, the first detection
// time and the source, which are combined with the old entry's. With no older entry, the stamp
// becomes the first detection time, whatever time the record brought.
QList<Detection> merged(
    const QList<Detection>& detections, const Detection& record, const QString& stamp)
{
    QList<Detection> next;
    next.reserve(detections.size() + 1);
    Detection entry = record;
    bool found = false;
    for (const Detection& old : detections) {
        // Only the first match is merged; any later entry with the same reference is kept as it
        // is.
        if (found || !sameReference(old, record)) {
            next.append(old);
            continue;
        }
        found = true;
        // The higher confidence wins, with a missing one counting as 0: 0.6 and 0.9 give 0.9. The
        // field is now typed, so a value of another type under that name is removed from `extra`.
        entry.confidence = std::max(confidenceOf(old), confidenceOf(record));
        entry.extra.remove(QLatin1String("confidence"));
        entry.firstDetectedAt = old.firstDetectedAt;
        const QLatin1String firstDetected("first_detected_at");
        // The old time is carried over in the form it had, typed or not. If the old entry had no
        // untyped one, that of the new record must go, or it would pass for the first detection.
        if (old.extra.contains(firstDetected))
            entry.extra.insert(firstDetected, old.extra.value(firstDetected));
        else
            entry.extra.remove(firstDetected);
        entry.source = mergeSources(old.source, record.source);
        entry.extra.remove(QLatin1String("source"));
    }
    if (!found) {
        entry.firstDetectedAt = stamp;
        entry.extra.remove(QLatin1String("first_detected_at"));
    }
    next.prepend(entry);
    return next;
}

// Removes the first match only, judged by isReference(), and returns an equal list when there is
// none.
QList<Detection> without(
    const QList<Detection>& detections, const QString& book, int chapter, int verse)
{
    QList<Detection> next = detections;
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (isReference(next[i], book, chapter, verse)) {
            next.removeAt(i);
            break;
        }
    }
    return next;
}

// Joins the window and the partial text, keeps the last 20 words and puts the newest of them in
// tags. With 18 words in the window, 5 in the partial and newest at 5, the first 3 of 23 are
// dropped, 15 stand before the tag and 5 inside it.
QString buildContext(const QStringList& wordWindow, const QString& partial, int newest)
{
    QStringList words = wordWindow;
    words.append(partial.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (words.size() > 20)
        words = words.mid(words.size() - 20);
    if (words.isEmpty())
        return QString();
    const QString open = QStringLiteral("<latest>");
    const QString close = QStringLiteral("</latest>");
    // Nothing older is left to put in front, so the tags enclose all the words and no stray space
    // leads the text.
    if (newest >= words.size())
        return open + words.join(QLatin1Char(' ')) + close;
    const qsizetype older = words.size() - newest;
    return words.mid(0, older).join(QLatin1Char(' ')) + QLatin1Char(' ') + open
        + words.mid(older).join(QLatin1Char(' ')) + close;
}

// Gives a local finding the same shape as a record read from JSON, so that both can go through the
// same merging. A finding without verse text is marked unverified and gets an empty text, not an
// absent one.
Detection localRecord(const LocalFinding& finding)
{
    Detection record;
    record.book = finding.book;
    record.chapter = finding.chapter;
    record.verseStart = finding.verse;
    // A single verse ends at itself, so the end is always set here; verseRefOf() drops it again
    // when it equals the start.
    record.verseEnd = finding.verseEnd.value_or(finding.verse);
    record.confidence = finding.inferred ? 0.3 : 1.0;
    record.verified = finding.verseText.has_value();
    record.text = finding.verseText.value_or(QString());
    record.version = QStringLiteral("KJV");
    record.source = QStringLiteral("local");
    record.sourceText = finding.sourceText;
    // Written only when the verse was not named. It has no typed field, so it travels in `extra`
    // and toJson() writes it out with the rest.
    if (!finding.verseNamed)
        record.extra.insert(QLatin1String(kVerseNamedMember), false);
    return record;
}

// "John", 3 and "KJV" give "John 3 (KJV) · verse not named"; without a version the brackets are
// left out.
QString chapterAloneLabel(const QString& book, int chapter, const std::optional<QString>& version)
{
    QString label = QStringLiteral("%1 %2").arg(book).arg(chapter);
    if (version)
        label += QStringLiteral(" (%1)").arg(*version);
    return label + QStringLiteral(" \u00b7 verse not named");
}

// Needs a complete reference, while a missing text or version is filled with a default. The end
// verse is set only when it differs from the start, so 16 to 16 becomes plain verse 16.
std::optional<VerseRef> verseRefOf(const Detection& record)
{
    const std::optional<Reference> reference = referenceOf(record);
    if (!reference)
        return std::nullopt;
    VerseRef verse;
    verse.book = reference->book;
    verse.chapter = reference->chapter;
    verse.verse = reference->verse;
    if (const std::optional<int> end
        = truncatedMember(record.verseEnd, record, QLatin1String("verse_end"));
        end && *end != reference->verse)
        verse.verseEnd = end;
    verse.text = record.text.value_or(QString());
    verse.version = record.version.value_or(QStringLiteral("KJV"));
    return verse;
}

} // namespace detection
