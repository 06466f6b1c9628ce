#include "features/presenter/models/high_confidence_detections.h"

#include "features/transcription/models/detection_record.h"

#include <QDateTime>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// The integer part of a number member; the fallback when absent, not a number or out of range.
int integerPart(const QJsonObject& record, QLatin1String key, int fallback)
{
    const QJsonValue value = record.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || std::abs(number) > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

double confidenceOf(const QJsonObject& record)
{
    const QJsonValue value = record.value(QLatin1String("confidence"));
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : 0.0;
}

} // namespace

HighConfidenceDetection HighConfidenceDetection::from(const QJsonObject& record)
{
    HighConfidenceDetection d;
    d.book = record.value(QLatin1String("book")).toString();
    d.chapter = integerPart(record, QLatin1String("chapter"), 0);
    d.firstVerse = integerPart(record, QLatin1String("verse_start"), 0);
    d.lastVerse = integerPart(record, QLatin1String("verse_end"), d.firstVerse);
    const QJsonValue version = record.value(QLatin1String("version"));
    if (version.isString())
        d.version = version.toString();
    d.text = record.value(QLatin1String("text")).toString();
    d.confidence = confidenceOf(record);
    d.verseNamed = record.value(QLatin1String(detection::kVerseNamedMember)) != QJsonValue(false);
    return d;
}

QString HighConfidenceDetection::referenceLabel() const
{
    if (!verseNamed)
        return detection::chapterAloneLabel(book, chapter, version);
    QString label = QStringLiteral("%1 %2:%3").arg(book).arg(chapter).arg(firstVerse);
    if (lastVerse != firstVerse)
        label += QStringLiteral("-%1").arg(lastVerse);
    if (version)
        label += QStringLiteral(" (%1)").arg(*version);
    return label;
}

QString HighConfidenceDetection::confidenceLabel() const
{
    return QString::number(std::lround(100 * confidence)) + QLatin1Char('%');
}

QList<QJsonObject> listedDetections(const QList<QJsonObject>& detections, double threshold)
{
    QList<QJsonObject> out;
    for (const QJsonObject& record : detections) {
        if (record.value(QLatin1String("verified")).toBool(false)
            && confidenceOf(record) >= threshold)
            out.append(record);
    }
    return out;
}

QList<QJsonObject> listedDetections(const QList<Detection>& detections, double threshold)
{
    QList<QJsonObject> out;
    for (const Detection& record : detections) {
        if (record.verified.value_or(false) && detection::confidenceOf(record) >= threshold)
            out.append(record.toJson());
    }
    return out;
}

std::optional<qint64> autoFiredAtMs(const QJsonObject& record)
{
    const QJsonValue value = record.value(QLatin1String("auto_fired_at"));
    if (!value.isString())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

bool isJustAutoFired(const QJsonObject& record, qint64 nowMs)
{
    const std::optional<qint64> at = autoFiredAtMs(record);
    return at && nowMs - *at < kAutoFireGlowMs;
}
