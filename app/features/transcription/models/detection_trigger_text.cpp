/*
 * Picks the words quoted for a detection by its source, and changes their case to match. A member
 * that is missing or not text counts as empty, so each case has something to fall back on.
 */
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
    const QString phrase = stringMember(detection, QLatin1String("matched_phrase")).trimmed();
    // The transcript marks its newest words; the quote shows them as plain words.
    QString spoken = stringMember(detection, QLatin1String("source_text"));
    spoken.remove(QLatin1String("<latest>"));
    spoken.remove(QLatin1String("</latest>"));
    spoken = spoken.trimmed();
    if (source == QLatin1String("local"))
        return spoken.isEmpty() ? phrase : spoken;
    if (source == QLatin1String("fts") && !phrase.isEmpty())
        return phrase;
    const QString lower = spoken.toLower();
    if (source != QLatin1String("both") || phrase.isEmpty())
        return lower;
    const QString needle = phrase.toLower();
    const qsizetype at = lower.indexOf(needle);
    if (at < 0)
        return lower;
    // The cut uses the needle's length, since changing case can alter a text's length. "For God so
    // loved" with phrase "so loved" gives "for god SO LOVED".
    return lower.left(at) + phrase.toUpper() + lower.mid(at + needle.size());
}
