#include "features/transcription/models/detection_trigger_text.h"

namespace {
QString stringMember(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}
} // namespace

QString formatTriggerText(const QJsonObject& detection)
{
    const QString source = stringMember(detection, QLatin1String("source"));
    const QString sourceText = stringMember(detection, QLatin1String("source_text"));
    const QString phrase = stringMember(detection, QLatin1String("matched_phrase"));
    if (source == QLatin1String("local")) {
        if (sourceText.isEmpty())
            return phrase;
        QString text = sourceText;
        text.remove(QLatin1String("</latest>"));
        text.remove(QLatin1String("<latest>"));
        return text;
    }
    if (source == QLatin1String("fts") && !phrase.isEmpty())
        return phrase;
    QString text = sourceText.toLower();
    if (source == QLatin1String("both") && !phrase.isEmpty()) {
        const QString lower = phrase.toLower();
        const QString upper = phrase.toUpper();
        for (qsizetype at = text.indexOf(lower); at >= 0;
             at = text.indexOf(lower, at + upper.size()))
            text.replace(at, lower.size(), upper);
    }
    return text;
}
