#include "features/transcription/models/detection_record.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace detection {
namespace {

std::optional<int> truncatedInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

std::optional<QString> textOf(const QJsonObject& record, QLatin1String member)
{
    const QJsonValue value = record.value(member);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

} // namespace

bool sameReference(const QJsonObject& a, const QJsonObject& b)
{
    for (const char* member : {"book", "chapter", "verse_start"}) {
        if (a.value(QLatin1String(member)) != b.value(QLatin1String(member)))
            return false;
    }
    return true;
}

bool isReference(const QJsonObject& record, const QString& book, int chapter, int verse)
{
    return sameReference(record,
        QJsonObject {{QStringLiteral("book"), book}, {QStringLiteral("chapter"), chapter},
            {QStringLiteral("verse_start"), verse}});
}

QString referenceKey(const QString& book, int chapter, int verse)
{
    return book + QLatin1Char(':') + QString::number(chapter) + QLatin1Char(':')
        + QString::number(verse);
}

std::optional<Reference> referenceOf(const QJsonObject& record)
{
    const std::optional<QString> book = textOf(record, QLatin1String("book"));
    const std::optional<int> chapter = truncatedInt(record.value(QLatin1String("chapter")));
    const std::optional<int> verse = truncatedInt(record.value(QLatin1String("verse_start")));
    if (!book || !chapter || !verse)
        return std::nullopt;
    return Reference {*book, *chapter, *verse};
}

double confidenceOf(const QJsonObject& record)
{
    const QJsonValue value = record.value(QLatin1String("confidence"));
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return 0;
    return value.toDouble();
}

std::optional<QString> mergeSources(
    const std::optional<QString>& oldSource, const std::optional<QString>& newSource)
{
    if (!oldSource)
        return newSource;
    if (!newSource || *oldSource == *newSource)
        return oldSource;
    return QStringLiteral("both");
}

QList<QJsonObject> merged(
    const QList<QJsonObject>& detections, const QJsonObject& record, const QString& stamp)
{
    QList<QJsonObject> next;
    next.reserve(detections.size() + 1);
    QJsonObject entry = record;
    bool found = false;
    for (const QJsonObject& old : detections) {
        if (found || !sameReference(old, record)) {
            next.append(old);
            continue;
        }
        found = true;
        entry.insert(
            QLatin1String("confidence"), std::max(confidenceOf(old), confidenceOf(record)));
        entry.insert(
            QLatin1String("first_detected_at"), old.value(QLatin1String("first_detected_at")));
        const std::optional<QString> source = mergeSources(
            textOf(old, QLatin1String("source")), textOf(record, QLatin1String("source")));
        if (source)
            entry.insert(QLatin1String("source"), *source);
        else
            entry.remove(QLatin1String("source"));
    }
    if (!found)
        entry.insert(QLatin1String("first_detected_at"), stamp);
    next.prepend(entry);
    return next;
}

QList<QJsonObject> without(
    const QList<QJsonObject>& detections, const QString& book, int chapter, int verse)
{
    QList<QJsonObject> next = detections;
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (isReference(next[i], book, chapter, verse)) {
            next.removeAt(i);
            break;
        }
    }
    return next;
}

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
    if (newest >= words.size())
        return open + words.join(QLatin1Char(' ')) + close;
    const qsizetype older = words.size() - newest;
    return words.mid(0, older).join(QLatin1Char(' ')) + QLatin1Char(' ') + open
        + words.mid(older).join(QLatin1Char(' ')) + close;
}

QJsonObject localRecord(const LocalFinding& finding)
{
    return QJsonObject {
        {QStringLiteral("book"), finding.book},
        {QStringLiteral("chapter"), finding.chapter},
        {QStringLiteral("verse_start"), finding.verse},
        {QStringLiteral("verse_end"), finding.verseEnd.value_or(finding.verse)},
        {QStringLiteral("confidence"), finding.inferred ? 0.3 : 1.0},
        {QStringLiteral("verified"), finding.verseText.has_value()},
        {QStringLiteral("text"), finding.verseText.value_or(QString())},
        {QStringLiteral("version"), QStringLiteral("KJV")},
        {QStringLiteral("source"), QStringLiteral("local")},
        {QStringLiteral("source_text"), finding.sourceText},
    };
}

std::optional<VerseRef> verseRefOf(const QJsonObject& record)
{
    const std::optional<Reference> reference = referenceOf(record);
    if (!reference)
        return std::nullopt;
    VerseRef verse;
    verse.book = reference->book;
    verse.chapter = reference->chapter;
    verse.verse = reference->verse;
    if (const std::optional<int> end = truncatedInt(record.value(QLatin1String("verse_end")));
        end && *end != reference->verse)
        verse.verseEnd = end;
    verse.text = textOf(record, QLatin1String("text")).value_or(QString());
    verse.version = textOf(record, QLatin1String("version")).value_or(QStringLiteral("KJV"));
    return verse;
}

} // namespace detection
